/*
 * Checks the round trip of a question to the user: a waiting task puts an entry in a pending table
 * under a key, sends a request event and suspends, and answer looks the key up and hands the value
 * over. The fixture runs these tasks on an io_context that the test polls itself, so no second
 * thread is involved and a resumed task moves on only at the next run(). The cases cover answers
 * that come early, late, twice or not at all, questions that are replaced, shared or withdrawn,
 * and events that cannot be sent.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "velmora/bridge/prompts.hpp"
#include "velmora/bridge/testing/harness.hpp"

namespace velmora::bridge {
namespace {

using boost::asio::awaitable;
using testing::RecordingEmitter;

// The request events the cases send, by payload type.
constexpr PageEvent<std::string> k_host_key_text{"host-key:confirm", "ssh"};
// The same event name is declared with several payload types, so that a case can choose a payload
// that encodes or one that may fail.
constexpr PageEvent<std::nullptr_t> k_host_key_null{"host-key:confirm", "ssh"};
constexpr PageEvent<std::filesystem::path> k_host_key_path{"host-key:confirm", "ssh"};
constexpr PageEvent<std::string> k_ask_user_text{"ask-user:request", "chat"};
constexpr PageEvent<int> k_ask_user_number{"ask-user:request", "chat"};
constexpr PageEvent<std::string> k_propose_command_text{"propose-command:request", "chat"};
constexpr PageEvent<std::filesystem::path> k_propose_api_call_path{"propose-api-call:request", "chat"};

// Runs waits of one prompt table on an io_context driven by the test.
template <class Key, class Value, class Table = PendingTable<Key, Value>>
class PromptFixture {
 public:
  PromptFixture() : windows(std::make_shared<RecordingEmitter>()), events(windows) {}

  // Starts a waiting task; its outcome lands in the returned slot.
  template <class Payload>
  std::shared_ptr<std::optional<Result<Value>>> start_ask(Key key, const AskTexts& texts,
                                                          const PageEvent<Payload>& request, Payload payload) {
    // An empty slot means the task still waits. Once filled it holds a Result, so a test checks
    // has_value() on the slot first and then looks at the value or error inside.
    auto slot = std::make_shared<std::optional<Result<Value>>>();
    // The key and payload are copied into the task, but texts and request are held by reference
    // and must outlive the wait.
    boost::asio::co_spawn(
        io,
        [this, key, &texts, &request, payload, slot]() -> awaitable<void> {
          *slot = co_await ask(table, key, events, texts, request, payload);
        },
        boost::asio::detached);
    // On return the task has either finished or reached its first real wait, so the caller can
    // inspect the slot and the recorded events at once.
    run();
    return slot;
  }

  // The same for a question callers share, about `subject`.
  std::shared_ptr<std::optional<Result<Value>>> start_shared_ask(Key key, std::string subject) {
    auto slot = std::make_shared<std::optional<Result<Value>>>();
    // The subject is passed twice: once as what callers must agree on to share a question, and
    // once as the payload of the event.
    boost::asio::co_spawn(
        io,
        [this, key, subject, slot]() -> awaitable<void> {
          *slot = co_await ask_shared(table, key, subject, events, k_host_key_prompt, k_host_key_text, subject);
        },
        boost::asio::detached);
    run();
    return slot;
  }

  void run() {
    // An io_context that has run out of work is stopped, and poll would then do nothing until
    // restart is called. poll runs only what is ready and does not block on a task that still
    // waits.
    io.restart();
    io.poll();
  }

  boost::asio::io_context io;
  // Declared before events, whose constructor takes it.
  std::shared_ptr<RecordingEmitter> windows;
  Events events;
  Table table;
};

TEST(Prompts, AnswerReachesTheWaitingTask) {
  PromptFixture<Endpoint, bool> f;
  const Endpoint ep{"10.0.0.1", 22};
  auto outcome = f.start_ask(ep, k_host_key_prompt, k_host_key_text, std::string("payload"));
  EXPECT_FALSE(outcome->has_value());
  ASSERT_EQ(f.windows->events().size(), 1u);
  EXPECT_EQ(f.windows->events()[0].name, "host-key:confirm");

  // answer only hands the value over; the task resumes and fills the slot in the run() that
  // follows.
  EXPECT_TRUE(answer(f.table, ep, true, k_verify_host_key));
  f.run();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(**outcome, true);

  // The entry is gone: a second answer finds nothing.
  auto again = answer(f.table, ep, false, k_verify_host_key);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "no pending host-key confirmation for 10.0.0.1:22");
}

TEST(Prompts, AnswerDuringTheEmitFindsTheEntry) {
  PromptFixture<std::string, std::string> f;
  // The listener runs inside the emit, before the task has begun to wait. The entry must therefore
  // be in the table before the event goes out, or this answer would find nothing.
  f.events.listen("ask-user:request", [&](std::string_view) {
    EXPECT_TRUE(answer(f.table, std::string("req-1"), std::string("yes"), k_respond_ask_user));
  });
  auto outcome = f.start_ask(std::string("req-1"), k_ask_user_prompt, k_ask_user_text, std::string("q"));
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(**outcome, "yes");
}

TEST(Prompts, NewerPromptForTheSameEndpointReplacesTheOlder) {
  PromptFixture<Endpoint, bool> f;
  const Endpoint ep{"sw1", 2222};
  auto first = f.start_ask(ep, k_host_key_prompt, k_host_key_null, nullptr);
  auto second = f.start_ask(ep, k_host_key_prompt, k_host_key_null, nullptr);
  // Putting a second entry under the same key dropped the first one's responder, and the run()
  // inside the second start_ask let the first task see that.
  ASSERT_TRUE(first->has_value());
  ASSERT_FALSE(**first);
  EXPECT_EQ((*first)->error().message, "host-key responder dropped without answering");
  EXPECT_FALSE(second->has_value());

  EXPECT_TRUE(answer(f.table, ep, false, k_verify_host_key));
  f.run();
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(**second, false);
}

// Callers shown the same key wait for one question and one answer; a caller
// shown another key asks anew, and the older callers' waits end.
TEST(Prompts, CallersAskingAboutTheSameKeyShareOneAnswer) {
  struct Case {
    const char* second_subject;
    // How many request events the windows should hold after both callers have asked.
    std::size_t questions;
    // Whether the first caller gets the answer or the error of a dropped responder.
    bool first_answered;
  } const cases[] = {{"SHA256:a", 1, true}, {"SHA256:b", 2, false}};
  // With SHA256:a twice there is one event, and a single answer gives both callers true. With
  // SHA256:b second there are two events, the first caller ends with an error, and the answer
  // reaches only the second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second_subject);
    PromptFixture<Endpoint, bool, SharedPendingTable<Endpoint, bool>> f;
    const Endpoint ep{"sw1", 22};
    auto first = f.start_shared_ask(ep, "SHA256:a");
    auto second = f.start_shared_ask(ep, c.second_subject);
    EXPECT_EQ(f.windows->events().size(), c.questions);
    EXPECT_FALSE(second->has_value());
    EXPECT_TRUE(answer(f.table, ep, true, k_verify_host_key));
    f.run();
    ASSERT_TRUE(first->has_value());
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ(**second, true);
    if (c.first_answered) {
      EXPECT_EQ(**first, true);
    } else {
      ASSERT_FALSE(**first);
      EXPECT_EQ((*first)->error().message, "host-key responder dropped without answering");
    }
    EXPECT_FALSE(f.table.contains(ep));
  }
  // A question whose callers all gave up is asked again by the next one.
  SharedPendingTable<Endpoint, bool> table;
  { EXPECT_TRUE(table.insert(Endpoint{"h", 22}, "SHA256:a").asks); }
  // Holding this result keeps the question open, so the insert after it joins and its asks is
  // false. The result above died at the end of its statement and left nothing to join.
  const auto again = table.insert(Endpoint{"h", 22}, "SHA256:a");
  EXPECT_TRUE(again.asks);
  EXPECT_FALSE(table.insert(Endpoint{"h", 22}, "SHA256:a").asks);
}

TEST(Prompts, AnswerAfterTheWaitingSideIsGone) {
  struct Case {
    AnswerTexts texts;
    const char* text;
  } const cases[] = {
      {k_verify_host_key, "TOFU responder already consumed"},
      {k_weak_crypto_decision, "weak-crypto responder already consumed"},
      {k_submit_kbi_answers, "interactive auth responder already consumed"},
      {k_cancel_kbi, "interactive auth responder already consumed"},
  };
  for (const auto& c : cases) {
    PendingTable<Endpoint, int> table;
    { auto gone = table.insert(Endpoint{"h", 22}); }  // the connection failed; its wait is gone
    // The entry is still in the table although nobody waits on it, so the error is that of a
    // consumed responder and not of nothing pending. The failed answer also removes the entry.
    auto r = answer(table, Endpoint{"h", 22}, 1, c.texts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.text);
    EXPECT_FALSE(table.contains(Endpoint{"h", 22}));
  }
  PendingTable<std::string, int> approvals;
  { auto gone = approvals.insert("r"); }
  EXPECT_EQ(answer(approvals, std::string("r"), 1, k_respond_propose_command).error().message, "responder consumed");
}

TEST(Prompts, NothingPending) {
  PendingTable<Endpoint, int> kbi;
  // Cancelling when nothing is pending counts as success; the other replies to the same empty
  // table are errors.
  EXPECT_TRUE(answer(kbi, Endpoint{"h", 22}, 0, k_cancel_kbi));
  EXPECT_EQ(answer(kbi, Endpoint{"h", 22}, 0, k_submit_kbi_answers).error().message,
            "no pending interactive auth prompt for h:22");
  EXPECT_EQ(answer(kbi, Endpoint{"h", 22}, 0, k_weak_crypto_decision).error().message,
            "no pending weak-crypto confirmation for h:22");
  PendingTable<std::string, int> approvals;
  EXPECT_EQ(answer(approvals, std::string("abc"), 0, k_respond_ask_user).error().message, "no pending question for abc");
  EXPECT_EQ(answer(approvals, std::string("abc"), 0, k_respond_propose_command).error().message,
            "no pending approval for abc");
}

TEST(Prompts, WithdrawnProposalEndsTheWait) {
  PromptFixture<std::string, int> f;
  auto outcome = f.start_ask(std::string("p-1"), k_propose_command_prompt, k_propose_command_text, std::string("ls"));
  // Withdrawing gives the task no value; its wait ends with the error text of the propose-command
  // prompt.
  EXPECT_TRUE(f.table.withdraw("p-1"));
  f.run();
  ASSERT_TRUE(outcome->has_value());
  ASSERT_FALSE(**outcome);
  EXPECT_EQ((*outcome)->error().message, "propose-command modal closed before user replied (chat ended?)");
}

TEST(Prompts, FailedEmit) {
  // The agent's prompts and the weak-algorithm prompt give up at once.
  PromptFixture<std::string, int> agent;
  // The 0xff byte makes the payload fail to encode. The task is done before start_ask returns, and
  // its entry is gone, so no later answer can find it.
  auto failed = agent.start_ask(std::string("p-2"), k_propose_api_call_prompt, k_propose_api_call_path,
                                std::filesystem::path("/\xff"));
  ASSERT_TRUE(failed->has_value());
  ASSERT_FALSE(**failed);
  EXPECT_EQ((*failed)->error().message,
            "failed to emit propose-api-call:request: JSON error: path contains invalid UTF-8 characters");
  EXPECT_FALSE(agent.table.contains("p-2"));

  // The host-key bridge only logs it and keeps waiting for an answer.
  PromptFixture<Endpoint, bool> ssh;
  // The payload fails in the same way as above; what differs is the prompt passed in, which
  // decides between giving up and waiting on.
  auto waiting = ssh.start_ask(Endpoint{"h", 22}, k_host_key_prompt, k_host_key_path, std::filesystem::path("/\xff"));
  EXPECT_FALSE(waiting->has_value());
  EXPECT_TRUE(ssh.table.contains(Endpoint{"h", 22}));
  EXPECT_TRUE(answer(ssh.table, Endpoint{"h", 22}, true, k_verify_host_key));
  ssh.run();
  ASSERT_TRUE(waiting->has_value());
  EXPECT_EQ(**waiting, true);
}

TEST(Prompts, ManyOpenAtOnce) {
  PromptFixture<std::string, int> f;
  std::vector<std::shared_ptr<std::optional<Result<int>>>> outcomes;
  for (int i = 0; i < 20; ++i)
    outcomes.push_back(f.start_ask(std::to_string(i), k_ask_user_prompt, k_ask_user_number, i));
  // Answering in reverse order shows that a reply is matched by key and not by age: key "7" gets
  // 70 whatever was answered before it.
  for (int i = 19; i >= 0; --i) EXPECT_TRUE(answer(f.table, std::to_string(i), i * 10, k_respond_ask_user));
  f.run();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(outcomes[static_cast<std::size_t>(i)]->has_value());
    EXPECT_EQ(**outcomes[static_cast<std::size_t>(i)], i * 10);
  }
}

}  // namespace
}  // namespace velmora::bridge

/*
 * Runs approval and question round trips from request to reply. Each fixture test spawns a request
 * as a task, waits for the event that announces it, takes the request id from that event and
 * answers through the shared ApprovalState, which wakes the task. The tests also end waits in
 * other ways: withdrawing the chat, aborting the task and failing the emit. After those endings
 * they check that the entry is gone, since a stale entry would accept a reply that nobody is
 * waiting for.
 */
#include "velmora/chat/approvals.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"

namespace velmora::chat {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::RecordingEvents;

using VerdictOutcome = std::expected<ApprovalVerdict, agent::ToolError>;
using AnswerOutcome = std::expected<std::string, agent::ToolError>;

class ApprovalsTest : public ::testing::Test {
 protected:
  runtime::Runtime rt;
  std::shared_ptr<ApprovalState> state = std::make_shared<ApprovalState>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  // Built from state and events, so it has to be declared after both: members are initialised in
  // declaration order.
  EventApprovalRequester requester{state, events};

  // Starts the request on the runtime and returns at once, leaving the test thread free to play
  // the user who replies. Auto approval is allowed in each such request.
  runtime::TaskHandle<VerdictOutcome> propose(std::string chat, std::string decision = "allow") {
    return runtime::spawn(rt.executor(),
                          requester.request_command_approval(chat, decision, "sess-1", "show version", true));
  }
  runtime::TaskHandle<VerdictOutcome> propose_api(std::string chat) {
    return runtime::spawn(rt.executor(), requester.request_api_approval(chat, "api-1", "/v1/sites", "allow (GET)"));
  }
  runtime::TaskHandle<AnswerOutcome> ask(std::string chat, std::string question) {
    return runtime::spawn(rt.executor(), requester.ask_user_question(chat, question));
  }
  // Unwraps the outer of two layers. The join result says whether the task itself ran to its end,
  // and the value inside is the round trip's own outcome, which may still be a ToolError that the
  // caller has to check.
  template <class T>
  T result(runtime::TaskHandle<T>& task) {
    EXPECT_TRUE(task.wait_for(20s)) << "the round trip did not end";
    auto r = runtime::block_on(task.join());
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
};

// Sends each kind of verdict twice. The first reply removes the pending entry, so the second finds
// nothing under that id and can't change the outcome.
TEST_F(ApprovalsTest, VerdictsReachTheWaitingProposalOnceAndOnlyOnce) {
  struct Case {
    const char* name;
    ProposedVerdict verdict;
    ApprovalVerdict::Kind expected;
  };
  const Case cases[] = {
      {"approve", {ProposedVerdict::Kind::approve, ""}, ApprovalVerdict::Kind::approve},
      {"deny", {ProposedVerdict::Kind::deny, ""}, ApprovalVerdict::Kind::deny},
      {"always", {ProposedVerdict::Kind::always_allow_regex, "^show "}, ApprovalVerdict::Kind::always_allow},
  };
  // The recorder is shared by all cases, so the count of awaited events has to grow with them: 1,
  // 2, then 3. Waiting for 1 each time could return the id of an earlier, already answered
  // proposal.
  std::size_t emitted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = propose("chat-a");
    auto id = events->wait_for_events(++emitted);
    ASSERT_TRUE(id);
    ASSERT_TRUE(respond_propose_command(*state, *id, c.verdict));
    auto second = respond_propose_command(*state, *id, c.verdict);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "no pending approval for " + *id);
    auto verdict = result(task);
    ASSERT_TRUE(verdict) << verdict.error().text();
    EXPECT_EQ(verdict->kind, c.expected);
    // The expression comes back as a compiled rule. "^show " matches "show version", the command
    // proposed, but not "reload".
    if (c.expected == ApprovalVerdict::Kind::always_allow) {
      ASSERT_TRUE(verdict->rule);
      EXPECT_TRUE(verdict->rule->matches("show version"));
      EXPECT_FALSE(verdict->rule->matches("reload"));
    }
  }
  EXPECT_EQ(state->pending_proposals(), 0u);
}

// Compares whole event strings, so key names, key order and absent keys are all pinned. The
// command payload carries the gate fields; the API payload has only the decision, with no warning
// or auto-approve key.
TEST_F(ApprovalsTest, RequestPayloadsCarryTheRequestAndItsGateFields) {
  auto command = propose("chat-a", "unrestricted: be careful");
  // Waiting for each event before starting the next request fixes the order of the events. Without
  // it the three tasks could emit in any order and the indexes into seen below would not be
  // reliable.
  auto id = events->wait_for_events(1);
  ASSERT_TRUE(id);
  auto api = propose_api("chat-a");
  auto api_id = events->wait_for_events(2);
  auto question = ask("chat-a", "Which VRF?");
  auto question_id = events->wait_for_events(3);
  ASSERT_TRUE(api_id && question_id);

  const auto seen = events->seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "propose-command:request {\"request_id\":\"" + *id +
                         "\",\"chat_id\":\"chat-a\",\"session_id\":\"sess-1\",\"command\":\"show version\","
                         "\"gate_decision\":\"unrestricted: be careful\",\"unrestricted\":true,"
                         "\"warning\":\"be careful\",\"allow_auto_approve\":true}");
  EXPECT_EQ(seen[1], "propose-api-call:request {\"request_id\":\"" + *api_id +
                         "\",\"chat_id\":\"chat-a\",\"session_id\":\"api-1\",\"path\":\"/v1/sites\","
                         "\"gate_decision\":\"allow (GET)\"}");
  EXPECT_EQ(seen[2], "ask-user:request {\"request_id\":\"" + *question_id +
                         "\",\"chat_id\":\"chat-a\",\"question\":\"Which VRF?\"}");
  // 36 characters is the length of a hyphenated UUID: 32 hex digits and 4 hyphens.
  EXPECT_EQ(id->size(), 36u);
  EXPECT_NE(*id, *api_id);

  // A question's id is no proposal's, and the other way round.
  auto crossed = respond_propose_command(*state, *question_id, {ProposedVerdict::Kind::approve, ""});
  ASSERT_FALSE(crossed);
  EXPECT_EQ(crossed.error().message, "no pending approval for " + *question_id);
  auto crossed_back = respond_ask_user(*state, *id, "x");
  ASSERT_FALSE(crossed_back);
  EXPECT_EQ(crossed_back.error().message, "no pending question for " + *id);

  // An empty reply is a real answer and ends the wait; it isn't treated as a missing one.
  ASSERT_TRUE(respond_ask_user(*state, *question_id, ""));
  auto answer = result(question);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "");
  ASSERT_TRUE(respond_propose_command(*state, *id, {ProposedVerdict::Kind::deny, ""}));
  // Command and API proposals are answered through the same function; only the id tells them
  // apart. The replies go to the command first and the API second with different verdicts, so a
  // mix-up would show.
  ASSERT_TRUE(respond_propose_command(*state, *api_id, {ProposedVerdict::Kind::approve, ""}));
  EXPECT_EQ(result(command)->kind, ApprovalVerdict::Kind::deny);
  EXPECT_EQ(result(api)->kind, ApprovalVerdict::Kind::approve);
  auto again = respond_ask_user(*state, *question_id, "late");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "no pending question for " + *question_id);
}

// Pins how the decision text drives two keys. The text after "unrestricted: " becomes the warning,
// so "unrestricted: W" gives "W".
TEST(ProposeCommandRequestTest, WarningKeyFollowsTheGateDecision) {
  struct Case {
    const char* decision;
    bool allow_auto;
    const char* tail;  // the JSON after "gate_decision"
  };
  // The prefix counts only in lower case and with its trailing space: "Unrestricted: W" and
  // "unrestricted:" stay restricted and have no warning key. With nothing after the space the key
  // is still written, as an empty string.
  const Case cases[] = {
      {"allow", true, R"("allow","unrestricted":false,"allow_auto_approve":true})"},
      {"unrestricted: W", false, R"("unrestricted: W","unrestricted":true,"warning":"W","allow_auto_approve":false})"},
      {"unrestricted: ", false, R"("unrestricted: ","unrestricted":true,"warning":"","allow_auto_approve":false})"},
      {"Unrestricted: W", false, R"("Unrestricted: W","unrestricted":false,"allow_auto_approve":false})"},
      {"unrestricted:", false, R"("unrestricted:","unrestricted":false,"allow_auto_approve":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision);
    auto r = ProposeCommandRequest::make("r", "c", "s", "x", c.decision, c.allow_auto);
    EXPECT_EQ(json::encode_compact(r).value(),
              std::string(R"({"request_id":"r","chat_id":"c","session_id":"s","command":"x","gate_decision":)") +
                  c.tail);
  }
}

// A reply with a bad expression has to be refused before the entry is taken out. Otherwise the
// task would lose its only way to be answered, and the user could not correct the reply.
TEST_F(ApprovalsTest, InvalidExpressionLeavesTheProposalPending) {
  auto task = propose("chat-a");
  auto id = events->wait_for_events(1);
  ASSERT_TRUE(id);
  auto refused = respond_propose_command(*state, *id, {ProposedVerdict::Kind::always_allow_regex, "show (version"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("invalid regex: ")) << refused.error().message;
  // Something has to follow the prefix, so the user learns what is wrong with the expression; the
  // wording itself isn't pinned.
  EXPECT_GT(refused.error().message.size(), std::string("invalid regex: ").size());
  EXPECT_EQ(state->pending_proposals(), 1u);
  ASSERT_TRUE(respond_propose_command(*state, *id, {ProposedVerdict::Kind::approve, ""}));
  EXPECT_EQ(result(task)->kind, ApprovalVerdict::Kind::approve);
}

// Ends three waits of one chat at once and leaves a fourth, in another chat, untouched. Each kind
// of request reports its own closed text.
TEST_F(ApprovalsTest, WithdrawingAChatEndsItsWaitsWithTheClosedTexts) {
  auto command = propose("chat-a");
  ASSERT_TRUE(events->wait_for_events(1));
  auto api = propose_api("chat-a");
  ASSERT_TRUE(events->wait_for_events(2));
  auto question = ask("chat-a", "why?");
  ASSERT_TRUE(events->wait_for_events(3));
  auto other = propose("chat-b");
  ASSERT_TRUE(events->wait_for_events(4));
  // The ids stand in event order: 0 is the command, 1 the API call, 2 the question and 3 the other
  // chat's command.
  const auto ids = events->request_ids();

  cancel_pending_proposals(*state, *events, "chat-a");

  auto c = result(command);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "dispatcher error: propose-command modal closed before user replied (chat ended?)");
  auto a = result(api);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "dispatcher error: propose-api-call modal closed before user replied (chat ended?)");
  auto q = result(question);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().text(), "dispatcher error: ask-user inline card closed before user replied (chat ended?)");

  // One withdrawal per proposal of the chat, in the order they were made; none for the question.
  const auto seen = events->seen();
  // Four requests plus two withdrawals. The API proposal is withdrawn under the
  // propose-command:cancel name too, and the question ends without an event of its own.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[4], "propose-command:cancel {\"request_id\":\"" + ids[0] + "\",\"chat_id\":\"chat-a\"}");
  EXPECT_EQ(seen[5], "propose-command:cancel {\"request_id\":\"" + ids[1] + "\",\"chat_id\":\"chat-a\"}");

  auto late = respond_propose_command(*state, ids[0], {ProposedVerdict::Kind::approve, ""});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "no pending approval for " + ids[0]);

  // The other chat's proposal still waits and is answered as usual.
  EXPECT_EQ(state->pending_proposals(), 1u);
  ASSERT_TRUE(respond_propose_command(*state, ids[3], {ProposedVerdict::Kind::approve, ""}));
  EXPECT_EQ(result(other)->kind, ApprovalVerdict::Kind::approve);
}

// Covers a wait dropped from the task's side, with no reply and no withdrawal. The entry has to go
// with the task, or the counts would stay at 1 and a late reply would seem to succeed.
TEST_F(ApprovalsTest, AbandonedWaitLeavesNothingPending) {
  auto task = propose("chat-a");
  auto id = events->wait_for_events(1);
  ASSERT_TRUE(id);
  auto q = ask("chat-a", "?");
  auto qid = events->wait_for_events(2);
  ASSERT_TRUE(qid);
  task.abort();
  q.abort();
  // abort() only asks the task to stop, so the counts are read once both tasks have really ended.
  ASSERT_TRUE(task.wait_for(20s));
  ASSERT_TRUE(q.wait_for(20s));
  EXPECT_EQ(state->pending_proposals(), 0u);
  EXPECT_EQ(state->pending_questions(), 0u);
  auto late = respond_propose_command(*state, *id, {ProposedVerdict::Kind::approve, ""});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "no pending approval for " + *id);
  auto late_answer = respond_ask_user(*state, *qid, "x");
  ASSERT_FALSE(late_answer);
  EXPECT_EQ(late_answer.error().message, "no pending question for " + *qid);
}

TEST_F(ApprovalsTest, FailedEmitEndsTheRoundTripWithItsText) {
  // Set before any request starts, so all three fail at the emit. No reply is sent: the error has
  // to come from the emit alone, and the entry made for the request must not outlive it.
  events->fail_with("no window");
  auto command = propose("chat-a");
  auto api = propose_api("chat-a");
  auto question = ask("chat-a", "?");
  EXPECT_EQ(result(command).error().text(), "dispatcher error: failed to emit propose-command:request: no window");
  EXPECT_EQ(result(api).error().text(), "dispatcher error: failed to emit propose-api-call:request: no window");
  EXPECT_EQ(result(question).error().text(), "dispatcher error: failed to emit ask-user:request: no window");
  EXPECT_EQ(state->pending_proposals(), 0u);
  EXPECT_EQ(state->pending_questions(), 0u);
}

// Checks that chat ids match exactly. "chat-a2" shares a prefix with "chat-a" and isn't collected
// for it, and neither "chat", "Chat-A" nor the empty id finds anything.
TEST(PendingProposals, OnlyThoseOfTheGivenChatAreCollected) {
  std::unordered_map<std::string, ApprovalState::PendingApproval> entries;
  for (const auto& [id, chat] : {std::pair{"r1", "chat-a"}, {"r2", "chat-b"}, {"r3", "chat-a"}, {"r4", "chat-a2"}}) {
    entries[id] = ApprovalState::PendingApproval{chat, 0, {}};
  }
  struct Case {
    std::string_view chat;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"chat-a", {"r1", "r3"}}, {"chat-b", {"r2"}}, {"chat-c", {}}, {"Chat-A", {}}, {"chat", {}}, {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chat);
    auto ids = collect_pending_proposals(entries, c.chat);
    // An unordered map yields its entries in no fixed order, so the ids are sorted before they are
    // compared.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.expected);
  }
  EXPECT_EQ(entries.size(), 4u) << "collecting removes nothing";
}

}  // namespace
}  // namespace velmora::chat

// The host-key and keyboard-interactive questions of a real connection, put to
// the page through the command bridge and answered by its commands.

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sshd_fixture.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/kernel/kernel_state.hpp"
#include "velmora/commands/kernel/ssh_prompts.hpp"
#include "velmora/ssh/connection.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

using namespace velmora::bridge;

using namespace velmora::ssh::testing;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;

// The endpoint is a copy, so the caller's object stays without "answers" and can serve again for
// cancel_kbi. A braced list such as {"a", "b"} arrives as a JSON array, one entry per prompt.
Json with_answers(Json endpoint, Json answers) {
  endpoint["answers"] = std::move(answers);
  return Json{{"args", std::move(endpoint)}};
}

class SshPromptsTest : public ::testing::Test {
 protected:
  // The pin file does not exist yet, so the store starts empty. The commands and the requests work
  // on the same state->ssh_prompts, which is how an answer finds its question.
  SshPromptsTest() : state(std::make_shared<KernelState>()) {
    h.states().manage(state);
    register_ssh_prompt_commands(h.registry());
    store = *ssh::KnownHostsStore::load(pins);
  }

  ssh::SshConnectRequest request(std::uint16_t port, inventory::SecretRef secret) {
    ssh::SshConnectRequest r;
    r.host = "127.0.0.1";
    r.port = port;
    r.username = current_user();
    r.secret = std::move(secret);
    r.registry = test_registry();
    r.known_hosts = store;
    // Copies of a stop_source share one stop state, so give_up still reaches the attempt after the
    // request has been moved away. Each call replaces it: give_up belongs to the latest request
    // only.
    give_up = r.stop;
    const auto executor = h.runtime().get_executor();
    // Both bridges get the runtime's executor and the request's stop token, so an open question
    // ends when give_up is stopped, even if no answer comes.
    r.confirm_host_key = host_key_bridge(state->ssh_prompts, h.app().events(), executor, r.stop.get_token());
    r.kbi_prompt = kbi_bridge(state->ssh_prompts, h.app().events(), executor, r.stop.get_token());
    r.timeout = std::chrono::seconds(10);
    return r;
  }

  using Outcome = ssh::SshConnection::Outcome;
  // Awaited on the harness's runtime, as the connect command's attempt is.
  std::future<Outcome> connect(ssh::SshConnectRequest r) {
    return boost::asio::co_spawn(h.runtime(), ssh::SshConnection::open(std::move(r)), boost::asio::use_future);
  }

  // Runs the runtime until `done` holds (bounded).
  template <class Done>
  bool pump_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 100000 && !done() && std::chrono::steady_clock::now() < deadline; ++i) {
      h.runtime().restart();
      h.runtime().run_one_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  // A time-out is returned as an ordinary error, so it shows up in the caller's assertion with its
  // text. The zero wait polls; blocking here would stop the very runtime that completes the
  // future.
  Outcome outcome(std::future<Outcome>& pending) {
    if (!pump_until([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
      return std::unexpected(ssh::Other{"no outcome within the test's limit"});
    }
    return pending.get();
  }

  // The payload of the n-th event of that name, waiting for it (bounded).
  std::optional<Json> event(const std::string& name, std::size_t n = 1) {
    std::optional<Json> found;
    pump_until([&] {
      std::size_t seen = 0;
      for (const auto& e : h.events()) {
        if (e.name == name && ++seen == n) found = Json::parse(e.payload_json);
      }
      return found.has_value();
    });
    return found;
  }

  TempDir tmp;
  fs::path pins = tmp.path() / "known_hosts.toml";
  bridge::testing::Harness h;
  std::shared_ptr<KernelState> state;
  std::shared_ptr<ssh::KnownHostsStore> store;
  std::stop_source give_up;
};

TEST_F(SshPromptsTest, TrustedKeyIsPinnedAfterLogin) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  auto pending = connect(request(sshd.port(), key_ref(key.string())));
  const auto asked = event("host-key:confirm");
  ASSERT_TRUE(asked.has_value());
  // The whole payload is compared, so an extra field would fail too. previous_fingerprint is null
  // because no key was pinned for this endpoint.
  EXPECT_EQ(*asked, (Json{{"host", "127.0.0.1"},
                          {"port", sshd.port()},
                          {"fingerprint", key_fingerprint(tmp.path() / "host_ed25519.pub")},
                          {"algorithm", "ssh-ed25519"},
                          {"previous_fingerprint", nullptr}}));
  EXPECT_FALSE(fs::exists(pins)) << "nothing is pinned before the answer";

  const Json args = {{"args", {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"trust", true}}}};
  EXPECT_EQ(h.call("verify_host_key", args), Reply::success("null"));
  auto connected = outcome(pending);
  ASSERT_TRUE(connected.has_value()) << ssh::display(connected.error());
  // A second store is loaded from the file, which shows that the pin reached the disk and not just
  // the memory of the store in use.
  const auto pinned = (*ssh::KnownHostsStore::load(pins))->lookup("127.0.0.1", sshd.port());
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ(pinned->fingerprint, (*asked)["fingerprint"]);

  // The entry was taken by the answer: a second one finds nothing.
  EXPECT_EQ(h.call("verify_host_key", args),
            Reply::rejection("no pending host-key confirmation for 127.0.0.1:" + std::to_string(sshd.port())));
}

TEST_F(SshPromptsTest, DeclinedOrAbandonedQuestions) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  const auto endpoint = "127.0.0.1:" + std::to_string(sshd.port());
  const Json decline = {{"args", {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"trust", false}}}};

  auto declined = connect(request(sshd.port(), key_ref(key.string())));
  ASSERT_TRUE(event("host-key:confirm", 1).has_value());
  EXPECT_EQ(h.call("verify_host_key", decline), Reply::success("null"));
  auto refused = outcome(declined);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(ssh::display(refused.error()), "user declined to trust the host key for " + endpoint);

  // The caller's deadline passes while the question is open: the attempt
  // ends, nothing is pinned, and a late answer finds the wait gone.
  auto abandoned = connect(request(sshd.port(), key_ref(key.string())));
  // The question comes again because the refusal above pinned nothing; it is the second event of
  // this test.
  ASSERT_TRUE(event("host-key:confirm", 2).has_value());
  // Stops the second attempt: request() has replaced give_up since the first one.
  give_up.request_stop();
  auto gone = outcome(abandoned);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(ssh::display(gone.error()), "ssh error: host-key responder dropped without answering");
  const Json trust = {{"args", {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"trust", true}}}};
  // Unlike an answered question, which is reported as not pending, an abandoned one gives this
  // text. The late answer says trust, so the two checks below show that it pinned nothing in the
  // file or in the store.
  EXPECT_EQ(h.call("verify_host_key", trust), Reply::rejection("TOFU responder already consumed"));
  EXPECT_FALSE(fs::exists(pins));
  EXPECT_FALSE(store->lookup("127.0.0.1", sshd.port()).has_value());
}

TEST_F(SshPromptsTest, KeyboardInteractiveRoundTrip) {
  VELMORA_NEED_PASSWORD_USER();
  // With password authentication off, the password can reach the server only as an answer to the
  // interactive prompt.
  Sshd sshd(tmp.path(), {"UsePAM yes", "KbdInteractiveAuthentication yes", "PasswordAuthentication no"});
  // Pinned beforehand, so that only the interactive question comes.
  ssh::Digest digest{};
  const auto text = key_fingerprint(tmp.path() / "host_ed25519.pub");
  digest = *ssh::parse_pinned_fingerprint(text);
  ASSERT_TRUE(store->pin_new_host_key("127.0.0.1", sshd.port(), digest, "ssh-ed25519").has_value());
  const Json endpoint = {{"host", "127.0.0.1"}, {"port", sshd.port()}};
  const std::string user = std::string("authentication failed for user '") + k_password_user + "': ";
  struct Case {
    const char* command;
    Json args;
    std::string failure;  // empty: logged in
  };
  // The server asks one question, so one answer fits. Two answers fail with "expected 1 answer(s)
  // but got 2", and cancelling has its own text; both are reported as a failed login of that user.
  const Case cases[] = {
      {"submit_kbi_answers", with_answers(endpoint, {k_password}), ""},
      {"cancel_kbi", {{"args", endpoint}}, user + "interactive authentication was cancelled"},
      {"submit_kbi_answers", with_answers(endpoint, {"a", "b"}),
       user + "interactive auth expected 1 answer(s) but got 2"},
  };
  std::size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The secret is Prompt, with no key or stored password behind it, so the login depends on the
    // answer from the page.
    auto r = request(sshd.port(), inventory::SecretRef{inventory::secret_ref::Prompt{}});
    r.username = k_password_user;
    auto pending = connect(std::move(r));
    // One prompt per attempt: round goes 1, 2, 3 with the cases, and a wrong number of answers
    // does not lead to a repeated question.
    const auto asked = event("auth:kbi:request", ++round);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(*asked, (Json{{"host", "127.0.0.1"},
                            {"port", sshd.port()},
                            {"username", k_password_user},
                            {"name", ""},
                            {"instruction", ""},
                            {"prompts", {{{"text", "Password: "}, {"echo", false}}}}}));
    // The command succeeds whenever a prompt was waiting, even with the wrong number of answers;
    // that mistake surfaces in the connection's result instead.
    EXPECT_EQ(h.call(c.command, c.args), Reply::success("null"));
    auto result = outcome(pending);
    if (c.failure.empty()) {
      EXPECT_TRUE(result.has_value()) << ssh::display(result.error());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(ssh::display(result.error()), c.failure);
    }
  }
  // With no prompt left, submitting is rejected but cancelling still succeeds, so a page may
  // cancel without knowing whether the prompt is still open.
  EXPECT_EQ(h.call("submit_kbi_answers", with_answers(endpoint, Json::array())),
            Reply::rejection("no pending interactive auth prompt for 127.0.0.1:" + std::to_string(sshd.port())));
  EXPECT_EQ(h.call("cancel_kbi", {{"args", endpoint}}), Reply::success("null"));
}

TEST(KbiPromptRows, KbiPromptsAreCleanedInOrder) {
  const std::string long_text(600, 'p');
  // Three inputs, one for each rule: 600 characters are cut to 512; the control byte and the two
  // bytes of a non-ASCII letter are dropped; the empty text is kept. Keeping it matters, since
  // answers are matched to prompts by number.
  const auto cleaned = sanitize_kbi_prompts({{long_text, false}, {"Pass\r\nword:\t\x01\xC3\xA9", true}, {"", false}});
  ASSERT_EQ(cleaned.size(), 3u);
  EXPECT_EQ(cleaned[0].text, long_text.substr(0, 512));
  EXPECT_FALSE(cleaned[0].echo);
  EXPECT_EQ(cleaned[1].text, "Pass\nword:\t") << "a carriage return goes, a line feed and a tab stay";
  EXPECT_TRUE(cleaned[1].echo);
  EXPECT_EQ(cleaned[2].text, "");

  // Collecting keeps the order and pairs each text with its own echo flag; the flags differ, so a
  // swap would be noticed.
  const auto copied = collect_kbi_prompts({{"Token: ", true}, {"PIN: ", false}});
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].text, "Token: ");
  EXPECT_TRUE(copied[0].echo);
  EXPECT_EQ(copied[1].text, "PIN: ");
  EXPECT_FALSE(copied[1].echo);
}

}  // namespace
}  // namespace velmora::commands

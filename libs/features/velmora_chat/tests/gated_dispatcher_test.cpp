/*
 * Drives the gated dispatcher against an in-memory session list, command runner and controller
 * API, so that capture ends, runner errors and path checks can be scripted exactly. The fixture
 * plugs one fake into all three places, lists the sessions once to fix their aliases, and answers
 * each approval card with the current `verdict`. A test sets the fake's fields, dispatches a tool
 * call and compares the result, the cards raised and the calls that got through. The last test
 * checks the prompt rule by itself, which decides whether output that ended in silence is marked
 * as possibly incomplete.
 */
#include "velmora/chat/gated_dispatcher.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support.hpp"
#include "velmora/policy/engine.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::chat {
namespace {

namespace asio = boost::asio;
using inventory::DeviceVendor;

// One linux session "sess-1" on device "R1"; the next capture is scripted.
class Fakes final : public agent::ScrollbackSource, public SessionCommandRunner, public AgentApiCaller {
 public:
  std::vector<agent::OpenSessionEntry> list() const override {
    agent::OpenSessionEntry e;
    e.session_id = "sess-1";
    e.device_id = "R1";
    e.vendor = DeviceVendor(DeviceVendor::Kind::linux);
    agent::OpenSessionEntry api;
    api.session_id = "ctl-1";
    api.device_id = "ctl-1";
    api.vendor = DeviceVendor(DeviceVendor::Kind::unifi);
    api.kind = agent::SessionKind::api;
    // The API session comes first and so takes alias s1, leaving s2 for sess-1. The tests have
    // these aliases written in, so swapping the two would break them.
    return {api, e};
  }
  std::optional<agent::ScrollbackRead> read(std::string_view) const override { return std::nullopt; }

  asio::awaitable<std::optional<DeviceVendor>> session_vendor(std::string id) override {
    if (id != "sess-1") co_return std::nullopt;
    co_return DeviceVendor(DeviceVendor::Kind::linux);
  }
  asio::awaitable<CaptureOutcome> send_and_capture(std::string, std::string, std::chrono::milliseconds,
                                                   std::chrono::milliseconds) override {
    // The same scripted outcome is returned for any session and command, and it stays set until a
    // test replaces it.
    co_return capture;
  }

  // at() throws for a path that was not scripted, so each path a test uses needs an entry in
  // `checks`.
  asio::awaitable<ApiPathCheck> check_api_path(std::string, std::string path) override { co_return checks.at(path); }
  asio::awaitable<std::expected<std::string, agent::ToolError>> run_agent_api_call(std::string, std::string) override {
    // Counting the calls lets a test tell a request that was stopped from one that reached the
    // controller.
    ++api_calls;
    co_return reply;
  }

  CaptureOutcome capture = CapturedOutput{"", CaptureEnd::silence};
  std::map<std::string, ApiPathCheck> checks;
  std::expected<std::string, agent::ToolError> reply = std::string("{}");
  int api_calls = 0;
};

class GatedDispatcherTest : public ::testing::Test {
 protected:
  GatedDispatcherTest() {
    auto engine = policy::load_shipped_policies(std::filesystem::path(VELMORA_SOURCE_DIR) / "policies");
    EXPECT_TRUE(engine.has_value());
    GateSources s;
    s.chat_id = "chat-1";
    s.open_sessions = fakes;
    s.runner = fakes;
    s.api = fakes;
    s.policies = std::make_shared<const policy::PolicyEngine>(engine ? std::move(*engine) : policy::PolicyEngine{});
    s.approval_state = approvals;
    s.events = events;
    s.scope = std::make_shared<DeviceScope>();
    s.aliases = std::make_shared<ChatSessionAliases>();
    s.always_allow = std::make_shared<AlwaysAllowLists>();
    // The flag is shared with the fixture, so a test can switch automatic approval on or off after
    // the gate is built.
    s.auto_approve_gets = auto_gets;
    s.redactor = std::make_shared<redaction::ConversationRedactor>();
    gate = std::make_shared<GatedToolDispatcher>(make_gate_parts(std::move(s)));
    gate->sessions()->list();  // ctl-1 becomes s1, sess-1 s2
    events->answer_with([this](std::string_view, const std::string& id) {
      // `verdict` is read when a card arrives, so changing it between two calls changes the next
      // answer.
      EXPECT_TRUE(respond_propose_command(*approvals, id, verdict));
    });
  }

  // Blocks until the outcome is there, without a time limit; this works because the responder
  // above answers each card.
  agent::DispatchOutcome run(agent::ToolCall call) { return runtime::block_on(gate->dispatch(std::move(call))); }

  std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
  std::shared_ptr<ApprovalState> approvals = std::make_shared<ApprovalState>();
  std::shared_ptr<test::RecordingEvents> events = std::make_shared<test::RecordingEvents>();
  std::shared_ptr<std::atomic<bool>> auto_gets = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<GatedToolDispatcher> gate;
  ProposedVerdict verdict{ProposedVerdict::Kind::approve, {}};
};

TEST_F(GatedDispatcherTest, CaptureEndsBecomeTheWrappersAttributeOrARefusal) {
  // Forty rounds of "ab " give exactly 120 characters, and "y>" makes 122. The line ends like a
  // prompt but is over the 120 character limit, so the capture must still be marked as ended by
  // silence.
  std::string long_prompt;
  while (long_prompt.size() < 120) long_prompt += "ab ";
  long_prompt += "y>";
  struct Case {
    const char* name;
    CapturedOutput captured;
    std::string expected;
  };
  // Silence after a prompt counts as a complete answer and gets no attribute. Timeout and closing
  // are reported even when the text ends in "R1#", since the prompt does not settle those cases. A
  // command that was not sent returns its bare text without the session wrapper.
  const Case cases[] = {
      {"not sent",
       {"the session has ended (the channel is closed); the command was not sent", CaptureEnd::not_sent},
       "the session has ended (the channel is closed); the command was not sent"},
      {"prompt", {"show\r\nR1#", CaptureEnd::silence}, "<session id=\"s2\" device=\"R1\">\nshow\r\nR1#\n</session>"},
      {"prompt then blank lines",
       {"ok\r\nuser@R1:~$ \r\n \n", CaptureEnd::silence},
       "<session id=\"s2\" device=\"R1\">\nok\r\nuser@R1:~$ \r\n \n\n</session>"},
      {"no prompt",
       {"loading", CaptureEnd::silence},
       "<session id=\"s2\" device=\"R1\" capture=\"silence\">\nloading\n</session>"},
      {"nothing", {"", CaptureEnd::silence}, "<session id=\"s2\" device=\"R1\" capture=\"silence\">\n\n</session>"},
      {"long line",
       {long_prompt, CaptureEnd::silence},
       "<session id=\"s2\" device=\"R1\" capture=\"silence\">\n" + long_prompt + "\n</session>"},
      {"timeout", {"R1#", CaptureEnd::timeout}, "<session id=\"s2\" device=\"R1\" capture=\"timeout\">\nR1#\n</session>"},
      {"closed",
       {"R1#", CaptureEnd::closed},
       "<session id=\"s2\" device=\"R1\" capture=\"session-closed\">\nR1#\n</session>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes->capture = c.captured;
    auto out = run(agent::ProposeCommandInput{"s2", "uname -a"});
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(std::get<agent::ProposeCommandResult>(*out).output, c.expected);
    // A command that was not sent is still a normal result with `executed` false, not an error.
    EXPECT_EQ(std::get<agent::ProposeCommandResult>(*out).executed, c.captured.end != CaptureEnd::not_sent);
  }
}

TEST_F(GatedDispatcherTest, LongOutputIsCappedAfterRedaction) {
  std::string body = "snmp-server community Cm1 RO\n";
  while (body.size() < 20000) body += "interface ge-0/0/1 is up\n";
  fakes->capture = CapturedOutput{body + "R1#", CaptureEnd::silence};
  auto out = run(agent::ProposeCommandInput{"s2", "uname -a"});
  ASSERT_TRUE(out);
  const auto& text = std::get<agent::ProposeCommandResult>(*out).output;
  EXPECT_NE(text.find("[REDACTED:snmp-community#1]"), std::string::npos);
  EXPECT_NE(text.find(" bytes elided by Velmora output cap] …"), std::string::npos) << text.size();
  // The extra 200 bytes leave room for the session wrapper and the notice about elided bytes.
  EXPECT_LT(text.size(), 16384u + 200u);
  EXPECT_TRUE(text.ends_with("R1#\n</session>"));
}

TEST_F(GatedDispatcherTest, RunnerFailuresBecomeErrors) {
  struct Case {
    agent::ToolError from_runner;
    std::string text;
  };
  // The runner knows the session as "sess-1", but the error must name "s2", the alias the model
  // used. Other runner errors keep their message and gain just the prefix for their kind.
  const Case cases[] = {
      {{agent::ToolError::Kind::session_not_found, "sess-1"}, "session not found: s2"},
      {{agent::ToolError::Kind::dispatcher, "send_input failed: ssh error: session is closed"},
       "dispatcher error: send_input failed: ssh error: session is closed"},
  };
  for (const auto& c : cases) {
    fakes->capture = std::unexpected(c.from_runner);
    auto out = run(agent::ProposeCommandInput{"s2", "uname -a"});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.text);
  }
  auto unknown = run(agent::ReadScrollbackInput{"s9", 100, std::nullopt, 2});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "session not found: s9");
}

TEST_F(GatedDispatcherTest, ApiCallsPassThePathCheckAndTheUser) {
  fakes->checks = {{"/v1/sites", {ApiPathCheck::Kind::inside, {}}},
                   {"/../x", {ApiPathCheck::Kind::outside, std::string(k_outside_surface)}},
                   {"/gone", {ApiPathCheck::Kind::unresolved, {}}}};
  fakes->reply = std::string(R"({"data":[{"name":"HQ","x_passphrase":"hunter22hunter22"}]})");
  struct Case {
    const char* name;
    std::string path;
    bool auto_approve;
    ProposedVerdict::Kind verdict;
    bool asked;
    std::optional<std::string> output;  // none: ran
  };
  // In the "auto-approved" row the waiting verdict is a denial, so success proves that no card was
  // raised. The "outside" row has automatic approval on and is still refused, which shows that the
  // path check comes first. An always-allow verdict runs the call like a plain approval.
  const Case cases[] = {
      {"unresolved", "/gone", false, ProposedVerdict::Kind::approve, false, "session not found: s1"},
      {"outside", "/../x", true, ProposedVerdict::Kind::approve, false,
       "Velmora's policy gate denied this request — the controller never received it. "
       "path is outside this controller's read-only API surface"},
      {"auto-approved", "/v1/sites", true, ProposedVerdict::Kind::deny, false, std::nullopt},
      {"approved", "/v1/sites", false, ProposedVerdict::Kind::approve, true, std::nullopt},
      {"always is approval", "/v1/sites", false, ProposedVerdict::Kind::always_allow_regex, true, std::nullopt},
      {"denied", "/v1/sites", false, ProposedVerdict::Kind::deny, true, "user denied execution"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto_gets->store(c.auto_approve);
    verdict = {c.verdict, "x"};
    // Events and calls add up over the cases, so each case compares against the counts from before
    // its own call.
    const auto events_before = events->seen().size();
    const int calls_before = fakes->api_calls;
    auto out = run(agent::ProposeApiCallInput{"s1", c.path});
    ASSERT_TRUE(out) << out.error().text();
    const auto& result = std::get<agent::ProposeApiCallResult>(*out);
    EXPECT_EQ(result.executed, !c.output.has_value());
    if (c.output) {
      EXPECT_EQ(result.output, *c.output);
    } else {
      EXPECT_NE(result.output.find("HQ"), std::string::npos) << result.output;
      // The reply passes through redaction too: the site name survives while the passphrase value
      // is gone.
      EXPECT_EQ(result.output.find("hunter22"), std::string::npos) << result.output;
    }
    EXPECT_EQ(fakes->api_calls - calls_before, c.output ? 0 : 1);
    const auto seen = events->seen();
    ASSERT_EQ(seen.size() - events_before, c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_NE(seen.back().find(R"x("session_id":"ctl-1","path":"/v1/sites","gate_decision":"allow (GET)")x"),
                std::string::npos)
          << seen.back();
    }
  }
  // The path passes its check and the call itself fails, as when the session goes away in between.
  // Automatic approval keeps cards out of it, and the error again names the alias s1 instead of
  // ctl-1.
  fakes->reply = std::unexpected(agent::ToolError{agent::ToolError::Kind::session_not_found, "ctl-1"});
  auto_gets->store(true);
  auto gone = run(agent::ProposeApiCallInput{"s1", "/v1/sites"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "session not found: s1");
}

TEST(EndsWithPromptTest, LastNonBlankLineDecides) {
  struct Case {
    std::string text;
    bool prompt;
  };
  // Spaces, carriage returns, empty lines and the no-break space (the bytes C2 A0) count as blank
  // at the end. The limit is 120 characters without them: 119 x's plus ">" pass, even with three
  // spaces after, while 120 x's plus ">" make 121 and fail. A prompt followed by more output does
  // not count.
  const Case cases[] = {
      {"R1#", true},
      {"R1# ", true},
      {"user@h:~$\r\n\r\n", true},
      {"% ", true},
      {"R1>\n\xc2\xa0\n", true},
      {"done", false},
      {"", false},
      {" \n \r\n", false},
      {std::string(119, 'x') + ">", true},
      {std::string(120, 'x') + ">", false},
      {std::string(119, 'x') + ">   ", true},
      {"R1#\nmore output", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ends_with_prompt(c.text), c.prompt);
  }
}

}  // namespace
}  // namespace velmora::chat

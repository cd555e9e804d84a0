// The chat gate's application side: the answer commands through the bridge,
// the round-trip events as the page receives them, and agent commands on a
// console cable (socat-linked pseudo-terminals stand in for the cable).

#include "velmora/commands/chat/agent_gate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include <boost/asio/io_context.hpp>

#include "local_sessions_fixture.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/terminal/local_terminal_commands.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/console/ports.hpp"
#include "velmora/console/session.hpp"
#include "velmora/console/testing/serial_fixtures.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

using Json = nlohmann::json;
using Reply = velmora::json::Reply;
using namespace std::chrono_literals;

// Keeps the harness, the shared states and a separate runtime `rt` side by side: a test spawns the
// agent's waiting calls on `rt` and answers them from its own thread, so a call can stay pending
// while its answer is prepared.
class AgentGateTest : public ::testing::Test {
 protected:
  AgentGateTest() : sys(tmp / "sys") {
    h.states().manage(terminals);
    h.states().manage(approvals);
    // The roots point into the temporary folder, so the port listing finds the fake ports there.
    // The lambda copies them because it is handed on and this local ends with the constructor.
    const console::PortRoots roots{.sysfs = sys.root(), .dev = tmp.path()};
    EXPECT_TRUE(manage_console_state(
        h.app().handle(), h.runtime().get_executor(), pool, [roots] { return console::list_serial_ports(roots); },
        20ms));
    // The console state comes from `manage_console_state`, so the fixture fetches it back; the
    // destructor needs it to close the sessions.
    consoles = h.states().get<ConsoleState>();
    register_terminal_commands(h.registry());
    register_local_terminal_commands(h.registry(), pool);
    register_agent_gate_commands(h.registry());
  }

  ~AgentGateTest() override {
    // Also ends the tasks that follow the port watcher's events.
    testing::close_local_sessions(*terminals, *consoles);
    // Runs what the closing made ready while the harness and the states still exist; members are
    // destroyed only after this body.
    h.run_ready();
  }

  // The payload of the `n`-th event named `name` (1-based), waiting at most 20 s for it.
  std::optional<Json> event(const std::string& name, std::size_t n = 1) {
    // 2000 passes of 10 ms make the 20 s. The loop sleeps and does not run the harness, so the
    // event must come from work that is already under way.
    for (int i = 0; i < 2000; ++i) {
      // The count starts again in each pass because the whole event list is walked again. With `n`
      // = 2 the first match sets it to 1 and the second returns.
      std::size_t seen = 0;
      for (const auto& e : h.events())
        if (e.name == name && ++seen == n) return Json::parse(e.payload_json);
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Members are built in this order and destroyed in reverse: `sys` is made from `tmp`, and `env`
  // is set before the harness exists.
  velmora::testing::TempDir tmp;
  velmora::testing::EnvGuard env{{"VELMORA_TERMINAL_ENABLED", "on"}};
  console::testing::FakeSysfs sys;
  runtime::BlockingPool pool{2};
  bridge::testing::Harness h;
  runtime::Runtime rt{2};
  std::shared_ptr<TerminalsState> terminals = std::make_shared<TerminalsState>();
  std::shared_ptr<chat::ApprovalState> approvals = std::make_shared<chat::ApprovalState>();
  std::shared_ptr<ConsoleState> consoles;
};

TEST_F(AgentGateTest, AnswerCommandsCompleteTheRoundTripsTheirEventsAnnounced) {
  auto requester = std::make_shared<chat::EventApprovalRequester>(approvals,
                                                                  std::make_shared<AppApprovalEvents>(h.app().handle()));
  struct Case {
    const char* name;
    // A function, because the request id is known only once the event has arrived.
    std::function<Json(const std::string& id)> args;
    chat::ApprovalVerdict::Kind verdict;
  };
  // The same answer arrives as named fields, as a positional array and as named fields in another
  // order.
  const Case cases[] = {
      {"object", [](const std::string& id) { return Json{{"request_id", id}, {"verdict", {{"kind", "approve"}}}}; },
       chat::ApprovalVerdict::Kind::approve},
      {"array", [](const std::string& id) { return Json::array({id, {{"kind", "deny"}}}); },
       chat::ApprovalVerdict::Kind::deny},
      {"always",
       [](const std::string& id) {
         return Json{{"verdict", {{"kind", "always_allow_regex"}, {"regex", "^show"}}}, {"request_id", id}};
       },
       chat::ApprovalVerdict::Kind::always_allow},
  };
  // The harness keeps earlier events, so round k has to wait for the k-th request event.
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Spawned, because the request finishes only after the answer that this thread gives further
    // down.
    auto task = runtime::spawn(rt.executor(),
                               requester->request_command_approval("chat-1", "allow", "sess-1", "show clock", true));
    auto payload = event("propose-command:request", ++n);
    ASSERT_TRUE(payload);
    // The id is generated, so it is copied from the payload. Comparing the whole text also fails
    // on an extra field, such as a `warning` on a plain "allow".
    EXPECT_EQ(payload->dump(), Json({{"request_id", (*payload)["request_id"]},
                                     {"chat_id", "chat-1"},
                                     {"session_id", "sess-1"},
                                     {"command", "show clock"},
                                     {"gate_decision", "allow"},
                                     {"unrestricted", false},
                                     {"allow_auto_approve", true}})
                                   .dump());
    const std::string id = (*payload)["request_id"];
    // A malformed answer must leave the request pending: the next call answers the same id and
    // succeeds.
    EXPECT_EQ(h.call("respond_propose_command", {{"args", {{"request_id", id}}}}),
              Reply::rejection("invalid args `args` for command `respond_propose_command`: missing field `verdict`"));
    EXPECT_EQ(h.call("respond_propose_command", {{"args", c.args(id)}}), Reply::success("null"));
    // The first valid answer used up the pending entry, so repeating it is rejected.
    EXPECT_EQ(h.call("respond_propose_command", {{"args", c.args(id)}}),
              Reply::rejection("no pending approval for " + id));
    ASSERT_TRUE(task.wait_for(20s));
    auto verdict = runtime::block_on(task.join());
    // Two layers are checked before the value is read: the joined task's result and the request's
    // own result.
    ASSERT_TRUE(verdict && *verdict);
    EXPECT_EQ((*verdict)->kind, c.verdict);
  }

  auto question = runtime::spawn(rt.executor(), requester->ask_user_question("chat-1", "Which VRF?"));
  auto asked = event("ask-user:request");
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["question"], "Which VRF?");
  const std::string qid = (*asked)["request_id"];
  // The unknown field `extra` does not spoil the answer.
  EXPECT_EQ(h.call("respond_ask_user", {{"args", {{"answer", "blue"}, {"request_id", qid}, {"extra", 1}}}}),
            Reply::success("null"));
  ASSERT_TRUE(question.wait_for(20s));
  auto answer = runtime::block_on(question.join());
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, "blue");
  EXPECT_EQ(h.call("respond_ask_user", {{"args", {{"answer", "x"}, {"request_id", qid}}}}),
            Reply::rejection("no pending question for " + qid));

  // Withdrawal announces each pending proposal of the chat.
  auto pending = runtime::spawn(rt.executor(), requester->request_command_approval("chat-2", "unrestricted: careful",
                                                                                   "sess-2", "uname", false));
  // The fourth request event, after the three of the loop.
  auto proposed = event("propose-command:request", 4);
  ASSERT_TRUE(proposed);
  // The decision text "unrestricted: careful" is split into the flag `unrestricted` and the
  // warning "careful".
  EXPECT_EQ((*proposed)["warning"], "careful");
  EXPECT_EQ((*proposed)["unrestricted"], true);
  AppApprovalEvents page(h.app().handle());
  chat::cancel_pending_proposals(*approvals, page, "chat-2");
  auto cancelled = event("propose-command:cancel");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, Json({{"request_id", (*proposed)["request_id"]}, {"chat_id", "chat-2"}}));
  // Withdrawing also ends the wait: the task finishes although nobody answered it.
  ASSERT_TRUE(pending.wait_for(20s));
}

TEST_F(AgentGateTest, AgentCommandsRunOnConsoleSessionsAfterSsh) {
  console::testing::SerialPair cable(tmp.path(), "ttyUSB0");
  const Reply opened = h.call("connect_console_cable",
                              {{"args",
                                {{"port_path", cable.port().string()}, {"baud", 9600}, {"vendor", "cisco_ios"}}}});
  ASSERT_TRUE(opened.ok) << opened.text;
  const std::string id = Json::parse(opened.text)["session_id"];
  auto runner = make_session_command_runner(*terminals);

  auto vendor = runtime::block_on(runner->session_vendor(id));
  ASSERT_TRUE(vendor);
  EXPECT_EQ(inventory::device_vendor_text(*vendor), "cisco_ios");
  EXPECT_FALSE(runtime::block_on(runner->session_vendor("nope")));

  // The capture waits for text that this thread writes as the device, so it runs on `rt`.
  auto capture = runtime::spawn(rt.executor(), runner->send_and_capture(id, "show clock", 30s, 800ms));
  // The reply is written only after the command has reached the device end, as a real device would
  // answer.
  ASSERT_TRUE(cable.wait_device_read("show clock\n"));
  cable.device_write("show clock\r\n12:00:00.000 UTC\r\nRouter#");
  ASSERT_TRUE(capture.wait_for(40s));
  auto out = runtime::block_on(capture.join());
  ASSERT_TRUE(out && *out) << (out && !*out ? (*out).error().text() : "");
  // Echo and prompt stay in the output; each CR LF has become a single LF.
  EXPECT_EQ((*out)->output, "show clock\n12:00:00.000 UTC\nRouter#");
  // Nothing follows the prompt, so the capture ends on silence.
  EXPECT_EQ((*out)->end, chat::CaptureEnd::silence);

  struct Case {
    std::string session;
    std::string command;
    std::string error;
  };
  // An unknown session, and a known one given a command with a tab, which counts as a control
  // character.
  const Case cases[] = {
      {"nope", "show clock", "session not found: nope"},
      {id, "show\tclock", "dispatcher error: refusing to send command containing control characters"},
  };
  for (const auto& c : cases) {
    auto failed = runtime::block_on(runner->send_and_capture(c.session, c.command, 30s, 800ms));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), c.error);
  }
  // The device saw the first command alone, so neither failing call wrote to the line.
  EXPECT_EQ(cable.device_received(), "show clock\n");
}

}  // namespace
}  // namespace velmora::commands

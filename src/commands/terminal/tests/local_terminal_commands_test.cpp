// Local shells and console cables through the bridge: a real bash on a
// pseudo-terminal, socat-linked pseudo-terminals standing in for the cable,
// and a fake sysfs tree for the adapters that are plugged in.

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>

#include "local_sessions_fixture.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/chat/agent_gate.hpp"
#include "velmora/commands/kernel/open_sessions.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/local_terminal_commands.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/console/ports.hpp"
#include "velmora/console/session.hpp"
#include "velmora/console/testing/serial_fixtures.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/localpty/session.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

using Json = nlohmann::json;
using Reply = velmora::json::Reply;
using namespace std::chrono_literals;
using console::testing::FakeSysfs;
using console::testing::SerialPair;

// The USB identity the fake adapter reports. The ids come out in decimal in JSON, 0x0403 as 1027
// and 0x6001 as 24577, and the three strings make the session label "FTDI FT232R (A10K)".
const console::UsbInfo k_ftdi{
    .vid = 0x0403, .pid = 0x6001, .manufacturer = "FTDI", .product = "FT232R", .serial_number = "A10K"};

// Each test gets its own bridge harness, fake sysfs tree and pair of session states, and drives
// them through named commands, then reads the results back from the recorded events. Member order
// matters: `tmp` comes before `sys`, which is built inside it, and `pool` comes before `h`, so the
// harness is destroyed while the pool still exists.
class LocalTerminalTest : public ::testing::Test {
 protected:
  LocalTerminalTest() : sys(tmp / "sys") {
    h.states().manage(terminals);
    const console::PortRoots roots{.sysfs = sys.root(), .dev = tmp.path()};
    // The scan callback holds its own copies of the roots and of the counter pointer instead of
    // `this`, so it does not depend on the fixture's members. The 20ms period keeps the plug tests
    // short.
    auto managed = manage_console_state(
        h.app().handle(), h.runtime().get_executor(), pool,
        [roots, scans = scans] {
          auto ports = console::list_serial_ports(roots);
          // Counted after the listing returns, so a count of 1 means a whole look at the tree is
          // finished, not merely started.
          ++*scans;
          return ports;
        },
        20ms);
    EXPECT_TRUE(managed);
    // The terminals state is made by the fixture and handed in, while the console state is looked
    // up here after the call above, so this line cannot move before it.
    consoles = h.states().get<ConsoleState>();
    register_terminal_commands(h.registry());
    register_local_terminal_commands(h.registry(), pool);
  }

  // Sessions are closed while the states and the harness are still whole. The last `run_ready`
  // lets work queued by the closing run before the members go away.
  ~LocalTerminalTest() override {
    testing::close_local_sessions(*terminals, *consoles);
    h.run_ready();
  }

  // Input crosses the bridge as unpadded base64, so control characters such as `\r` arrive
  // unchanged inside the JSON arguments.
  Reply type(const std::string& id, const std::string& text) {
    return h.call("send_input", {{"sessionId", id}, {"dataB64", core::base64_encode_unpadded(text)}});
  }

  // What the events of `id` carried: the output decoded, the closed reason.
  struct Seen {
    std::string output;
    std::optional<std::string> closed;
    int reconnected = 0;
  };
  // Rebuilt from the full event list on every call, so the output is cumulative for the id, across
  // a shell restart or a cable reconnect. Text that was seen once stays found, which is why the
  // tests look for a different word at each step.
  Seen seen(const std::string& id) {
    Seen out;
    for (const auto& e : h.events()) {
      if (e.name == "pty:" + id + ":output") {
        // Each event is decoded on its own and the bytes are joined afterwards. A payload that
        // does not decode leaves a visible marker in the output instead of throwing.
        out.output += core::base64_decode_unpadded(Json::parse(e.payload_json)["data_b64"].get<std::string>())
                          .value_or("<bad base64>");
      } else if (e.name == "pty:" + id + ":closed") {
        // If an id were closed more than once, the last reason would win.
        out.closed = Json::parse(e.payload_json)["reason"];
      } else if (e.name == "console:reconnected" && Json::parse(e.payload_json) == id) {
        ++out.reconnected;
      }
    }
    return out;
  }

  // Work waiting in the harness is run before each check, so a condition that depends on that work
  // can become true while this thread polls.
  template <class F>
  bool pumped(F done) {
    return velmora::testing::eventually([&] {
      h.run_ready();
      return done();
    });
  }
  bool output_shows(const std::string& id, const std::string& text) {
    return pumped([&] { return seen(id).output.find(text) != std::string::npos; });
  }

  // Payloads are kept as raw text in the order of arrival, so a comparison also covers the order
  // of events and of the JSON keys.
  std::vector<std::string> plug_events() {
    std::vector<std::string> out;
    for (const auto& e : h.events())
      if (e.name == "console:plug") out.push_back(e.payload_json);
    return out;
  }

  // The speed is a 32-bit value here, so a test that needs a larger number has to write its JSON
  // by hand.
  Json connect_args(const std::filesystem::path& port, std::uint32_t baud = 9600) {
    return {{"args", {{"port_path", port.string()}, {"baud", baud}, {"vendor", "cisco_ios"}}}};
  }

  velmora::testing::TempDir tmp;
  velmora::testing::EnvGuard env{{"VELMORA_TERMINAL_ENABLED", "on"}};
  FakeSysfs sys;
  // Scans of the ports the plug watcher has made; the first is what it
  // takes as already there.
  std::shared_ptr<std::atomic<int>> scans = std::make_shared<std::atomic<int>>(0);
  runtime::BlockingPool pool{2};
  bridge::testing::Harness h;
  std::shared_ptr<TerminalsState> terminals = std::make_shared<TerminalsState>();
  std::shared_ptr<ConsoleState> consoles;
};

// ---- Local shells ------------------------------------------------------------

TEST_F(LocalTerminalTest, BashIsListedWithItsVersion) {
  // Given a longer limit of 30s, as the reply includes the version text of the shells found.
  const Reply listed = h.call("list_available_shells", Json::object(), 30s);
  ASSERT_TRUE(listed.ok) << listed.text;
  const auto shells = Json::parse(listed.text);
  const auto bash = std::ranges::find_if(shells, [](const Json& s) { return s["program"] == "bash"; });
  ASSERT_NE(bash, shells.end()) << listed.text;
  EXPECT_EQ((*bash)["kind"], "shell");
  EXPECT_NE((*bash)["version"].get<std::string>().find("bash"), std::string::npos) << *bash;
}

TEST_F(LocalTerminalTest, ShellRunsEchoesResizesRestartsAndEnds) {
  // The two flags keep bash from reading startup files, so the settings of whoever runs the test
  // cannot change the output.
  const Reply opened = h.call(
      "open_local_shell", {{"params", {{"program", "bash"}, {"label", "Bash"}, {"args", {"--norc", "--noprofile"}}}}});
  ASSERT_TRUE(opened.ok) << opened.text;
  const auto label = Json::parse(opened.text);
  const std::string id = label["session_id"];
  ASSERT_TRUE(core::is_uuid(id)) << opened.text;
  EXPECT_EQ(label["label"], "Bash");
  // Comparing the raw text pins the key order and rules out extra fields, which the parsed checks
  // above would let through.
  EXPECT_EQ(opened.text, R"({"session_id":")" + id + R"(","label":"Bash"})");

  // The terminal echoes the typed line, but that holds `$((40+2))` and not 42. Finding `sum=42`
  // therefore proves that the shell evaluated the command.
  ASSERT_EQ(type(id, "echo \"sum=$((40+2))\"\n"), Reply::success("null"));
  EXPECT_TRUE(output_shows(id, "sum=42")) << seen(id).output;
  ASSERT_EQ(h.call("resize_pty", {{"sessionId", id}, {"cols", 132}, {"rows", 43}}), Reply::success("null"));
  // `stty size` prints rows before columns, so 132 columns by 43 rows shows as `43 132`.
  ASSERT_EQ(type(id, "stty size\n"), Reply::success("null"));
  EXPECT_TRUE(output_shows(id, "43 132")) << seen(id).output;

  // A restart keeps the id: input reaches the new shell, output the old event name.
  ASSERT_EQ(h.call("restart_local_shell", {{"sessionId", id}}), Reply::success("null"));
  EXPECT_FALSE(seen(id).closed) << "the replaced shell's end is not announced";
  // `exit` on the same line ends the new shell right after its output, which leads to the closed
  // event awaited below.
  ASSERT_EQ(type(id, "echo \"again=$((6*7))\"; exit\n"), Reply::success("null"));
  EXPECT_TRUE(output_shows(id, "again=42")) << seen(id).output;
  ASSERT_TRUE(pumped([&] { return seen(id).closed.has_value(); }));
  EXPECT_EQ(*seen(id).closed, "remote closed the channel");

  // A shell that has ended is still registered until it is disconnected, so the first call
  // succeeds and only the second finds nothing.
  ASSERT_EQ(h.call("disconnect_local_session", {{"sessionId", id}}), Reply::success("null"));
  EXPECT_EQ(h.call("disconnect_local_session", {{"sessionId", id}}),
            Reply::rejection("local session " + id + " not found"));
}

TEST_F(LocalTerminalTest, ShellCommandsRefuseWhatTheyCannotDo) {
  // The script would leave a file named `ran` if it were ever started. It is made executable so
  // that a missing permission cannot be the reason it does not run.
  velmora::testing::write_file(tmp / "evil", "#!/bin/sh\ntouch " + (tmp / "ran").string() + "\n");
  std::filesystem::permissions(tmp / "evil", std::filesystem::perms::owner_all);
  struct Case {
    const char* command;
    // Strings with a NUL are built with an explicit length, since a plain literal would stop at
    // the NUL: `/tmp`, the NUL and `/x` make 7. `env` uses `Json::array` because a braced list of
    // pairs that start with a string would become a JSON object instead of a list.
    Json args;
    std::string error;
  } cases[] = {
      {"open_local_shell",
       {{"params", {{"program", (tmp / "evil").string()}, {"label", "x"}}}},
       "failed to spawn shell " + (tmp / "evil").string() + ": not one of the shells found on this machine"},
      {"open_local_shell",
       {{"params", {{"program", "no-such-shell"}, {"label", "x"}}}},
       "failed to spawn shell no-such-shell: not one of the shells found on this machine"},
      {"open_local_shell",
       {{"params", {{"program", "bash"}, {"label", "x"}, {"cwd", std::string("/tmp\0/x", 7)}}}},
       "failed to spawn shell bash: the working folder contains a NUL character"},
      {"open_local_shell",
       {{"params", {{"program", "bash"}, {"label", "x"}, {"args", Json::array({"-c", std::string("touch\0x", 7)})}}}},
       "failed to spawn shell bash: an argument contains a NUL character"},
      {"open_local_shell",
       {{"params",
         {{"program", "bash"}, {"label", "x"}, {"env", Json::array({Json::array({std::string("A\0B", 3), "1"})})}}}},
       "failed to spawn shell bash: an environment variable name contains a NUL character"},
      {"open_local_shell",
       {{"params",
         {{"program", "bash"}, {"label", "x"}, {"env", Json::array({Json::array({"A", std::string("a\0b", 3)})})}}}},
       "failed to spawn shell bash: the value of environment variable A contains a NUL character"},
      {"open_local_shell",
       {{"params", {{"program", std::string("bash\0x", 6)}, {"label", "x"}}}},
       "failed to spawn shell: the shell name contains a NUL character"},
      {"restart_local_shell", {{"sessionId", "nope"}}, "local session nope not found"},
      {"disconnect_local_session", {{"sessionId", "nope"}}, "local session nope not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(h.call(c.command, c.args), Reply::rejection(c.error));
  }
  // The error text alone would not show that nothing was started, so the script's side effect and
  // the registry are checked too.
  EXPECT_FALSE(std::filesystem::exists(tmp / "ran"));
  EXPECT_TRUE(terminals->registry->try_list({session::TerminalKind::local}).empty());

  // The harness was built with the terminal switched on, so the refusals below show that the
  // setting is not fixed at construction. Listing then gives an empty list, while opening gives an
  // error.
  velmora::testing::EnvGuard off{{"VELMORA_TERMINAL_ENABLED", "off"}};
  EXPECT_EQ(h.call("list_available_shells", Json::object()), Reply::success("[]"));
  EXPECT_EQ(h.call("open_local_shell", {{"params", {{"program", "bash"}, {"label", "b"}}}}),
            Reply::rejection("the local terminal is disabled by configuration"));
  EXPECT_TRUE(terminals->registry->try_list({session::TerminalKind::local}).empty());
}

// ---- Console cables ------------------------------------------------------------

TEST_F(LocalTerminalTest, CableCarriesBothWaysTakesABreakAndDisconnects) {
  SerialPair cable(tmp.path(), "ttyUSB0");
  const Reply opened = h.call("connect_console_cable", connect_args(cable.port(), 115200));
  ASSERT_TRUE(opened.ok) << opened.text;
  const std::string id = Json::parse(opened.text)["session_id"];
  // The fake tree has no entry for this port, so the label falls back to the path. With an adapter
  // entry it is built from the USB strings, as the plug test shows.
  EXPECT_EQ(Json::parse(opened.text)["label"], cable.port().string()) << "not plugged in as far as sysfs knows";

  cable.device_write("Router>");
  EXPECT_TRUE(output_shows(id, "Router>"));
  ASSERT_EQ(type(id, "show version\r"), Reply::success("null"));
  EXPECT_TRUE(cable.wait_device_read("show version\r"));
  // The resize command used for shells also accepts the id of a console session.
  ASSERT_EQ(h.call("resize_pty", {{"sessionId", id}, {"cols", 100}, {"rows", 30}}), Reply::success("null"));
  ASSERT_EQ(h.call("console_send_break", {{"sessionId", id}}), Reply::success("null"));

  // The agent's view.
  OpenSessionsSource agent_view(terminals->registry, nullptr);
  const auto listed = agent_view.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].session_id, id);
  EXPECT_EQ(listed[0].kind, session::SessionKind::console);
  EXPECT_EQ(inventory::device_vendor_text(listed[0].vendor), "cisco_ios");
  EXPECT_EQ(listed[0].device_id, cable.port().string());
  const auto read = agent_view.read(id);
  ASSERT_TRUE(read);
  // The text holds only what the device sent. `show version` was typed before this read and is
  // absent, because this device does not echo.
  EXPECT_EQ(read->text, "Router>");
  EXPECT_FALSE(read->at_capacity);
  EXPECT_FALSE(agent_view.read("nope"));

  // The speed differs from the first connection, but the port is still held by that session, so
  // the open fails as busy and no second session is registered.
  const Reply second = h.call("connect_console_cable", connect_args(cable.port()));
  EXPECT_EQ(second, Reply::rejection("invalid port configuration for " + cable.port().string() +
                                     ": Device or resource busy (os error 16)"));
  EXPECT_EQ(testing::registered_ids(*terminals->registry, {session::TerminalKind::console}).size(), 1u);

  ASSERT_EQ(h.call("disconnect_console_session", {{"sessionId", id}}), Reply::success("null"));
  for (const char* command : {"disconnect_console_session", "console_send_break"}) {
    EXPECT_EQ(h.call(command, {{"sessionId", id}}), Reply::rejection("console session " + id + " not found"));
  }
  // This can only succeed if disconnecting gave up the device. The session is left open for the
  // fixture's destructor to close.
  const Reply again = h.call("connect_console_cable", connect_args(cable.port()));
  EXPECT_TRUE(again.ok) << "the port was released: " << again.text;
}

TEST_F(LocalTerminalTest, ConnectRefusesBadPortsAndSettings) {
  // The zero speed is paired with a missing port and the error names the speed, so settings are
  // checked before the port is opened. 4294967296 is 2^32, one more than a u32 holds, and like the
  // unknown parity it is refused while the arguments are parsed.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {connect_args(tmp / "ttyUSB9"),
       "failed to open serial port " + (tmp / "ttyUSB9").string() + ": No such file or directory (os error 2)"},
      {connect_args("/dev/null"), "failed to open serial port /dev/null: not a terminal device"},
      {connect_args(tmp / "ttyUSB9", 0),
       "invalid port configuration for " + (tmp / "ttyUSB9").string() + ": a line speed of 0 baud is not a speed"},
      {{{"args", {{"port_path", "/dev/ttyUSB0"}, {"baud", 4294967296}, {"vendor", "junos"}}}},
       "invalid args `args` for command `connect_console_cable`: invalid value: integer `4294967296`, expected u32"},
      {{{"args", {{"port_path", "/dev/ttyUSB0"}, {"baud", 9600}, {"vendor", "junos"}, {"parity", "mark"}}}},
       "invalid args `args` for command `connect_console_cable`: unknown variant, expected one of `none`, `odd`, "
       "`even`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const Reply r = h.call("connect_console_cable", c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.error);
  }
  // A refused connection must leave no entry behind.
  EXPECT_TRUE(testing::registered_ids(*terminals->registry, {session::TerminalKind::console}).empty());
  EXPECT_EQ(h.call("list_console_driver_status", Json::object()), Reply::success(R"({"missing_drivers":[]})"));
}

TEST_F(LocalTerminalTest, PlugEventsAndAutoReconnect) {
  SerialPair cable(tmp.path(), "ttyUSB0");
  // Plugged after the watcher's first scan, so that it is seen arriving.
  ASSERT_TRUE(velmora::testing::eventually([&] { return *scans >= 1; }));
  // The port is already in place when its sysfs entry appears, so the adapter can be opened as
  // soon as it is listed.
  sys.add_usb_port("ttyUSB0", k_ftdi);
  const auto port = cable.port().string();
  const std::string port_json = R"({"port_path":")" + port +
                                R"(","usb":{"vid":1027,"pid":24577,"manufacturer":"FTDI","product":"FT232R",)"
                                R"("serial_number":"A10K"}})";
  ASSERT_TRUE(pumped([&] { return h.call("list_console_cables", Json::object()).text != "[]"; }));
  EXPECT_EQ(h.call("list_console_cables", Json::object()), Reply::success("[" + port_json + "]"));

  const Reply opened = h.call("connect_console_cable", connect_args(cable.port()));
  ASSERT_TRUE(opened.ok) << opened.text;
  const std::string id = Json::parse(opened.text)["session_id"];
  EXPECT_EQ(Json::parse(opened.text)["label"], "FTDI FT232R (A10K)");

  // Pulled: the session ends and stays registered.
  cable.unplug();
  sys.remove_port("ttyUSB0");
  // The closed event and the plug event are awaited separately, so the test does not depend on
  // which comes first.
  ASSERT_TRUE(pumped([&] { return seen(id).closed.has_value(); }));
  // Two events are `added` and then `removed`. The removal must be seen before the cable goes
  // back, or a scan could miss the gap and report no second arrival.
  ASSERT_TRUE(pumped([&] { return plug_events().size() == 2; }));
  EXPECT_TRUE(terminals->registry->try_find(id).has_value());

  // Plugged back: the same id carries the device again.
  cable.plug();
  sys.add_usb_port("ttyUSB0", k_ftdi);
  ASSERT_TRUE(pumped([&] { return seen(id).reconnected == 1; }));
  // The first scan ran before the adapter was added to the tree.
  const auto added = R"({"kind":"added","port":)" + port_json + "}";
  // The whole list is compared, so a repeated or stray event fails the test as well as a missing
  // one.
  EXPECT_EQ(plug_events(), (std::vector<std::string>{added, R"({"kind":"removed","port":)" + port_json + "}", added}));
  ASSERT_EQ(type(id, "enable\r"), Reply::success("null"));
  EXPECT_TRUE(cable.wait_device_read("enable\r"));
  cable.device_write("Router#");
  EXPECT_TRUE(output_shows(id, "Router#"));
}

// The re-open rows of a plug event: only the ended session on that exact
// port path, with the settings it was opened with.
TEST_F(LocalTerminalTest, ReconnectCandidatesForAPort) {
  // The two sessions use different speeds, 115200 and 9600, so a row carrying the wrong session's
  // settings would be noticed.
  SerialPair pulled(tmp.path(), "ttyUSB0");
  SerialPair kept(tmp.path(), "ttyUSB1");
  const Reply first = h.call("connect_console_cable", connect_args(pulled.port(), 115200));
  ASSERT_TRUE(first.ok) << first.text;
  const Reply second = h.call("connect_console_cable", connect_args(kept.port()));
  ASSERT_TRUE(second.ok) << second.text;
  const std::string pulled_id = Json::parse(first.text)["session_id"];
  pulled.unplug();
  ASSERT_TRUE(pumped([&] { return seen(pulled_id).closed.has_value(); }));

  // `ttyUSB0` is seven characters, so only the file name changes case and the folder stays the
  // same. Paths are matched by exact case, so this one must give no rows.
  std::string upper = pulled.port().string();
  upper.replace(upper.size() - 7, 7, "TTYUSB0");
  struct Case {
    std::string port_path;
    std::vector<std::string> ids;
  };
  // The second port has a matching session, but it is still running, so it is not offered for
  // re-opening.
  const Case cases[] = {
      {pulled.port().string(), {pulled_id}},
      {kept.port().string(), {}},
      {upper, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port_path);
    const auto rows = runtime::block_on(collect_console_reconnects(*terminals->registry, c.port_path));
    std::vector<std::string> ids;
    for (const auto& row : rows) {
      ids.push_back(row.session_id);
      EXPECT_EQ(row.params.port_path, c.port_path);
      EXPECT_EQ(row.params.baud, 115200u);
      EXPECT_EQ(inventory::device_vendor_text(row.vendor), "cisco_ios");
    }
    // The checks in the loop say nothing when there are no rows, so this comparison is what
    // catches a missing one.
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(LocalTerminalTest, AgentCommandsOnConsoleSessions) {
  SerialPair cable(tmp.path(), "ttyUSB0");
  const Reply opened = h.call("connect_console_cable", connect_args(cable.port()));
  ASSERT_TRUE(opened.ok) << opened.text;
  const std::string id = Json::parse(opened.text)["session_id"];

  // An empty command is allowed and sends a bare newline. Bytes `c2 85` are the control character
  // U+0085 in UTF-8 and are refused, while `c3 b4` is the letter U+00F4 and passes, so bytes above
  // 0x7f are not refused as such.
  struct Case {
    std::string command;
    std::optional<std::string> error;  // none: sent
  } cases[] = {
      {"show ip int brief", std::nullopt},
      {"", std::nullopt},
      {"show\tver", "refusing to send command containing control characters"},
      {"a\x1b[0m", "refusing to send command containing control characters"},
      {"del\x7f", "refusing to send command containing control characters"},
      {"nel\xc2\x85", "refusing to send command containing control characters"},
      {"h\xc3\xb4te", std::nullopt},
  };
  auto runner = make_session_command_runner(*terminals);
  std::string expected_on_wire;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The device never answers in this test, and a sent command still counts as a success.
    auto sent = runtime::block_on(runner->send_and_capture(id, c.command, 30s, 50ms));
    if (c.error) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().text(), "dispatcher error: " + *c.error);
      continue;
    }
    ASSERT_TRUE(sent) << sent.error().text();
    expected_on_wire += c.command + "\n";
  }
  EXPECT_TRUE(cable.wait_device_read(expected_on_wire));
  // The wait shows that the accepted commands arrived, and equality shows that nothing else did,
  // so no part of a refused command reached the cable. The wire holds `show ip int brief`, an
  // empty line and the accented word, each ended by a newline.
  EXPECT_EQ(cable.device_received(), expected_on_wire);

  auto unknown = runtime::block_on(runner->send_and_capture("nope", "show clock", 30s, 50ms));
  ASSERT_FALSE(unknown);
  // An unknown session is reported without the `dispatcher error: ` prefix that refused commands
  // carry.
  EXPECT_EQ(unknown.error().text(), "session not found: nope");
  auto vendor = runtime::block_on(runner->session_vendor(id));
  ASSERT_TRUE(vendor);
  EXPECT_EQ(inventory::device_vendor_text(*vendor), "cisco_ios");
  EXPECT_FALSE(runtime::block_on(runner->session_vendor("nope")));
}

}  // namespace
}  // namespace velmora::commands

// connect_device through the command bridge the page uses, against real sshd
// servers on loopback: the questions on the way, the session's output as
// events, the vendor's pager-off line, and agent forwarding.

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sshd_fixture.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/app_state.hpp"
#include "velmora/commands/inventory_store.hpp"
#include "velmora/commands/ssh_connect.hpp"
#include "velmora/commands/ssh_prompts.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

using namespace velmora::ssh::testing;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;

// The extra text is pasted in as further TOML lines of the same device table, such as a jump_via
// or forward_agent setting. The auth name must match the table that auth_block writes.
std::string device_block(const std::string& id, std::uint16_t port, const std::string& vendor = "linux",
                         const std::string& extra = "") {
  return "[[device]]\nid = \"" + id + "\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) + "\nvendor = \"" +
         vendor + "\"\nauth = \"lab\"\n" + extra + "\n";
}

class ConnectDeviceTest : public ::testing::Test {
 protected:
  ConnectDeviceTest() {
    key = make_key(tmp.path(), "id", "ed25519");
    // Points the known-hosts file into the temporary directory, so the host keys trusted here do
    // not mix with those of the user running the tests.
    env_.set("VELMORA_KNOWN_HOSTS", (tmp.path() / "known_hosts.toml").string());
  }

  void start(const std::string& inventory_text) {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the states are installed from that path.
    std::ofstream(inventory_path, std::ios::trunc) << inventory_text;
    install_connect_states(h, inventory_path);
  }

  // An empty secret selects the fixture's key file; otherwise the text is used as the TOML value
  // as it stands, so it must be a complete inline table.
  std::string auth_block(const std::string& secret = "") const {
    const std::string s = secret.empty() ? "{ backend = \"ssh_key\", path = \"" + key.string() + "\" }" : secret;
    return "[auth.lab]\nusername = \"" + current_user() + "\"\nsecret = " + s + "\n\n";
  }

  // Runs the harness's handlers until done() holds, giving up after 40 seconds or 200000 rounds.
  // The condition is tested before each step and once more at the end, so it is evaluated many
  // times and one that already holds runs no handler.
  template <class Done>
  bool pump_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (int i = 0; i < 200000 && !done() && std::chrono::steady_clock::now() < deadline; ++i) {
      // An Asio context that ran out of work stays stopped, and without the restart later runs
      // would return at once without handling anything.
      h.runtime().restart();
      h.runtime().run_one_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  // A reply that never arrives becomes a rejection with its own text, so the calling test fails on
  // a comparison instead of reading an empty value.
  Reply finish(const std::shared_ptr<bridge::testing::PendingReply>& pending) {
    pump_until([&] { return pending->ready(); });
    return pending->get().value_or(Reply::rejection("no reply within the test's limit"));
  }

  // Waits for at least n events of that name and returns all recorded so far, including those from
  // earlier connects. With n at 0 it returns at once. After a timeout the list is shorter than n,
  // so callers check its size.
  std::vector<Json> events(const std::string& name, std::size_t n) {
    std::vector<Json> found;
    pump_until([&] {
      // The condition runs again on each round and reads the whole record, so without the clear
      // the same events would be counted repeatedly.
      found.clear();
      for (const auto& e : h.events()) {
        if (e.name == name) found.push_back(Json::parse(e.payload_json));
      }
      return found.size() >= n;
    });
    return found;
  }

  // Everything the session printed so far, decoded.
  std::string output(const std::string& id) const {
    std::string out;
    for (const auto& e : h.events()) {
      if (e.name != "pty:" + id + ":output") continue;
      const auto payload = Json::parse(e.payload_json);
      if (auto bytes = core::base64_decode_unpadded(payload["data_b64"].get<std::string>())) out += *bytes;
    }
    return out;
  }

  // Searches the joined output, since a text may be split over two output events.
  bool output_contains(const std::string& id, const std::string& text) {
    return pump_until([&] { return output(id).find(text) != std::string::npos; });
  }

  // The reply covers only the write into the session; what the remote side prints has to be
  // awaited with output_contains.
  Reply send(const std::string& id, const std::string& text) {
    return h.call("send_input", {{"sessionId", id}, {"dataB64", core::base64_encode(text)}});
  }

  Json args(std::uint16_t port, Json more) {
    more["host"] = "127.0.0.1";
    more["port"] = port;
    return Json{{"args", std::move(more)}};
  }

  // connect_device answered with trust for every new host key it shows.
  std::string connect_trusting(const std::string& id) {
    auto pending = h.start("connect_device", Json{{"deviceId", id}});
    std::size_t answered = 0;
    pump_until([&] {
      // Asking for 0 events never pumps, which keeps this check from running the loop inside
      // pump_until's own loop.
      const auto asked = events("host-key:confirm", 0);
      while (answered < asked.size()) {
        const auto& q = asked[answered++];
        // Started without waiting for its reply, because the surrounding pump is what lets both
        // this answer and the connect go on.
        h.start("verify_host_key", args(q["port"].get<std::uint16_t>(), {{"trust", true}}));
      }
      return pending->ready();
    });
    const auto reply = pending->get().value_or(Reply::rejection("no reply"));
    EXPECT_TRUE(reply.ok) << reply.text;
    return reply.ok ? Json::parse(reply.text).get<std::string>() : std::string();
  }

  // Declaration order matters: inventory_path is built from tmp, and the harness, being last, is
  // destroyed first, while the directory and the environment settings still exist.
  TempDir tmp;
  velmora::testing::EnvGuard env_;
  fs::path inventory_path = tmp.path() / "inventory.toml";
  fs::path key;
  bridge::testing::Harness h;
};

// A direct device: the host-key question reaches the page, its answer lets
// the session open, and the shell's output comes back as events.
TEST_F(ConnectDeviceTest, DirectDeviceSession) {
  Sshd sshd(tmp.path());
  sshd.authorize(key);
  start(auth_block() + device_block("router", sshd.port()));
  auto pending = h.start("connect_device", Json{{"deviceId", "router"}});
  // The connect has to be started, not called, since it cannot finish until the question awaited
  // here is answered.
  const auto asked = events("host-key:confirm", 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (Json{{"host", "127.0.0.1"},
                            {"port", sshd.port()},
                            {"fingerprint", key_fingerprint(tmp.path() / "host_ed25519.pub")},
                            {"algorithm", "ssh-ed25519"},
                            {"previous_fingerprint", nullptr}}));
  EXPECT_EQ(h.call("verify_host_key", args(sshd.port(), {{"trust", true}})), Reply::success("null"));
  const auto reply = finish(pending);
  ASSERT_TRUE(reply.ok) << reply.text;
  const auto id = Json::parse(reply.text).get<std::string>();

  // The shell may echo the typed line, but that holds the unevaluated sum; only the executed
  // command prints velmora-42.
  EXPECT_EQ(send(id, "echo velmora-$((6*7))\n"), Reply::success("null"));
  EXPECT_TRUE(output_contains(id, "velmora-42")) << output(id);
  const auto listed = Json::parse(h.call("list_open_sessions", Json::object()).text);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["session_id"], id);
  EXPECT_EQ(listed[0]["port"], sshd.port());
  EXPECT_EQ(h.call("disconnect_session", {{"sessionId", id}}), Reply::success("null"));
  EXPECT_EQ(h.call("list_open_sessions", Json::object()), Reply::success("[]"));
}

// Inputs that name nothing connectable are answered with their texts, and
// nothing stays open.
TEST_F(ConnectDeviceTest, UnknownDeviceAndJumpLoop) {
  // Device a jumps via b and b via a, so following the route from a leads back to a.
  start(auth_block() + device_block("a", 22, "linux", "jump_via = \"b\"") +
        device_block("b", 22, "linux", "jump_via = \"a\""));
  const auto looped = h.call("connect_device", Json{{"deviceId", "a"}});
  EXPECT_FALSE(looped.ok);
  EXPECT_NE(looped.text.find("cycle"), std::string::npos) << looped.text;

  EXPECT_EQ(h.call("list_open_sessions", Json::object()), Reply::success("[]"));

  // A second harness gets its own states and an inventory without the loop, so the lookups below
  // fail on the id alone.
  bridge::testing::Harness other;
  const auto valid = tmp.path() / "valid.toml";
  std::ofstream(valid) << auth_block() + device_block("a", 22);
  install_connect_states(other, valid);
  EXPECT_EQ(other.call("connect_device", Json{{"deviceId", "nope"}}), Reply::rejection("device 'nope' not found"));
  // Ids are matched by case: the inventory has a, so A is unknown.
  EXPECT_EQ(other.call("connect_device", Json{{"deviceId", "A"}}), Reply::rejection("device 'A' not found"));
  EXPECT_EQ(other.call("list_open_sessions", Json::object()), Reply::success("[]"));
  // No event at all means that neither harness got as far as a host-key question.
  EXPECT_TRUE(h.events().empty());
  EXPECT_TRUE(other.events().empty());
}

// A scripted device prompt as the server's forced command: the vendor's
// pager-off line arrives once, after the first prompt; a vendor without one
// sends nothing.
TEST_F(ConnectDeviceTest, PagerOffLineOncePerLogin) {
  const auto received = tmp.path() / "received.log";
  const auto script = tmp.path() / "device.sh";
  // Echo is turned off so that typed lines do not come back as output, and each line read is
  // appended to the log unchanged. The closing stream also matters: the script must be fully
  // written before sshd runs it.
  std::ofstream(script) << "#!/bin/sh\nstty -echo\nprintf 'router#'\nwhile IFS= read -r line; do\n"
                           "  printf '%s\\n' \"$line\" >> '" << received.string() << "'\n  printf 'router#'\ndone\n";
  fs::permissions(script, fs::perms::owner_all);
  Sshd sshd(tmp.path(), {"ForceCommand " + script.string()});
  sshd.authorize(key);
  start(auth_block() + device_block("ios", sshd.port(), "cisco_ios") + device_block("srv", sshd.port(), "linux"));
  struct Case {
    const char* id;
    std::string first_line;  // what reaches the device before the test types anything
  };
  const Case cases[] = {{"ios", "terminal length 0\n"}, {"srv", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Both cases share one log, so it is emptied to keep the first login's lines out of the
    // second's comparison.
    fs::remove(received);
    const auto session = connect_trusting(c.id);
    ASSERT_FALSE(session.empty());
    ASSERT_TRUE(output_contains(session, "router#"));
    if (!c.first_line.empty()) {
      // Waiting here fixes the order in the log, because the test's own lines are sent only after
      // the pager-off line has arrived.
      ASSERT_TRUE(pump_until([&] { return read_file(received) == c.first_line; })) << read_file(received);
    }
    // Two more prompts come back; the line is not sent again.
    EXPECT_EQ(send(session, "show version\n"), Reply::success("null"));
    EXPECT_EQ(send(session, "show clock\n"), Reply::success("null"));
    EXPECT_TRUE(pump_until([&] { return read_file(received).find("show clock\n") != std::string::npos; }));
    // Lines are logged in order, so once show clock is there the log is complete. For ios it must
    // read terminal length 0, show version, show clock; for srv just the last two, and a repeated
    // pager-off line would break the equality.
    EXPECT_EQ(read_file(received), c.first_line + "show version\nshow clock\n");
    EXPECT_EQ(h.call("disconnect_session", {{"sessionId", session}}), Reply::success("null"));
  }
}

// Keyboard-interactive through the page: answered, or cancelled.
TEST_F(ConnectDeviceTest, KeyboardInteractiveThroughThePage) {
  VELMORA_NEED_PASSWORD_USER();
  // Plain password login is switched off, so the password can only travel as an answer to a
  // keyboard-interactive prompt.
  Sshd sshd(tmp.path(), {"UsePAM yes", "KbdInteractiveAuthentication yes", "PasswordAuthentication no"});
  start("[auth.lab]\nusername = \"" + std::string(k_password_user) + "\"\nsecret = { backend = \"prompt\" }\n\n" +
        device_block("pam", sshd.port()));
  const Json endpoint = {{"host", "127.0.0.1"}, {"port", sshd.port()}};
  struct Case {
    const char* command;
    Json args;
    std::string failure;  // empty: connected
  };
  const Case cases[] = {
      {"cancel_kbi", {{"args", endpoint}},
       std::string("authentication failed for user '") + k_password_user + "': interactive authentication was cancelled"},
      {"submit_kbi_answers", {{"args", {{"host", "127.0.0.1"}, {"port", sshd.port()}, {"answers", {k_password}}}}}, ""},
  };
  std::size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto pending = h.start("connect_device", Json{{"deviceId", "pam"}});
    // Only the first round meets an unknown host key; the trust given then still holds for the
    // second connect to the same port.
    if (round == 0) {
      ASSERT_EQ(events("host-key:confirm", 1).size(), 1u);
      EXPECT_EQ(h.call("verify_host_key", args(sshd.port(), {{"trust", true}})), Reply::success("null"));
    }
    // Events pile up over both rounds, so the first expects one request in total and the second
    // two, with the newest at the back.
    const auto asked = events("auth:kbi:request", ++round);
    ASSERT_EQ(asked.size(), round);
    EXPECT_EQ(asked.back()["prompts"], (Json{{{"text", "Password: "}, {"echo", false}}}));
    EXPECT_EQ(h.call(c.command, c.args), Reply::success("null"));
    const auto reply = finish(pending);
    if (c.failure.empty()) {
      EXPECT_TRUE(reply.ok) << reply.text;
    } else {
      EXPECT_EQ(reply, Reply::rejection(c.failure));
    }
  }
}

// A device with forward_agent: the remote `ssh-add -l` lists the key of the
// local agent the test started.
TEST_F(ConnectDeviceTest, AgentForwardingReachesTheLocalAgent) {
  Sshd sshd(tmp.path(), {"AllowAgentForwarding yes"});
  sshd.authorize(key);
  const auto socket = tmp.path() / "agent.sock";
  velmora::testing::Process agent({"ssh-agent", "-D", "-a", socket.string()});
  // The agent needs a moment to open its socket, and ssh-add would fail if it ran before that.
  ASSERT_TRUE(pump_until([&] { return unix_socket_accepts(socket.string()); }));
  // Set before ssh-add, which finds its agent through this variable, and before the connects that
  // are to forward it.
  env_.set("SSH_AUTH_SOCK", socket.string());
  ASSERT_EQ(velmora::testing::run_program({"ssh-add", key.string()}).exit_code, 0);
  start(auth_block() + device_block("fwd", sshd.port(), "linux", "forward_agent = true") +
        device_block("plain", sshd.port()));
  const auto fingerprint = key_fingerprint(key.string() + ".pub");
  struct Case {
    const char* id;
    bool lists_key;
  };
  for (const Case c : {Case{"fwd", true}, Case{"plain", false}}) {
    SCOPED_TRACE(c.id);
    const auto session = connect_trusting(c.id);
    ASSERT_FALSE(session.empty());
    // The semicolon lets the echo run even when ssh-add fails, as it may on the device without
    // forwarding. The sum keeps an echoed command line from passing for the marker.
    EXPECT_EQ(send(session, "ssh-add -l; echo agent-check-$((1+1))\n"), Reply::success("null"));
    ASSERT_TRUE(output_contains(session, "agent-check-2")) << output(session);
    // The marker is printed after ssh-add has ended, so a fingerprint missing by now is really
    // absent and not just late.
    EXPECT_EQ(output(session).find(fingerprint) != std::string::npos, c.lists_key) << output(session);
    EXPECT_EQ(h.call("disconnect_session", {{"sessionId", session}}), Reply::success("null"));
  }
}

}  // namespace
}  // namespace velmora::commands

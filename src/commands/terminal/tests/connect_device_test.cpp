// connect_device through the command bridge the page uses, against real sshd
// servers on loopback: the questions on the way, the session's output as
// events, the vendor's pager-off line, agent forwarding, and the failures
// that leave nothing open.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connect_fixture.hpp"
#include "sshd_fixture.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/testing/testing.hpp"

// The C library's allocator under its own names: the sanitizer build serves
// `malloc` from the sanitizer's allocator, which keeps freed memory its own
// way, while the program as shipped uses this one.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void __libc_free(void* block);

namespace velmora::commands {
namespace {

using namespace velmora::ssh::testing;
using testing::install_connect_states;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Memory the allocator holds freed but still in use by the process: small
// blocks, written to, freed below one that stays, so that only a trim gives
// their pages back to the system.
class HeldFreedMemory {
 public:
  static constexpr std::size_t k_block = 4000;
  explicit HeldFreedMemory(std::size_t bytes) {
    std::vector<void*> blocks(bytes / k_block);
    for (auto& block : blocks) {
      block = __libc_malloc(k_block);
      std::memset(block, 1, k_block);
    }
    pin_ = __libc_malloc(k_block);
    for (void* block : blocks) __libc_free(block);
  }
  ~HeldFreedMemory() { __libc_free(pin_); }
  HeldFreedMemory(const HeldFreedMemory&) = delete;
  HeldFreedMemory& operator=(const HeldFreedMemory&) = delete;

 private:
  void* pin_ = nullptr;
};

std::string device_block(const std::string& id, std::uint16_t port, const std::string& vendor = "linux",
                         const std::string& extra = "") {
  return "[[device]]\nid = \"" + id + "\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) + "\nvendor = \"" +
         vendor + "\"\nauth = \"lab\"\n" + extra + "\n";
}

class ConnectDeviceTest : public ::testing::Test {
 protected:
  ConnectDeviceTest() { key = make_key(tmp.path(), "id", "ed25519"); }

  ~ConnectDeviceTest() override {
    // Sessions end while the harness that runs their tasks is still there.
    if (!state) return;
    std::vector<std::string> open;
    runtime::block_on(h.states().get<TerminalsState>()->registry->visit(
        session::TerminalKind::ssh, [&](const std::string& id, const session::TerminalEntry&) { open.push_back(id); }));
    for (const auto& id : open) h.call("disconnect_session", {{"sessionId", id}});
  }

  void start(const std::string& inventory_text) {
    std::ofstream(inventory_path, std::ios::trunc) << inventory_text;
    state = install_connect_states(h, inventory_path);
  }

  std::string auth_block() const {
    return "# the lab's key\n[auth.lab]\nusername = \"" + current_user() +
           "\"\nsecret = { backend = \"ssh_key\", path = \"" + key.string() + "\" }\n\n";
  }

  template <class Done>
  bool pump_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (int i = 0; i < 200000 && !done() && std::chrono::steady_clock::now() < deadline; ++i) {
      h.runtime().restart();
      h.runtime().run_one_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  Reply finish(const std::shared_ptr<bridge::testing::PendingReply>& pending) {
    pump_until([&] { return pending->ready(); });
    return pending->get().value_or(Reply::rejection("no reply within the test's limit"));
  }

  // Every event of that name so far, waiting (bounded) until there are `n`.
  std::vector<Json> events(const std::string& name, std::size_t n) {
    std::vector<Json> found;
    pump_until([&] {
      found = events_now(name);
      return found.size() >= n;
    });
    return found;
  }

  std::vector<Json> events_now(const std::string& name) const {
    std::vector<Json> found;
    for (const auto& e : h.events()) {
      if (e.name == name) found.push_back(Json::parse(e.payload_json));
    }
    return found;
  }

  // Everything the session's output events carried so far, decoded.
  std::string output(const std::string& id) const {
    std::string out;
    for (const auto& payload : events_now("pty:" + id + ":output")) {
      out += core::base64_decode_unpadded(payload["data_b64"].get<std::string>()).value_or("<bad base64>");
    }
    return out;
  }

  bool output_shows(const std::string& id, const std::string& text) {
    return pump_until([&] { return output(id).find(text) != std::string::npos; });
  }

  Reply type(const std::string& id, const std::string& text) {
    return h.call("send_input", {{"sessionId", id}, {"dataB64", core::base64_encode_unpadded(text)}});
  }

  static Json endpoint_args(std::uint16_t port, Json more) {
    more["host"] = "127.0.0.1";
    more["port"] = port;
    return Json{{"args", std::move(more)}};
  }

  // connect_device with trust given to every host key it is asked about;
  // the ports asked about, in order, go to `asked_ports`.
  std::string connect_trusting(const std::string& id, std::vector<std::uint16_t>* asked_ports = nullptr) {
    const auto before = events_now("host-key:confirm").size();
    auto pending = h.start("connect_device", Json{{"deviceId", id}});
    std::size_t answered = before;
    pump_until([&] {
      const auto asked = events_now("host-key:confirm");
      while (answered < asked.size()) {
        const auto port = asked[answered++]["port"].get<std::uint16_t>();
        if (asked_ports != nullptr) asked_ports->push_back(port);
        EXPECT_EQ(h.call("verify_host_key", endpoint_args(port, {{"trust", true}})), Reply::success("null"));
      }
      return pending->ready();
    });
    const auto reply = pending->get().value_or(Reply::rejection("no reply within the test's limit"));
    EXPECT_TRUE(reply.ok) << reply.text;
    return reply.ok ? Json::parse(reply.text).get<std::string>() : std::string();
  }

  Json listed() {
    const auto reply = h.call("list_open_sessions", Json::object());
    EXPECT_TRUE(reply.ok) << reply.text;
    return reply.ok ? Json::parse(reply.text) : Json::array();
  }

  TempDir tmp;
  fs::path inventory_path = tmp.path() / "inventory.toml";
  fs::path key;
  bridge::testing::Harness h;
  std::shared_ptr<connect::ConnectState> state;
};

// A direct device: the host-key question reaches the page, its answer lets
// the session open, and the session answers every terminal command.
TEST_F(ConnectDeviceTest, DirectDeviceSessionThroughThePage) {
  Sshd sshd(tmp.path());
  sshd.authorize(key);
  start(auth_block() + device_block("router", sshd.port()));

  auto pending = h.start("connect_device", Json{{"deviceId", "router"}});
  const auto asked = events("host-key:confirm", 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (Json{{"host", "127.0.0.1"},
                            {"port", sshd.port()},
                            {"fingerprint", key_fingerprint(tmp.path() / "host_ed25519.pub")},
                            {"algorithm", "ssh-ed25519"},
                            {"previous_fingerprint", nullptr},
                            {"device_id", "router"}}));
  EXPECT_EQ(h.call("verify_host_key", endpoint_args(sshd.port(), {{"trust", true}})), Reply::success("null"));
  const auto reply = finish(pending);
  ASSERT_TRUE(reply.ok) << reply.text;
  const auto id = Json::parse(reply.text).get<std::string>();
  ASSERT_TRUE(core::is_uuid(id)) << id;

  ASSERT_EQ(type(id, "echo velmora-$((6*7))\n"), Reply::success("null"));
  EXPECT_TRUE(output_shows(id, "velmora-42")) << output(id);
  for (const auto& payload : events_now("pty:" + id + ":output")) {
    EXPECT_EQ(payload["session_id"], id);
    EXPECT_EQ(payload["data_b64"].get<std::string>().find('='), std::string::npos) << "unpadded";
  }

  ASSERT_EQ(h.call("resize_pty", {{"sessionId", id}, {"cols", 132}, {"rows", 43}}), Reply::success("null"));
  ASSERT_EQ(type(id, "stty size\n"), Reply::success("null"));
  EXPECT_TRUE(output_shows(id, "43 132")) << output(id);

  const auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["session_id"], id);
  EXPECT_EQ(list[0]["port"], sshd.port());
  EXPECT_EQ(list[0]["username"], current_user());
  const auto found = h.states().get<TerminalsState>()->registry->try_find(id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->device_id, "router");
  EXPECT_EQ(found->display_name, "router");

  ASSERT_GT(found->session->scrollback()->len(), 0u);
  EXPECT_EQ(h.call("clear_scrollback", {{"sessionId", id}}), Reply::success("null"));
  EXPECT_EQ(found->session->scrollback()->len(), 0u);

  EXPECT_EQ(h.call("disconnect_session", {{"sessionId", id}}), Reply::success("null"));
  EXPECT_EQ(listed(), Json::array());
  EXPECT_TRUE(events_now("pty:" + id + ":closed").empty()) << "a user's disconnect is not announced";

  // The key is pinned now: no question, and the remote shell's end is announced.
  const auto again = connect_trusting("router");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(events_now("host-key:confirm").size(), 1u);
  ASSERT_EQ(type(again, "exit\n"), Reply::success("null"));
  const auto closed = events("pty:" + again + ":closed", 1);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["reason"], "remote closed the channel");
}

// A device behind two jump hosts: each hop's question is asked and answered
// in turn, farthest first, then the device's, and the session works.
TEST_F(ConnectDeviceTest, DeviceBehindTwoJumpHosts) {
  TempDir d1, d2, d3;
  Sshd far(d1.path()), near(d2.path()), device(d3.path());
  for (auto* s : {&far, &near, &device}) s->authorize(key);
  start(auth_block() + device_block("far", far.port()) +
        device_block("near", near.port(), "linux", "jump_via = \"far\"") +
        device_block("router", device.port(), "linux", "jump_via = \"near\""));

  std::vector<std::uint16_t> asked;
  const auto id = connect_trusting("router", &asked);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(asked, (std::vector<std::uint16_t>{far.port(), near.port(), device.port()}));
  ASSERT_EQ(type(id, "echo hops-$((1+2))\n"), Reply::success("null"));
  EXPECT_TRUE(output_shows(id, "hops-3")) << output(id);
  const auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["port"], device.port());
}

// A scripted device prompt as the server's forced command: the vendor's
// pager-off line arrives once, after the first prompt; a vendor without one
// sends nothing.
TEST_F(ConnectDeviceTest, PagerOffLineOncePerLogin) {
  const auto received = tmp.path() / "received.log";
  const auto script = tmp.path() / "device.sh";
  std::ofstream(script) << "#!/bin/sh\nstty -echo\nprintf 'router#'\nwhile IFS= read -r line; do\n"
                           "  printf '%s\\n' \"$line\" >> '"
                        << received.string() << "'\n  printf 'router#'\ndone\n";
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
    fs::remove(received);
    const auto session = connect_trusting(c.id);
    ASSERT_FALSE(session.empty());
    ASSERT_TRUE(output_shows(session, "router#"));
    if (!c.first_line.empty()) {
      ASSERT_TRUE(pump_until([&] { return read_file(received) == c.first_line; })) << read_file(received);
    }
    // Two more prompts come back; the line is not sent again.
    EXPECT_EQ(type(session, "show version\n"), Reply::success("null"));
    EXPECT_EQ(type(session, "show clock\n"), Reply::success("null"));
    EXPECT_TRUE(pump_until([&] { return read_file(received).find("show clock\n") != std::string::npos; }));
    EXPECT_EQ(read_file(received), c.first_line + "show version\nshow clock\n");
    EXPECT_EQ(h.call("disconnect_session", {{"sessionId", session}}), Reply::success("null"));
  }
}

// Keyboard-interactive through the page: answered, then cancelled.
TEST_F(ConnectDeviceTest, KeyboardInteractiveThroughThePage) {
  VELMORA_NEED_PASSWORD_USER();
  Sshd sshd(tmp.path(), {"UsePAM yes", "KbdInteractiveAuthentication yes", "PasswordAuthentication no"});
  start("[auth.lab]\nusername = \"" + std::string(k_password_user) + "\"\nsecret = { backend = \"prompt\" }\n\n" +
        device_block("pam", sshd.port()));
  struct Case {
    const char* command;
    Json args;
    std::string failure;  // empty: connected
  };
  // Answered first: the host key is pinned only once a login succeeds.
  const Case cases[] = {
      {"submit_kbi_answers", endpoint_args(sshd.port(), {{"answers", {k_password}}}), ""},
      {"cancel_kbi", endpoint_args(sshd.port(), Json::object()),
       std::string("authentication failed for user '") + k_password_user +
           "': interactive authentication was cancelled"},
  };
  std::size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto pending = h.start("connect_device", Json{{"deviceId", "pam"}});
    if (round == 0) {
      ASSERT_EQ(events("host-key:confirm", 1).size(), 1u);
      EXPECT_EQ(h.call("verify_host_key", endpoint_args(sshd.port(), {{"trust", true}})), Reply::success("null"));
    }
    const auto asked = events("auth:kbi:request", ++round);
    ASSERT_EQ(asked.size(), round);
    EXPECT_EQ(asked.back()["username"], k_password_user);
    EXPECT_EQ(asked.back()["prompts"], (Json{{{"text", "Password: "}, {"echo", false}}}));
    EXPECT_EQ(h.call(c.command, c.args), Reply::success("null"));
    const auto reply = finish(pending);
    if (c.failure.empty()) {
      ASSERT_TRUE(reply.ok) << reply.text;
      const auto id = Json::parse(reply.text).get<std::string>();
      ASSERT_EQ(type(id, "echo who=$(id -un)\n"), Reply::success("null"));
      EXPECT_TRUE(output_shows(id, std::string("who=") + k_password_user)) << output(id);
      EXPECT_EQ(h.call("disconnect_session", {{"sessionId", id}}), Reply::success("null"));
    } else {
      EXPECT_EQ(reply, Reply::rejection(c.failure));
      EXPECT_EQ(listed(), Json::array());
    }
  }
}

// A login left waiting at its keyboard-interactive question holds nobody
// else: a session opened beside it connects and answers meanwhile.
TEST_F(ConnectDeviceTest, AnUnansweredKeyboardInteractiveLoginDelaysNoOtherSession) {
  VELMORA_NEED_PASSWORD_USER();
  Sshd sshd(tmp.path(), {"UsePAM yes", "KbdInteractiveAuthentication yes", "PasswordAuthentication no"});
  sshd.authorize(key);
  start(auth_block() + "[auth.pam]\nusername = \"" + std::string(k_password_user) +
        "\"\nsecret = { backend = \"prompt\" }\n\n" + device_block("fast", sshd.port()) +
        "[[device]]\nid = \"slow\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(sshd.port()) +
        "\nvendor = \"linux\"\nauth = \"pam\"\n");
  auto slow = h.start("connect_device", Json{{"deviceId", "slow"}});
  ASSERT_EQ(events("host-key:confirm", 1).size(), 1u);
  EXPECT_EQ(h.call("verify_host_key", endpoint_args(sshd.port(), {{"trust", true}})), Reply::success("null"));
  ASSERT_EQ(events("auth:kbi:request", 1).size(), 1u);

  const auto fast = connect_trusting("fast");
  ASSERT_FALSE(fast.empty());
  ASSERT_EQ(type(fast, "echo fast=$((40+2))\n"), Reply::success("null"));
  EXPECT_TRUE(output_shows(fast, "fast=42")) << output(fast);
  EXPECT_FALSE(slow->ready()) << "the keyboard-interactive login ended before it was answered";

  EXPECT_EQ(h.call("cancel_kbi", endpoint_args(sshd.port(), Json::object())), Reply::success("null"));
  EXPECT_FALSE(finish(slow).ok);
  EXPECT_EQ(h.call("disconnect_session", {{"sessionId", fast}}), Reply::success("null"));
}

// First connections opened together to a host whose key is not yet trusted
// wait for one answer about that key: none of them is dropped unanswered.
TEST_F(ConnectDeviceTest, ParallelFirstConnectionsShareTheHostKeyAnswer) {
  Sshd sshd(tmp.path());
  sshd.authorize(key);
  start(auth_block() + device_block("router", sshd.port()));
  std::vector<std::shared_ptr<bridge::testing::PendingReply>> pending;
  for (int i = 0; i < 8; ++i) pending.push_back(h.start("connect_device", Json{{"deviceId", "router"}}));
  std::size_t answered = 0;
  pump_until([&] {
    const auto asked = events_now("host-key:confirm");
    for (; answered < asked.size(); ++answered) {
      EXPECT_EQ(asked[answered]["port"], sshd.port());
      h.call("verify_host_key", endpoint_args(sshd.port(), {{"trust", true}}));
    }
    return std::all_of(pending.begin(), pending.end(), [](const auto& p) { return p->ready(); });
  });
  for (auto& p : pending) {
    const auto reply = finish(p);
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(h.call("disconnect_session", {{"sessionId", Json::parse(reply.text)}}), Reply::success("null"));
  }
}

// Freed memory goes back to the system when a session that held much output
// ends, and not after every small one: 64 MiB the allocator holds freed
// leave the process's resident memory with the flooded session only.
TEST_F(ConnectDeviceTest, EndingASessionWithMuchOutputGivesFreedMemoryBack) {
  Sshd sshd(tmp.path());
  sshd.authorize(key);
  start(auth_block() + device_block("router", sshd.port()));
  struct Case {
    const char* command;
    const char* last_words;
    std::uint64_t returns;
  } const cases[] = {
      {"echo small-$((6*7))\n", "small-42", 0},
      {"head -c 3000000 /dev/zero | tr '\\0' x; echo; echo flood-$((6*7))\n", "flood-42", 1},
  };
  constexpr std::uint64_t held = std::uint64_t{64} << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_words);
    const auto session = connect_trusting("router");
    ASSERT_FALSE(session.empty());
    ASSERT_EQ(type(session, c.command), Reply::success("null"));
    ASSERT_TRUE(output_shows(session, c.last_words));
    const HeldFreedMemory freed(held);
    const auto before = freed_memory_returns();
    const auto resident_before = resident_bytes();
    EXPECT_EQ(h.call("disconnect_session", {{"sessionId", session}}), Reply::success("null"));
    const auto resident_after = resident_bytes();
    EXPECT_EQ(freed_memory_returns() - before, c.returns);
    const bool given_back = resident_after + held / 2 < resident_before;
    EXPECT_EQ(given_back, c.returns == 1)
        << "resident " << resident_before << " bytes before, " << resident_after << " after";
  }
}

// A device with forward_agent: the remote `ssh-add -l` lists the key of the
// local agent the test started; without it the remote side has no agent.
TEST_F(ConnectDeviceTest, AgentForwardingReachesTheLocalAgent) {
  Sshd sshd(tmp.path(), {"AllowAgentForwarding yes"});
  sshd.authorize(key);
  const auto socket = tmp.path() / "agent.sock";
  velmora::testing::Process agent({"ssh-agent", "-D", "-a", socket.string()});
  ASSERT_TRUE(velmora::testing::eventually([&] { return unix_socket_accepts(socket.string()); }));
  velmora::testing::EnvGuard env;
  env.set("SSH_AUTH_SOCK", socket.string());
  const auto added = velmora::testing::run_program({"ssh-add", key.string()});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  start(auth_block() + device_block("fwd", sshd.port(), "linux", "forward_agent = true") +
        device_block("plain", sshd.port()));
  const auto fingerprint = key_fingerprint(key.string() + ".pub");
  ASSERT_FALSE(fingerprint.empty());
  struct Case {
    const char* id;
    bool lists_key;
  };
  for (const Case c : {Case{"fwd", true}, Case{"plain", false}}) {
    SCOPED_TRACE(c.id);
    const auto session = connect_trusting(c.id);
    ASSERT_FALSE(session.empty());
    ASSERT_EQ(type(session, "ssh-add -l; echo agent-check-$((1+1))\n"), Reply::success("null"));
    ASSERT_TRUE(output_shows(session, "agent-check-2")) << output(session);
    EXPECT_EQ(output(session).find(fingerprint) != std::string::npos, c.lists_key) << output(session);
    EXPECT_EQ(h.call("disconnect_session", {{"sessionId", session}}), Reply::success("null"));
  }
}

// A server that offers only CBC ciphers: deny ends with its text, allow
// connects, and remember also writes the key into the device's own table and
// nothing else in the file.
TEST_F(ConnectDeviceTest, WeakCryptoConsentThroughThePage) {
  Sshd sshd(tmp.path(), {"Ciphers aes128-cbc,aes256-cbc"});
  sshd.authorize(key);
  const std::string text = auth_block() + device_block("old", sshd.port(), "linux", "# keep this comment") +
                           "# trailer\n";
  start(text);
  ASSERT_TRUE(h.states()
                  .get<connect::ConnectState>()
                  ->known_hosts
                  ->pin_new_host_key("127.0.0.1", sshd.port(),
                                     *ssh::parse_pinned_fingerprint(key_fingerprint(tmp.path() / "host_ed25519.pub")),
                                     "ssh-ed25519")
                  .has_value());
  const auto port = std::to_string(sshd.port());
  struct Case {
    const char* name;
    Json verdict;
    std::string failure;  // empty: connected
    bool written;
  };
  const Case cases[] = {
      {"deny", {{"accept", false}, {"remember", true}}, "user declined to allow weak crypto for 127.0.0.1:" + port, false},
      {"allow once", {{"accept", true}, {"remember", false}}, "", false},
      {"allow and remember", {{"accept", true}, {"remember", true}}, "", true},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pending = h.start("connect_device", Json{{"deviceId", "old"}});
    const auto prompts = events("weak-crypto:confirm", ++asked);
    ASSERT_EQ(prompts.size(), asked);
    EXPECT_EQ(prompts.back()["device_id"], "old");
    EXPECT_EQ(h.call("weak_crypto_decision", endpoint_args(sshd.port(), c.verdict)), Reply::success("null"));
    const auto reply = finish(pending);
    if (c.failure.empty()) {
      ASSERT_TRUE(reply.ok) << reply.text;
      const auto id = Json::parse(reply.text).get<std::string>();
      ASSERT_EQ(type(id, "echo legacy-$((3*3))\n"), Reply::success("null"));
      EXPECT_TRUE(output_shows(id, "legacy-9")) << output(id);
      EXPECT_EQ(h.call("disconnect_session", {{"sessionId", id}}), Reply::success("null"));
    } else {
      EXPECT_EQ(reply, Reply::rejection(c.failure));
    }
    EXPECT_EQ(listed(), Json::array());
    std::string expected = text;
    if (c.written) expected.replace(expected.find("# keep"), 0, "allow_weak_crypto = true\n");
    EXPECT_EQ(read_file(inventory_path), expected);
  }
  // Remembered: the next connect uses the legacy set without asking.
  const auto id = connect_trusting("old");
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(events_now("weak-crypto:confirm").size(), asked);
}

// Requests that name nothing connectable, or an endpoint that cannot be
// reached, are answered with their texts and leave nothing open.
TEST_F(ConnectDeviceTest, FailuresLeaveNothingOpen) {
  const auto closed_port = free_port();
  start(auth_block() + device_block("a", closed_port) + device_block("via", 22, "linux", "jump_via = \"a\""));
  const auto port = std::to_string(closed_port);
  struct Case {
    const char* id;
    std::string failure_start;
  };
  const Case cases[] = {
      {"nope", "device 'nope' not found"},
      {"A", "device 'A' not found"},
      {"a", "network error connecting to 127.0.0.1:" + port + ": "},
      {"via", "via jump host a (127.0.0.1:" + port + "): network error connecting to 127.0.0.1:" + port + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto reply = h.call("connect_device", Json{{"deviceId", c.id}}, std::chrono::seconds(40));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.text.starts_with(c.failure_start)) << reply.text;
    EXPECT_EQ(listed(), Json::array());
  }
  EXPECT_TRUE(h.events().empty());
}

// An inventory file whose jump hosts loop is refused when loaded; connect
// answers with the stored text and attempts nothing.
TEST_F(ConnectDeviceTest, JumpLoopInTheInventory) {
  start(auth_block() + device_block("a", 22, "linux", "jump_via = \"b\"") +
        device_block("b", 22, "linux", "jump_via = \"a\""));
  const auto inventory = h.states().get<InventoryStore>();
  const auto* stored = std::get_if<std::string>(&inventory->state);
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored->find("jump-host cycle"), std::string::npos) << *stored;
  EXPECT_EQ(h.call("connect_device", Json{{"deviceId", "a"}}), Reply::rejection(*stored));
  EXPECT_EQ(listed(), Json::array());
  EXPECT_TRUE(h.events().empty());
}

// A session's commands refuse a Base64 text that is not unpadded Base64 and
// ids that name no session, and the session stays usable.
TEST_F(ConnectDeviceTest, BadInputToAnOpenSession) {
  Sshd sshd(tmp.path());
  sshd.authorize(key);
  start(auth_block() + device_block("router", sshd.port()));
  const auto id = connect_trusting("router");
  ASSERT_FALSE(id.empty());
  const std::string other = core::new_uuid_v4();
  struct Case {
    const char* command;
    Json args;
    Reply reply;
  };
  const Case cases[] = {
      {"send_input", {{"sessionId", id}, {"dataB64", "aGk="}}, Reply::rejection("invalid base64 input: Invalid padding")},
      {"send_input",
       {{"sessionId", id}, {"dataB64", "a b"}},
       Reply::rejection("invalid base64 input: Invalid symbol 32, offset 1.")},
      {"send_input", {{"sessionId", other}, {"dataB64", "YQ"}}, Reply::rejection("session " + other + " not found")},
      {"resize_pty",
       {{"sessionId", other}, {"cols", 80}, {"rows", 24}},
       Reply::rejection("session " + other + " not found")},
      {"clear_scrollback", {{"sessionId", other}}, Reply::rejection("session " + other + " not found")},
      {"disconnect_session", {{"sessionId", other}}, Reply::rejection("session " + other + " not found")},
      {"disconnect_session", {{"sessionId", id.substr(1)}}, Reply::rejection("session " + id.substr(1) + " not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(h.call(c.command, c.args), c.reply);
  }
  ASSERT_EQ(listed().size(), 1u);
  ASSERT_EQ(type(id, "echo still-$((2+2))\n"), Reply::success("null"));
  EXPECT_TRUE(output_shows(id, "still-4")) << output(id);
}

}  // namespace
}  // namespace velmora::commands

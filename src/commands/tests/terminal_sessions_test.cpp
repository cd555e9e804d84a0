// The terminal session commands through the bridge against SSH sessions on a
// real sshd: input echoes as output events, resizes reach the pseudo-terminal,
// and the session's end is announced unless the user disconnected it.

#include <gtest/gtest.h>

#include "local_sessions_fixture.hpp"
#include <nlohmann/json.hpp>

#include "session_fixture.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/app_state.hpp"
#include "velmora/commands/terminal_commands.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/core/rfc3339.hpp"
#include "velmora/core/uuid.hpp"

namespace velmora::commands {
namespace {

using namespace velmora::ssh::testing;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;

class TerminalSessionsTest : public ::testing::Test {
 protected:
  TerminalSessionsTest() {
    h.states().manage(state);
    register_terminal_commands(h.registry());
  }

  ~TerminalSessionsTest() override {
    // The forwarders end with their sessions, before the harness goes.
    commands::testing::end_forwarders(*state->terminals);
  }

  // A shell session on a new connection, registered as the connect flow does.
  std::string open_shell() {
    auto connection = server.connect();
    if (!connection) return {};
    auto work = [this, connection]() -> boost::asio::awaitable<std::string> {
      auto opened = co_await ssh::SshSession::open(*connection, "xterm-256color", 80, 24,
                                                   inventory::DeviceVendor(inventory::DeviceVendor::Kind::linux));
      EXPECT_TRUE(opened.has_value()) << (opened ? "" : ssh::display(opened.error()));
      if (!opened) co_return std::string();
      auto id = co_await register_ssh_session(h.app().handle(), *state->terminals, "lab-r1", *opened, connection);
      co_return id;
    };
    return run_on(test_runtime(), work()).value_or("");
  }

  Reply type(const std::string& id, const std::string& text) {
    return h.call("send_input", {{"sessionId", id}, {"dataB64", core::base64_encode_unpadded(text)}});
  }

  // Everything the output events of `id` carried, decoded, and whether the
  // closed event came (with its reason).
  struct Seen {
    std::string output;
    std::optional<std::string> closed;
  };
  Seen seen(const std::string& id) {
    Seen out;
    for (const auto& e : h.events()) {
      if (e.name == "pty:" + id + ":output") {
        const auto payload = Json::parse(e.payload_json);
        EXPECT_EQ(payload["session_id"], id);
        const std::string b64 = payload["data_b64"];
        EXPECT_EQ(b64.find('='), std::string::npos);
        out.output += core::base64_decode_unpadded(b64).value_or("<bad base64>");
      } else if (e.name == "pty:" + id + ":closed") {
        out.closed = Json::parse(e.payload_json)["reason"];
      }
    }
    return out;
  }

  bool output_shows(const std::string& id, const std::string& text) {
    return eventually([&] { return seen(id).output.find(text) != std::string::npos; });
  }

  KeyedSshd server;
  bridge::testing::Harness h;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(nullptr);
};

TEST_F(TerminalSessionsTest, InputResizeListClearAndDisconnect) {
  const auto id = open_shell();
  ASSERT_TRUE(core::is_uuid(id)) << id;

  ASSERT_EQ(type(id, "echo \"sum=$((40+2))\"\n"), Reply::success("null"));
  EXPECT_TRUE(output_shows(id, "sum=42")) << seen(id).output;

  ASSERT_EQ(h.call("resize_pty", {{"sessionId", id}, {"cols", 132}, {"rows", 43}}), Reply::success("null"));
  ASSERT_EQ(type(id, "stty size\n"), Reply::success("null"));
  EXPECT_TRUE(output_shows(id, "43 132")) << seen(id).output;

  const Reply listed = h.call("list_open_sessions", Json::object());
  ASSERT_TRUE(listed.ok) << listed.text;
  const auto list = Json::parse(listed.text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["session_id"], id);
  EXPECT_EQ(list[0]["host"], "127.0.0.1");
  EXPECT_EQ(list[0]["port"], server.sshd().port());
  EXPECT_EQ(list[0]["username"], current_user());
  EXPECT_TRUE(core::parse_rfc3339(list[0]["opened_at"].get<std::string>()).has_value()) << list[0];
  EXPECT_EQ(list[0].size(), 5u);

  // Only this test holds the session besides the registry, so disconnecting closes it.
  auto session = state->terminals->try_find(id).value().session;
  const auto before_clear = session->scrollback()->len();
  ASSERT_GT(before_clear, 0u);
  EXPECT_EQ(h.call("clear_scrollback", {{"sessionId", id}}), Reply::success("null"));
  // The shell's next prompt may land after the clear; nothing before it stays.
  const auto kept = session->scrollback()->snapshot();
  const std::string kept_text(kept.begin(), kept.end());
  EXPECT_LT(kept.size(), before_clear);
  EXPECT_EQ(kept_text.find("sum=42"), std::string::npos) << kept_text;
  EXPECT_EQ(kept_text.find("43 132"), std::string::npos) << kept_text;
  session.reset();

  EXPECT_EQ(h.call("disconnect_session", {{"sessionId", id}}), Reply::success("null"));
  EXPECT_EQ(h.call("list_open_sessions", Json::object()), Reply::success("[]"));
  EXPECT_EQ(type(id, "x"), Reply::rejection("session " + id + " not found"));
  EXPECT_EQ(h.call("disconnect_session", {{"sessionId", id}}), Reply::rejection("session " + id + " not found"));
  EXPECT_FALSE(seen(id).closed.has_value()) << "a user's disconnect is not announced";
}

TEST_F(TerminalSessionsTest, TheRemoteShellEndingIsAnnouncedAndTheSessionStaysRegistered) {
  const auto first = open_shell();
  const auto second = open_shell();
  ASSERT_TRUE(core::is_uuid(first) && core::is_uuid(second));
  ASSERT_NE(first, second);

  ASSERT_EQ(type(first, "echo last-words; exit\n"), Reply::success("null"));
  ASSERT_TRUE(eventually([&] { return seen(first).closed.has_value(); }));
  const auto ended = seen(first);
  EXPECT_EQ(ended.closed, "remote closed the channel");
  EXPECT_NE(ended.output.find("last-words"), std::string::npos) << "the output comes before the close";

  // Until the user disconnects it the session stays registered for its tab,
  // but it is no longer listed as open.
  const auto list = Json::parse(h.call("list_open_sessions", Json::object()).text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["session_id"], second);
  EXPECT_FALSE(seen(second).closed.has_value());
  EXPECT_EQ(h.call("disconnect_session", {{"sessionId", first}}), Reply::success("null"));
  EXPECT_EQ(h.call("disconnect_session", {{"sessionId", second}}), Reply::success("null"));
}

}  // namespace
}  // namespace velmora::commands

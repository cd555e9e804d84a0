// The terminal session commands through the bridge against SSH sessions on a
// real sshd: input echoes as output events, resizes reach the pseudo-terminal,
// and the session's end is announced unless the user disconnected it.

#include <signal.h>

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "local_sessions_fixture.hpp"
#include <nlohmann/json.hpp>

#include "session_fixture.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/core/rfc3339.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/session/output_pace.hpp"
#include "velmora/session/page_marks.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

using namespace velmora::ssh::testing;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;
using namespace std::chrono_literals;
using velmora::testing::eventually;

class TerminalSessionsTest : public ::testing::Test {
 protected:
  TerminalSessionsTest() {
    h.states().manage(terminals);
    register_terminal_commands(h.registry());
  }

  ~TerminalSessionsTest() override {
    // The forwarders end with their sessions, before the harness goes.
    commands::testing::end_forwarders(*terminals->registry);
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
      auto id = co_await register_ssh_session(h.app().handle(), *terminals->registry, "lab-r1", *opened, connection);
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
  // A page that draws nothing is waited for, unless a test says otherwise.
  velmora::testing::EnvGuard env{{"VELMORA_PAGE_STALLED_MS", "3600000"}};
  bridge::testing::Harness h;
  std::shared_ptr<TerminalsState> terminals = std::make_shared<TerminalsState>();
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
  auto session = terminals->registry->try_find(id).value().session;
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

// What a page has received of one session's output, as a backend listener
// sees the events the pages get.
class PageView {
 public:
  // The listener is added last: the forwarder may call it at once, on its
  // own thread, and it uses every other member.
  PageView(bridge::Events& events, const std::string& id) : events_(events) {
    listener_ = events.listen("pty:" + id + ":output", [this](std::string_view payload) {
      const auto data = Json::parse(payload);
      std::lock_guard lock(mutex_);
      output_ += core::base64_decode_unpadded(data["data_b64"].get<std::string>()).value_or("<bad base64>");
      end_ = data["end"].get<std::uint64_t>();
    });
  }
  ~PageView() { events_.unlisten(listener_); }

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return output_.size();
  }
  std::uint64_t end() const {
    std::lock_guard lock(mutex_);
    return end_;
  }

 private:
  bridge::Events& events_;
  mutable std::mutex mutex_;
  std::string output_;
  std::uint64_t end_ = 0;
  bridge::Events::ListenerId listener_{};
};

// A flood that a page drawing nothing holds back: the device waits in a
// write, and the program has read little more than the page's allowance.
struct Flood {
  velmora::testing::TempDir dir;
  std::filesystem::path pid_file = dir / "pid";
  static constexpr int k_last = 1'000'000;  // far more than the channel's window and the server's buffers

  std::string command() const {
    return "sh -c 'echo $$ > " + pid_file.string() + "; exec seq 1 " + std::to_string(k_last) +
           "'; echo flood-$((1+1))\n";
  }
  static std::string expected() {
    std::string all;
    for (int i = 1; i <= k_last; ++i) all += std::to_string(i) + "\r\n";
    return all + "flood-2";
  }
};

TEST_F(TerminalSessionsTest, APageThatDrawsNothingHoldsAFloodAndGetsEveryByteInOrderOnceItDraws) {
  const auto id = open_shell();
  ASSERT_TRUE(core::is_uuid(id)) << id;
  PageView page(h.app().events(), id);
  auto draw = [&](std::uint64_t end) {
    return h.call("terminal_output_drawn", {{"sessionId", id}, {"pageId", "page-1"}, {"end", end}});
  };
  ASSERT_EQ(draw(0), Reply::success("null"));
  Flood flood;
  ASSERT_EQ(type(id, flood.command()), Reply::success("null"));
  // The page gets what it may draw, then nothing more while the device waits
  // in a write, held there by the session's pace: the program stopped
  // reading, so most of the flood is still unwritten.
  ASSERT_TRUE(eventually([&] { return page.size() >= session::k_page_drawn_behind; }, 60s))
      << "the page got less than it may draw: " << page.size();
  const auto held = velmora::testing::wait_held_in_write(flood.pid_file, [&] { return page.size(); }, 60s);
  ASSERT_TRUE(held.has_value()) << "the device never waited";
  EXPECT_LT(*held, 2 * session::k_page_drawn_behind) << "the page got far more than it could draw";
  const auto pace = terminals->registry->try_find(id).value().session->output_pace();
  ASSERT_NE(pace, nullptr);
  EXPECT_TRUE(pace->holding()) << "the session reads on";
  const auto written = velmora::testing::bytes_written_by(flood.pid_file);
  ASSERT_TRUE(written.has_value());
  // What the terminal and the session's queue hold besides is far less than
  // the flood.
  EXPECT_LT(*written, Flood::expected().size() / 2) << "the device wrote on, unheld";
  // Drawing again: the rest comes, whole and in order.
  EXPECT_TRUE(eventually(
      [&] {
        EXPECT_EQ(draw(page.end()), Reply::success("null"));
        return page.output().find("flood-2") != std::string::npos;
      },
      120s));
  const auto output = page.output();
  const auto first = output.find("1\r\n2\r\n3\r\n");
  ASSERT_NE(first, std::string::npos) << output.substr(0, 400);
  EXPECT_TRUE(output.compare(first, Flood::expected().size(), Flood::expected()) == 0) << "bytes lost or reordered";
  EXPECT_EQ(draw(1), Reply::success("null")) << "a count begun anew is taken";
  EXPECT_EQ(h.call("terminal_output_drawn", {{"sessionId", "nope"}, {"pageId", "page-1"}, {"end", 1}}),
            Reply::rejection("session nope not found"));
  EXPECT_EQ(h.call("terminal_output_drawn", {{"sessionId", id}, {"pageId", std::string(65, 'p')}, {"end", 1}}),
            Reply::rejection("a page id is 1 to 64 characters"));
}

TEST_F(TerminalSessionsTest, AnInterruptReachesTheDeviceWhileTheFloodIsHeldAndItsAnswerIsShown) {
  const auto id = open_shell();
  ASSERT_TRUE(core::is_uuid(id)) << id;
  PageView page(h.app().events(), id);
  auto draw = [&] { return h.call("terminal_output_drawn", {{"sessionId", id}, {"pageId", "p"}, {"end", page.end()}}); };
  ASSERT_EQ(draw(), Reply::success("null"));
  Flood flood;
  ASSERT_EQ(type(id, flood.command()), Reply::success("null"));
  ASSERT_TRUE(velmora::testing::wait_held_in_write(flood.pid_file, [&] { return page.size(); }, 60s).has_value());
  const auto pid = std::stoi(velmora::testing::read_file(flood.pid_file));
  ASSERT_EQ(type(id, "\x03"), Reply::success("null"));
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "the interrupt did not reach the device";
  ASSERT_EQ(type(id, "echo after-$((2+3))\n"), Reply::success("null"));
  EXPECT_TRUE(eventually(
      [&] {
        EXPECT_EQ(draw(), Reply::success("null"));
        return page.output().find("after-5") != std::string::npos;
      },
      120s));
  EXPECT_EQ(page.output().find("flood-2"), std::string::npos) << "the interrupt ends the whole line";
}

TEST_F(TerminalSessionsTest, APageThatFallsSilentDoesNotHoldTheSession) {
  env.set("VELMORA_PAGE_STALLED_MS", "500");
  const auto id = open_shell();
  ASSERT_TRUE(core::is_uuid(id)) << id;
  PageView page(h.app().events(), id);
  ASSERT_EQ(h.call("terminal_output_drawn", {{"sessionId", id}, {"pageId", "closed-tab"}, {"end", 9007199254740991ULL}}),
            Reply::success("null"));
  Flood flood;
  ASSERT_EQ(type(id, flood.command()), Reply::success("null"));
  // Never drawn again, the page is given up on and the session reads on
  // (the agent and the logs read what it reads).
  EXPECT_TRUE(eventually([&] { return page.output().find("flood-2") != std::string::npos; }, 120s));
  auto session = terminals->registry->try_find(id).value().session;
  const auto kept = session->scrollback()->snapshot();
  EXPECT_NE(std::string(kept.begin(), kept.end()).find("1000000\r\nflood-2"), std::string::npos);
}

}  // namespace
}  // namespace velmora::commands

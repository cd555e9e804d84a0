/*
 * Checks how a command is sent to a terminal session and how its output is collected. Capture is
 * tested first on a bare broadcast channel, then the send step on single sessions, then the runner
 * that finds sessions by id in a registry. A capture ends on silence, a closed channel or the
 * overall timeout, and a command that never went out is reported as not_sent. The short 50 ms
 * argument is the quiet period, while 30 s is a limit these cases aren't meant to reach.
 */
#include "velmora/chat/command_runner.hpp"

#include <gtest/gtest.h>

#include "velmora/runtime/runtime.hpp"
#include "velmora/session/echo_session.hpp"
#include "velmora/session/session_output.hpp"
#include "velmora/session/terminal_registry.hpp"

namespace velmora::chat {
namespace {

using namespace std::chrono_literals;

session::OutputChunk chunk(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Each case queues its chunks before the capture starts, so the result depends on what is buffered
// and not on the timing of a sender.
TEST(CaptureOutputTest, EndsAndKeepsWhatArrived) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::size_t capacity;
    bool close;
    std::chrono::milliseconds timeout;
    std::string output;
    CaptureEnd end;
  };
  // A UTF-8 character split over two chunks has to be joined before decoding, while the byte ff
  // can never be valid and becomes U+FFFD. With a capacity of 2 and five chunks, a, b and c are
  // lost: the note says 3 and stands before "de". A zero timeout ends the capture before the
  // waiting "x" is read. The literal after \xbd is split because a following b would be read as
  // part of the hex escape.
  const Case cases[] = {
      {"nothing arrives", {}, 8, false, 30s, "", CaptureEnd::silence},
      {"output then quiet", {"show\r\n", "R1#"}, 8, false, 30s, "show\nR1#", CaptureEnd::silence},
      {"terminal controls are stripped",
       {"\x1b[?2004l\rok\r\n", "\x1b]0;lab\x07\x1b[?2004hR1#"},
       8,
       false,
       30s,
       "ok\nR1#",
       CaptureEnd::silence},
      {"session ends", {"bye"}, 8, true, 30s, "bye", CaptureEnd::closed},
      {"zero timeout", {"x"}, 8, false, 0ms, "", CaptureEnd::timeout},
      {"character split across chunks", {"caf\xc3", "\xa9"}, 8, true, 30s, "caf\xc3\xa9", CaptureEnd::closed},
      {"invalid bytes",
       {"a\xff", "b"},
       8,
       true,
       30s,
       "a\xef\xbf\xbd"
       "b",
       CaptureEnd::closed},
      {"receiver fell behind",
       {"a", "b", "c", "d", "e"},
       2,
       true,
       30s,
       "\n[velmora: output gap — 3 chunks dropped]\nde",
       CaptureEnd::closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = runtime::broadcast<session::OutputChunk>(c.capacity);
    for (const auto& text : c.chunks) tx.send(chunk(text));
    // Moving the sender into a local destroys it at the end of this block, which closes the
    // channel. Chunks already queued can still be received.
    if (c.close) {
      auto gone = std::move(tx);
    }
    auto captured = runtime::block_on(capture_output(rx, c.timeout, 50ms));
    EXPECT_EQ(captured.output, c.output);
    EXPECT_EQ(captured.end, c.end);
  }
}

// The id "nope" is not registered, so the error shows how far a command got: a refused one stops
// at the character check, an allowed one reaches the lookup and fails there.
TEST(CommandRunnerTest, ControlCharactersAreRefusedBeforeAnyLookup) {
  struct Case {
    const char* command;
    bool refused;
  };
  // Refusal covers the C0 range, DEL (7f) and the C1 range, which in UTF-8 is c2 80 to c2 9f. So
  // c2 9f is refused, while c2 a0, the no-break space, passes, as does the é in "café". The check
  // has to look at characters, not single bytes. A trailing newline is refused as well, so a
  // caller passes the bare command.
  const Case cases[] = {
      {"show version\n", true},  {"a\tb", true},      {"\x1b[A", true},
      {"x\x7f", true},           {"x\xc2\x85", true}, {"x\xc2\x9f", true},
      {"x\xc2\xa0y", false},     {"", false},         {"caf\xc3\xa9", false},
      {"show | match x", false},
  };
  TerminalCommandRunner runner(std::make_shared<session::TerminalRegistry>(), {session::TerminalKind::ssh});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(has_control_character(c.command), c.refused);
    auto out = runtime::block_on(runner.send_and_capture("nope", c.command, 1s, 10ms));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.refused ? "dispatcher error: refusing to send command containing control characters"
                                            : "session not found: nope");
  }
}

// A session that runs but whose channel refuses every write.
class RefusingSession final : public session::TerminalSession {
 public:
  // The state is set to open so that the send gets as far as write(), the step this session
  // refuses.
  RefusingSession() { output_.advance({session::SessionState::open, {}, {}, false}); }
  boost::asio::awaitable<Result<void>> write(std::string) override { co_return fail("the channel is closed"); }
  boost::asio::awaitable<Result<void>> resize(std::uint16_t, std::uint16_t) override { co_return Result<void>{}; }
  boost::asio::awaitable<void> close() override { co_return; }
  runtime::BroadcastReceiver<session::OutputChunk> subscribe_output() const override {
    return output_.subscribe_output();
  }
  runtime::WatchReceiver<session::SessionStatus> subscribe_state() const override { return output_.subscribe_state(); }
  session::SessionStatus status() const override { return output_.status(); }
  const std::shared_ptr<core::Scrollback>& scrollback() const override { return output_.scrollback(); }

 private:
  session::SessionOutput output_;
};

// A command that wasn't sent is not an error here: the call succeeds with the end not_sent and the
// reason as its output. Callers have to look at the end before they treat the text as device
// output.
TEST(CommandRunnerTest, OnlyARunningSessionThatTakesTheLineRunsTheCommand) {
  auto live = std::make_shared<session::EchoSession>();
  auto ran = runtime::block_on(send_and_capture_on(live, "show clock", 30s, 50ms));
  ASSERT_TRUE(ran);
  // The echo session returns the line it was sent, so the output is the command itself with its
  // line ending normalised to one newline.
  EXPECT_EQ(ran->output, "show clock\n");
  EXPECT_EQ(ran->end, CaptureEnd::silence);

  auto ended = std::make_shared<session::EchoSession>();
  ended->end_remotely("remote closed the channel");
  auto refused = runtime::block_on(send_and_capture_on(ended, "show clock", 30s, 50ms));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->end, CaptureEnd::not_sent);
  EXPECT_EQ(refused->output, "the session has ended (remote closed the channel); the command was not sent");

  auto failed = runtime::block_on(send_and_capture_on(std::make_shared<RefusingSession>(), "show clock", 30s, 50ms));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->end, CaptureEnd::not_sent);
  EXPECT_EQ(failed->output, "the command could not be sent: the channel is closed");
}

TEST(CommandRunnerTest, ServesTheRegisteredSessionsOfItsKindsOnly) {
  using Kind = session::TerminalKind;
  auto registry = std::make_shared<session::TerminalRegistry>();
  const auto add = [&](const std::string& id, Kind kind, inventory::DeviceVendor vendor) {
    // Returned to the caller as well as registered, so the test can end the same session later
    // through its own pointer.
    auto s = std::make_shared<session::EchoSession>();
    session::TerminalEntry entry;
    entry.session = s;
    entry.kind = kind;
    entry.vendor = std::move(vendor);
    runtime::block_on(registry->add(id, std::move(entry)));
    return s;
  };
  add("ssh-1", Kind::ssh, inventory::DeviceVendor(inventory::DeviceVendor::Kind::cisco_ios));
  auto port = add("con-1", Kind::console, inventory::DeviceVendor(inventory::DeviceVendor::Kind::junos));
  add("sh-1", Kind::local, inventory::DeviceVendor(inventory::DeviceVendor::Kind::local_shell));
  // The local kind is left out, so "sh-1" is registered but must look exactly like an unknown id,
  // for the vendor lookup and for sending.
  TerminalCommandRunner runner(registry, {Kind::ssh, Kind::console});

  struct Case {
    const char* id;
    std::optional<std::string> vendor;
  };
  const Case cases[] = {{"ssh-1", "cisco_ios"}, {"con-1", "junos"}, {"sh-1", std::nullopt}, {"nope", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto vendor = runtime::block_on(runner.session_vendor(c.id));
    // Turned into optional text so that a found vendor and a missing one compare against the same
    // column.
    EXPECT_EQ(vendor ? std::optional<std::string>(vendor->text()) : std::nullopt, c.vendor);
    auto out = runtime::block_on(runner.send_and_capture(c.id, "show clock", 30s, 50ms));
    if (c.vendor) {
      ASSERT_TRUE(out);
      EXPECT_EQ(out->output, "show clock\n");
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().text(), std::string("session not found: ") + c.id);
    }
  }

  // An empty result means only that no end is known: it is returned for a running session and for
  // an unknown id alike. Once the session has ended, the text is the one a refused send gives.
  EXPECT_FALSE(runtime::block_on(runner.session_ended("con-1")));
  port->end_remotely("cable unplugged");
  EXPECT_EQ(runtime::block_on(runner.session_ended("con-1")),
            "the session has ended (cable unplugged); the command was not sent");
  EXPECT_FALSE(runtime::block_on(runner.session_ended("nope")));
}

}  // namespace
}  // namespace velmora::chat

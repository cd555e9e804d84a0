/*
 * Runs one text command on a terminal session and gathers the output that follows. A lookup by id
 * goes through the registry and a kind filter, then send_and_capture_on subscribes to the output,
 * writes the line, and lets capture_output read until silence, the time limit or the end of the
 * stream. A control character or an unknown id comes back as an error. An ended session or a
 * failed write comes back as an ordinary result marked not_sent, so a caller must look at its end
 * field before treating the text as device output.
 */
#include "velmora/chat/command_runner.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/core/terminal_text.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::chat {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

DispatchError runner_error(std::string text) { return DispatchError{DispatchError::Kind::dispatcher, std::move(text)}; }

}  // namespace

// Tab, newline and carriage return count as control characters too, so a command that passes is a
// single line.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F.
    if (c == 0xc2 && i + 1 < text.size()) {
      // 0xC2 also leads printable characters, so the second byte decides: 0xC2 0x85 is refused,
      // while 0xC2 0xA9 passes.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// Two clocks run here: start bounds the whole capture and last_output bounds the quiet gap. Both
// begin at entry, so a command that prints nothing ends after one silence window.
asio::awaitable<CapturedOutput> capture_output(runtime::BroadcastReceiver<session::OutputChunk>& output,
                                               std::chrono::milliseconds timeout, std::chrono::milliseconds silence) {
  auto executor = co_await asio::this_coro::executor;
  const auto start = Clock::now();
  auto last_output = start;
  std::string buffer;
  CaptureEnd end = CaptureEnd::silence;
  for (;;) {
    const auto now = Clock::now();
    // Checked on each pass, so a device that keeps printing and never falls silent still ends the
    // loop.
    if (now - start >= timeout) {
      end = CaptureEnd::timeout;
      break;
    }
    // What is left of the quiet window: with silence at 500 ms and the last chunk 200 ms ago, the
    // timer below gets 300 ms.
    const auto remaining = silence - (now - last_output);
    if (remaining <= Clock::duration::zero()) {
      end = CaptureEnd::silence;
      break;
    }
    asio::steady_timer timer(executor, remaining);
    // Whichever finishes first wins and the other wait is cancelled; index 0 is the timer, index 1
    // the receiver.
    auto woke = co_await (timer.async_wait(asio::use_awaitable) || output.recv());
    if (woke.index() == 0) {
      end = CaptureEnd::silence;
      break;
    }
    auto& received = std::get<1>(woke);
    if (received) {
      // A chunk that tests false adds no text but still restarts the quiet window.
      if (*received) buffer += **received;
      last_output = Clock::now();
      continue;
    }
    // The receiver fell behind. The gap is written into the text so a reader can tell output is
    // missing, and the capture goes on.
    if (received.error().kind == runtime::RecvError::Kind::lagged) {
      buffer += "\n[velmora: output gap — " + std::to_string(received.error().skipped) + " chunks dropped]\n";
      last_output = Clock::now();
      continue;
    }
    end = CaptureEnd::closed;
    break;
  }
  // Cleaning waits for the whole buffer, since an escape sequence or a multi-byte character may be
  // split across two chunks.
  co_return CapturedOutput{core::decode_utf8_lossy(core::strip_terminal_controls(buffer)), end};
}

std::string session_ended_text(const session::SessionStatus& status) {
  if (status.reason.empty()) return "the session has ended; the command was not sent";
  return "the session has ended (" + status.reason + "); the command was not sent";
}

asio::awaitable<CaptureOutcome> send_and_capture_on(std::shared_ptr<session::TerminalSession> session,
                                                    std::string command, std::chrono::milliseconds timeout,
                                                    std::chrono::milliseconds silence) {
  // Repeated here because this function can be called with a session directly, without the lookup
  // that checks first.
  if (has_control_character(command)) co_return std::unexpected(runner_error(std::string(k_control_refusal)));
  if (const auto status = session->status(); status.state == session::SessionState::closed) {
    co_return CapturedOutput{session_ended_text(status), CaptureEnd::not_sent};
  }
  // Subscribe before writing; a quick reply could otherwise arrive before anyone listens and be
  // lost.
  auto output = session->subscribe_output();
  // The newline is added after the control check, which would refuse it.
  command.push_back('\n');
  auto written = co_await session->write_through(std::move(command));
  if (!written) {
    // The session may have closed since the first status check, so the status is read again and
    // its reason, if there is one, replaces the bare write error.
    const auto status = session->status();
    if (status.state == session::SessionState::closed && !status.reason.empty()) {
      co_return CapturedOutput{session_ended_text(status), CaptureEnd::not_sent};
    }
    co_return CapturedOutput{"the command could not be sent: " + written.error().message, CaptureEnd::not_sent};
  }
  auto captured = co_await capture_output(output, timeout, silence);
  co_return captured;
}

TerminalCommandRunner::TerminalCommandRunner(std::shared_ptr<session::TerminalRegistry> registry,
                                             session::TerminalKinds kinds)
    : registry_(std::move(registry)), kinds_(kinds) {}

asio::awaitable<std::optional<session::FoundTerminal>> TerminalCommandRunner::find(const std::string& session_id) const {
  auto found = co_await registry_->find(session_id);
  // A terminal of a kind outside kinds_ looks the same to callers as one that does not exist.
  if (found && !kinds_.contains(found->kind)) found.reset();
  co_return found;
}

asio::awaitable<std::optional<inventory::DeviceVendor>> TerminalCommandRunner::session_vendor(std::string session_id) {
  auto found = co_await find(session_id);
  if (!found) co_return std::nullopt;
  co_return std::move(found->vendor);
}

asio::awaitable<CaptureOutcome> TerminalCommandRunner::send_and_capture(std::string session_id, std::string command,
                                                                        std::chrono::milliseconds timeout,
                                                                        std::chrono::milliseconds silence) {
  // Checked before the lookup, so a command with control characters gets this refusal even when
  // the session id is unknown.
  if (has_control_character(command)) co_return std::unexpected(runner_error(std::string(k_control_refusal)));
  auto found = co_await find(session_id);
  if (!found) co_return std::unexpected(DispatchError{DispatchError::Kind::session_not_found, std::move(session_id)});
  auto captured = co_await send_and_capture_on(std::move(found->session), std::move(command), timeout, silence);
  co_return captured;
}

// Empty covers both an unknown session and one that is still open; text is returned only for a
// known, closed session.
asio::awaitable<std::optional<std::string>> TerminalCommandRunner::session_ended(std::string session_id) {
  auto found = co_await find(session_id);
  if (!found) co_return std::nullopt;
  const auto status = found->session->status();
  if (status.state != session::SessionState::closed) co_return std::nullopt;
  co_return session_ended_text(status);
}

}  // namespace velmora::chat

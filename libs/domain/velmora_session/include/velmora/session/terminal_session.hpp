#pragma once

// What every kind of terminal session (SSH, local shell, serial console)
// offers the commands and the output forwarder.
//
//   auto output = session.subscribe_output();       // chunks from now on
//   auto state = session.subscribe_state();         // opening -> open -> closed
//   co_await session.write("show version\r");       // queued, in call order
//   co_await session.resize(120, 40);
//   co_await session.close();                       // by the last holder

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "velmora/core/error.hpp"
#include "velmora/core/scrollback.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/runtime/watch.hpp"

namespace velmora::session {

class OutputPace;

// One output chunk as read, shared by every receiver without copying.
using OutputChunk = std::shared_ptr<const std::string>;

// Chunks a receiver may fall behind before it skips the oldest.
inline constexpr std::size_t k_output_capacity = 256;
// Input messages a session's writer queue holds before writers wait.
inline constexpr std::size_t k_writer_capacity = 256;

// One message of a session's writer queue.
struct WriteData {
  OutputChunk bytes;
  // Told whether the bytes reached the far end, when someone waits for it.
  std::shared_ptr<runtime::OneshotSender<Result<void>>> sent;
};
struct WriteResize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct WriteClose {};
using WriterMsg = std::variant<WriteData, WriteResize, WriteClose>;

// Input a session took at once: handed over (its result), or queued for the
// thread that writes it, which tells on the receiver how the write went.
using InputTaken = std::variant<Result<void>, runtime::OneshotReceiver<Result<void>>>;

// Only ever moves forward: opening, then open, then closed.
enum class SessionState : std::uint8_t { opening, open, closed };

struct SessionStatus {
  SessionState state = SessionState::opening;
  // Why the session closed ("remote closed the channel", an error text);
  // empty while it is not closed, and for a close the user asked for.
  std::string reason;
  // The remote program's exit status, when the far end reported one.
  std::optional<std::uint32_t> exit_status;
  // True when the close came from this side (the user or the program).
  bool by_user = false;
  // True when the session ended because its connection failed (a server
  // given up on, input that could not be sent) rather than by the far end's
  // close: the page is then told `reason` instead of the remote close.
  bool failed = false;
};

class TerminalSession {
 public:
  virtual ~TerminalSession() = default;

  // Input for the far end, queued in the order of the calls; waits while the
  // session's input queue is full. Success means queued, not yet sent.
  virtual boost::asio::awaitable<Result<void>> write(std::string bytes) = 0;
  // Like write, then waits until the bytes were handed to the far end and
  // returns the failure of that hand-over; a kind that cannot tell answers
  // as write does.
  virtual boost::asio::awaitable<Result<void>> write_through(std::string bytes) {
    auto queued = co_await write(std::move(bytes));
    co_return queued;
  }
  // Takes `bytes` at once on the caller's thread when nothing written
  // before them still waits, as write would; nothing, with nothing taken,
  // when they must go through write. Never waits.
  virtual std::optional<InputTaken> try_write_now(std::string_view /*bytes*/) { return std::nullopt; }
  // A session kind without a window size accepts and ignores it.
  virtual boost::asio::awaitable<Result<void>> resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // Ends the session; called by the holder of the last reference. Never
  // fails and returns within a bounded time.
  virtual boost::asio::awaitable<void> close() = 0;

  // A receiver of every chunk published from now on; earlier output is in
  // the scrollback.
  virtual runtime::BroadcastReceiver<OutputChunk> subscribe_output() const = 0;
  // For the one view of the session that must show its first words: every
  // chunk since the session opened on the first call, as subscribe_output on
  // later ones.
  virtual runtime::BroadcastReceiver<OutputChunk> subscribe_output_from_start() const { return subscribe_output(); }
  virtual runtime::WatchReceiver<SessionStatus> subscribe_state() const = 0;
  virtual SessionStatus status() const = 0;
  virtual const std::shared_ptr<core::Scrollback>& scrollback() const = 0;
  // The page's drawing pace, for a session kind that stops reading its
  // device while the page is behind; null for one that never stops.
  virtual std::shared_ptr<OutputPace> output_pace() const { return nullptr; }
};

}  // namespace velmora::session

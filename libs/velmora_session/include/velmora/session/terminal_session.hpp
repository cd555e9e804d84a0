#pragma once

// What every kind of terminal session (SSH, local shell, serial console)
// offers the commands and the output forwarder.
//
//   auto output = session.subscribe_output();     // chunks from now on
//   auto state = session.subscribe_state();       // opening -> open -> closed
//   session.write("show version\r");
//   session.resize(120, 40);
//   session.close();

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/core/scrollback.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/watch.hpp"

namespace velmora::session {

// One output chunk as read, shared by every receiver without copying.
using OutputChunk = std::shared_ptr<const std::string>;

// Chunks a receiver may fall behind before it skips the oldest.
inline constexpr std::size_t k_output_capacity = 256;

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
};

class TerminalSession {
 public:
  virtual ~TerminalSession() = default;

  // Input for the far end, sent in the order of the calls.
  virtual Result<void> write(std::string_view bytes) = 0;
  virtual Result<void> resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // Ends the session; its state becomes closed with `by_user` set.
  virtual void close() = 0;

  // A receiver of every chunk published from now on; earlier output is in
  // the scrollback.
  virtual runtime::BroadcastReceiver<OutputChunk> subscribe_output() const = 0;
  virtual runtime::WatchReceiver<SessionStatus> subscribe_state() const = 0;
  virtual SessionStatus status() const = 0;
  virtual const std::shared_ptr<core::Scrollback>& scrollback() const = 0;
};

}  // namespace velmora::session

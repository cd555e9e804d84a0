#pragma once

// One device command from the agent to an open terminal session: the
// session's vendor, then the command written as one line and the output
// captured until the device falls silent, a time limit passes or the session
// ends.
//
//   auto vendor = co_await runner.session_vendor(id);
//   auto out = co_await runner.send_and_capture(id, "show version", 30s, 800ms);

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velmora/agent/dispatcher.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/session/terminal_registry.hpp"
#include "velmora/session/terminal_session.hpp"

namespace velmora::chat {

// The error of every agent tool execution ("session not found: s9", ...).
using DispatchError = agent::ToolError;

// not_sent: the command never reached the session, and the output says why.
enum class CaptureEnd : unsigned char { silence, timeout, closed, not_sent };

struct CapturedOutput {
  // Text: terminal control sequences stripped, invalid UTF-8 replaced by U+FFFD.
  std::string output;
  CaptureEnd end = CaptureEnd::silence;
  friend bool operator==(const CapturedOutput&, const CapturedOutput&) = default;
};

using CaptureOutcome = std::expected<CapturedOutput, DispatchError>;

inline constexpr std::chrono::milliseconds k_capture_timeout{30000};
inline constexpr std::chrono::milliseconds k_capture_silence{800};

class SessionCommandRunner {
 public:
  virtual ~SessionCommandRunner() = default;
  // None when this runner has no session with the id.
  virtual boost::asio::awaitable<std::optional<inventory::DeviceVendor>> session_vendor(std::string session_id) = 0;
  virtual boost::asio::awaitable<CaptureOutcome> send_and_capture(std::string session_id, std::string command,
                                                                  std::chrono::milliseconds timeout,
                                                                  std::chrono::milliseconds silence) = 0;
  // Why the session with the id can take no command, once it has ended
  // ("the session has ended (remote closed the channel); ..."); none while it
  // runs or when this runner has no session with the id.
  virtual boost::asio::awaitable<std::optional<std::string>> session_ended(std::string session_id) {
    (void)session_id;
    co_return std::nullopt;
  }
};

// The text of a session that has ended and so took no command.
std::string session_ended_text(const session::SessionStatus& status);

// A code point below U+0020 or from U+007F to U+009F (tab, CR, LF, ESC
// among them) in UTF-8 text.
bool has_control_character(std::string_view text);

inline constexpr std::string_view k_control_refusal = "refusing to send command containing control characters";

// Collects `output` until one silence window passes without output, the
// timeout has passed at the start of a pass, or the broadcast closes. A
// receiver that fell behind leaves a gap marker in the text.
boost::asio::awaitable<CapturedOutput> capture_output(runtime::BroadcastReceiver<session::OutputChunk>& output,
                                                      std::chrono::milliseconds timeout,
                                                      std::chrono::milliseconds silence);

// Writes `command` and a line feed to a session of any kind and captures
// what follows. A session that has ended, or a write that fails, gives
// CaptureEnd::not_sent with the reason; a command with a control character
// is refused.
boost::asio::awaitable<CaptureOutcome> send_and_capture_on(std::shared_ptr<session::TerminalSession> session,
                                                           std::string command, std::chrono::milliseconds timeout,
                                                           std::chrono::milliseconds silence);

// The registry's sessions of the kinds the agent may use: the vendor
// registered with the session, the command written through it.
class TerminalCommandRunner final : public SessionCommandRunner {
 public:
  TerminalCommandRunner(std::shared_ptr<session::TerminalRegistry> registry, session::TerminalKinds kinds);

  boost::asio::awaitable<std::optional<inventory::DeviceVendor>> session_vendor(std::string session_id) override;
  boost::asio::awaitable<CaptureOutcome> send_and_capture(std::string session_id, std::string command,
                                                          std::chrono::milliseconds timeout,
                                                          std::chrono::milliseconds silence) override;
  boost::asio::awaitable<std::optional<std::string>> session_ended(std::string session_id) override;

 private:
  boost::asio::awaitable<std::optional<session::FoundTerminal>> find(const std::string& session_id) const;

  std::shared_ptr<session::TerminalRegistry> registry_;
  session::TerminalKinds kinds_;
};

}  // namespace velmora::chat

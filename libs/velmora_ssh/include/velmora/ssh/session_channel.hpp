#pragma once

// A session channel (shell or command, optionally with a pseudo-terminal)
// whose messages arrive as they are, so that end of file, close and exit
// status stay apart from the output.
//
//   auto ch = open_session_channel(*connection, {.pty = PtyRequest{}, .command = {}});
//   while (auto m = ch->next(std::chrono::seconds(1))) { ... }
//   if (!m && m.error() == ChannelRecvError::ended) ...

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/ssh/channel_message.hpp"

namespace velmora::ssh {

class SshConnection;

struct PtyRequest {
  std::string term = "xterm-256color";
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

struct SessionChannelOptions {
  std::optional<PtyRequest> pty;
  // Asks the server to forward the agent on this channel.
  bool forward_agent = false;
  // Runs this command; a shell when absent.
  std::optional<std::string> command;
};

enum class ChannelRecvError {
  timed_out,  // nothing arrived in time; more may come
  ended,      // no more messages will come
};

namespace detail {
struct SessionChannelState;
}

class SessionChannel {
 public:
  explicit SessionChannel(std::shared_ptr<detail::SessionChannelState> state);
  SessionChannel(SessionChannel&&) noexcept = default;
  SessionChannel& operator=(SessionChannel&&) noexcept = default;
  SessionChannel(const SessionChannel&) = delete;
  SessionChannel& operator=(const SessionChannel&) = delete;
  // Closes the channel.
  ~SessionChannel();

  // The next message, waiting at most `timeout`.
  std::expected<ChannelMessage, ChannelRecvError> next(std::chrono::milliseconds timeout);

  // Queued for sending in order; a failure means the channel is gone or an
  // earlier send failed.
  Result<void> write(std::string_view bytes);
  Result<void> window_change(std::uint16_t cols, std::uint16_t rows);
  Result<void> send_eof();

 private:
  std::shared_ptr<detail::SessionChannelState> state_;
};

// Opens the channel on the connection's thread and makes the requests the
// options name: agent forwarding, then the pseudo-terminal, then the command
// or shell. The error names the request that failed: "channel_open_session:
// ...", "agent_forward request: ...", "request_pty: ...", "request_shell:
// ..." or "request_exec: ...".
std::expected<SessionChannel, std::string> open_session_channel(SshConnection& connection,
                                                                SessionChannelOptions options);

}  // namespace velmora::ssh

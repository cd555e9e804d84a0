#pragma once

// An open terminal session's output side: the reader turns channel messages
// into reader events, keeps every output chunk in the session's scrollback
// and publishes it on the output broadcast.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "velmora/core/error.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/ssh/channel_message.hpp"
#include "velmora/ssh/session_channel.hpp"
#include "velmora/session/paging.hpp"
#include "velmora/session/session_output.hpp"
#include "velmora/session/terminal_session.hpp"

namespace velmora::runtime {
class Runtime;
}

namespace velmora::ssh {

using session::looks_like_prompt;

// What the session reader does with one channel message.
struct ReaderEvent {
  enum class Kind { data, closed, exit_status, ignored };
  Kind kind = Kind::ignored;
  std::string bytes;       // data
  std::uint32_t code = 0;  // exit_status
};

// Output and standard error both become data; end of file and close end
// the reader; exit status is reported; everything else is ignored.
ReaderEvent to_reader_event(ChannelMessage message);

using session::OutputChunk;
inline constexpr std::size_t k_output_broadcast_capacity = session::k_output_capacity;

struct SshSessionInfo {
  inventory::DeviceVendor vendor;
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::string term = "xterm-256color";
};

class SshSession final : public session::TerminalSession {
 public:
  // Starts the reader on `channel`; `opened_at` is now. With a runtime, a
  // vendor with a pager-off line gets it typed after the first prompt.
  static std::shared_ptr<SshSession> start(SessionChannel channel, SshSessionInfo info,
                                           runtime::Runtime* runtime = nullptr);
  ~SshSession();
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;

  // A new receiver that sees every chunk published from now on.
  runtime::BroadcastReceiver<OutputChunk> subscribe_output() const override { return output_.subscribe_output(); }
  runtime::WatchReceiver<session::SessionStatus> subscribe_state() const override { return output_.subscribe_state(); }
  session::SessionStatus status() const override { return output_.status(); }
  const std::shared_ptr<core::Scrollback>& scrollback() const override { return output_.scrollback(); }
  const inventory::DeviceVendor& vendor() const noexcept { return info_.vendor; }
  const std::string& host() const noexcept { return info_.host; }
  std::uint16_t port() const noexcept { return info_.port; }
  const std::string& username() const noexcept { return info_.username; }
  const std::string& term() const noexcept { return info_.term; }
  std::chrono::system_clock::time_point opened_at() const noexcept { return opened_at_; }

  // Input for the device, sent in order.
  Result<void> write(std::string_view bytes) override;
  Result<void> resize(std::uint16_t cols, std::uint16_t rows) override;
  // Sends end of file and stops the reader; later writes fail.
  void close() override;

  // True once the reader has stopped (end of file, close, or the channel gone).
  bool closed() const;
  // Waits at most `timeout` for the reader to stop; whether it has.
  bool wait_closed(std::chrono::milliseconds timeout) const;
  // The exit status the server reported before the reader stopped, if any.
  std::optional<std::uint32_t> exit_status() const;

 private:
  SshSession(SessionChannel channel, SshSessionInfo info);
  void read_loop();
  bool user_closed() const;

  SshSessionInfo info_;
  std::chrono::system_clock::time_point opened_at_;
  session::SessionOutput output_;
  SessionChannel channel_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool closed_ = false;
  std::optional<std::uint32_t> exit_status_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace velmora::ssh

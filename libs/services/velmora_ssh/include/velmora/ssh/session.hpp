#pragma once

// One interactive terminal session on an SSH connection. Two tasks on the
// runtime serve it: the reader, the only one reading the channel (into the
// scrollback first, then the output broadcast), and the writer, the only one
// writing it, in the order of the bounded writer queue.
//
//   auto opened = co_await SshSession::open(*connection, "xterm-256color", 80, 24, vendor);
//   auto rx = (*opened)->subscribe_output();
//   co_await (*opened)->write("show version\n");
//   co_await (*opened)->close();          // by the holder of the last reference

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velmora/core/error.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/paging.hpp"
#include "velmora/session/session_output.hpp"
#include "velmora/session/terminal_session.hpp"
#include "velmora/ssh/channel_message.hpp"
#include "velmora/ssh/error.hpp"
#include "velmora/ssh/session_channel.hpp"

namespace velmora::ssh {

class SshConnection;

using session::looks_like_prompt;
using session::OutputChunk;
using session::WriterMsg;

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

inline constexpr std::size_t k_output_broadcast_capacity = session::k_output_capacity;
inline constexpr auto k_channel_open_limit = std::chrono::seconds(15);
inline constexpr auto k_setup_limit = std::chrono::seconds(15);
inline constexpr auto k_writer_drain_limit = std::chrono::seconds(2);

// What a session asks of the server when it starts.
struct SessionSetup {
  std::string term = "xterm-256color";
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  bool forward_agent = false;
  // A session without a pseudo-terminal passes bytes unchanged.
  bool pty = true;
  // Runs this command instead of a shell.
  std::optional<std::string> command;
};

class SshSession final : public session::TerminalSession {
 public:
  // Opens a session channel (at most 15 s), starts the reader and the writer,
  // waits for the writer's pseudo-terminal and shell requests (at most 15 s)
  // and, for a vendor with a pager-off line, starts the paging task. The
  // tasks run on the caller's executor.
  static boost::asio::awaitable<std::expected<std::shared_ptr<SshSession>, SshConnectError>> open(
      SshConnection& connection, std::string term, std::uint16_t cols, std::uint16_t rows,
      inventory::DeviceVendor vendor);

  // The same on a channel the caller opened, with its own requests.
  static boost::asio::awaitable<std::expected<std::shared_ptr<SshSession>, SshConnectError>> start(
      SshConnection& connection, SessionChannel channel, SessionSetup setup, inventory::DeviceVendor vendor);

  // Aborts the reader and writer when they still run.
  ~SshSession() override;
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;

  runtime::BroadcastReceiver<OutputChunk> subscribe_output() const override { return output_->subscribe_output(); }
  runtime::BroadcastReceiver<OutputChunk> subscribe_output_from_start() const override {
    return output_->subscribe_output_from_start();
  }
  runtime::WatchReceiver<session::SessionStatus> subscribe_state() const override { return output_->subscribe_state(); }
  session::SessionStatus status() const override { return output_->status(); }
  const std::shared_ptr<core::Scrollback>& scrollback() const override { return output_->scrollback(); }
  std::shared_ptr<session::OutputPace> output_pace() const override { return output_->pace(); }
  const inventory::DeviceVendor& vendor() const noexcept { return vendor_; }
  const std::string& host() const noexcept { return host_; }
  std::uint16_t port() const noexcept { return port_; }
  const std::string& username() const noexcept { return username_; }
  const std::string& term() const noexcept { return term_; }
  std::chrono::system_clock::time_point opened_at() const noexcept { return opened_at_; }

  // One message on the writer queue, waiting for room: "ssh error: session is
  // closed" once closed, "ssh error: session writer task has stopped" when
  // the writer has ended. Input the connection's thread took in a turn of
  // its own is waited for until written, and its failure returned.
  boost::asio::awaitable<Result<void>> write(std::string bytes) override;
  // The channel's own failure ("the channel is closed") when the bytes
  // could not be written.
  boost::asio::awaitable<Result<void>> write_through(std::string bytes) override;
  // Writes `bytes` from this thread, or hands them to the connection's
  // thread while it is in a turn, when the writer queue is empty and the
  // writer idle; nothing when they must be queued.
  std::optional<session::InputTaken> try_write_now(std::string_view bytes) override;
  boost::asio::awaitable<Result<void>> resize(std::uint16_t cols, std::uint16_t rows) override;
  // Queues end of file, gives the writer 2 s to drain (then aborts it) and
  // aborts the reader.
  boost::asio::awaitable<void> close() override;

  // True once the reader has stopped.
  bool closed() const { return output_->closed(); }

 private:
  SshSession() = default;
  std::optional<runtime::Sender<WriterMsg>> writer() const;
  boost::asio::awaitable<Result<void>> queue(WriterMsg message);

  inventory::DeviceVendor vendor_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string username_;
  std::string term_;
  std::chrono::system_clock::time_point opened_at_;
  // Shared with the reader: the broadcast ends when both are gone.
  std::shared_ptr<session::SessionOutput> output_;

  mutable std::mutex mutex_;
  std::optional<runtime::Sender<WriterMsg>> writer_;
  // True while the writer handles a message it took from the queue.
  std::shared_ptr<std::atomic<bool>> writer_busy_ = std::make_shared<std::atomic<bool>>(true);
  ChannelDirectInput direct_;
  runtime::TaskHandle<void> reader_task_;
  runtime::TaskHandle<void> writer_task_;
};

}  // namespace velmora::ssh

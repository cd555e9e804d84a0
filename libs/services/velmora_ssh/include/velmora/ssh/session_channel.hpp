#pragma once

// A session channel split into a read half and a write half. The channel
// itself lives on the connection's thread; the halves reach it from tasks on
// the runtime without holding a thread.
//
//   auto channel = co_await open_channel(*connection);        // no requests yet
//   co_await channel->write.request_pty("xterm-256color", 80, 24);
//   co_await channel->write.request_shell();
//   while (auto m = co_await channel->read.next()) { ... }    // nothing once ended

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "velmora/core/error.hpp"
#include "velmora/runtime/channel.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/ssh/channel_message.hpp"
#include "velmora/ssh/error.hpp"

namespace velmora::ssh {

class SshConnection;

namespace detail {
struct SessionChannelState;
}

class ChannelReadHalf {
 public:
  ChannelReadHalf(std::shared_ptr<detail::SessionChannelState> state, runtime::Receiver<ChannelMessage> inbox);
  ChannelReadHalf(ChannelReadHalf&&) noexcept = default;
  ChannelReadHalf& operator=(ChannelReadHalf&&) noexcept = default;
  ~ChannelReadHalf();

  // The next message from the server; nothing once the channel has ended
  // (closed, or the connection gone).
  boost::asio::awaitable<std::optional<ChannelMessage>> next();
  // Why the connection under the channel ended, once next() has come back
  // empty for that reason; empty when the server closed the channel.
  std::string end_reason() const;
  // Output and standard error go to `sink`, called on the connection's
  // thread, instead of next() whenever next() has been called again since
  // the last message it gave; every other message still comes from next(),
  // and the order of all of them is kept. Dropped with this half.
  void deliver_data_to(std::function<void(std::string)> sink);
  // The same for output alone: standard error still comes from next(), in
  // its place among the rest.
  void deliver_output_to(std::function<void(std::string)> sink);
  // While `held` says so, output is left unread with the library, whose
  // window then stops the server; what it holds comes before the channel's
  // end all the same. The function returned is to be called, on any
  // thread, when `held` no longer says so.
  std::function<void()> hold_output_while(std::function<bool()> held);
  // The bytes of output left with the library meanwhile, for any thread.
  std::function<std::size_t()> held_output() const;

 private:
  std::shared_ptr<detail::SessionChannelState> state_;
  runtime::Receiver<ChannelMessage> inbox_;
  bool holding_ = false;  // next() gave a message the caller may still be handling
};

// Input taken from the caller's thread: written (the library took it all),
// or left to the connection's thread, which tells on the receiver how its
// write went.
using DirectWrite = std::variant<Result<void>, runtime::OneshotReceiver<Result<void>>>;

// Writes input from the caller's thread, for a writer that keeps its own
// order: see ChannelWriteHalf::direct_input. Does not keep the channel open.
class ChannelDirectInput {
 public:
  ChannelDirectInput() = default;
  explicit ChannelDirectInput(std::weak_ptr<detail::SessionChannelState> state) : state_(std::move(state)) {}

  // Takes `bytes` (a short piece of input): written by the library while
  // the connection's thread waits between turns and nothing this channel's
  // write half queued is still to be done (a rest the library did not take
  // at once is the connection's thread's to write), or, while that thread is
  // in a turn, queued for it behind what the write half queued. Nothing,
  // with nothing taken, otherwise (the caller then queues it as usual).
  std::optional<DirectWrite> try_write(std::string_view bytes) const;

 private:
  std::weak_ptr<detail::SessionChannelState> state_;
};

// Each operation completes once the SSH library has taken the message for
// sending (requests do not wait for the server's answer, which arrives on the
// read half; input is taken piece by piece as the remote window allows) and
// fails with the library's text when the channel is gone.
class ChannelWriteHalf {
 public:
  explicit ChannelWriteHalf(std::shared_ptr<detail::SessionChannelState> state);
  ChannelWriteHalf(ChannelWriteHalf&&) noexcept = default;
  ChannelWriteHalf& operator=(ChannelWriteHalf&&) noexcept = default;
  ~ChannelWriteHalf();

  boost::asio::awaitable<Result<void>> request_agent_forward();
  boost::asio::awaitable<Result<void>> request_pty(std::string term, std::uint16_t cols, std::uint16_t rows);
  boost::asio::awaitable<Result<void>> request_shell();
  boost::asio::awaitable<Result<void>> request_exec(std::string command);
  // Completes once the server has answered; a refusal is an error.
  boost::asio::awaitable<Result<void>> request_subsystem(std::string name);
  boost::asio::awaitable<Result<void>> data(std::shared_ptr<const std::string> bytes);
  boost::asio::awaitable<Result<void>> window_change(std::uint16_t cols, std::uint16_t rows);
  boost::asio::awaitable<Result<void>> eof();
  // Closes the channel from this side; the read half then ends.
  boost::asio::awaitable<Result<void>> close();
  // A handle that writes input at once when it can.
  ChannelDirectInput direct_input() const;

 private:
  std::shared_ptr<detail::SessionChannelState> state_;
};

// The channel is closed on the connection's thread once both halves are gone.
struct SessionChannel {
  ChannelReadHalf read;
  ChannelWriteHalf write;
};

// Asks the connection for a new session channel and waits for the answer,
// without a time limit of its own. The error is the library's text.
boost::asio::awaitable<std::expected<SessionChannel, std::string>> open_channel(SshConnection& connection);

// A new session channel running the subsystem `name` ("sftp"). Opening the
// channel and the server's answer are each bounded by `limit`
// (`Timeout`); every other failure is `SubsystemRefused` with its reason.
boost::asio::awaitable<std::expected<SessionChannel, SshConnectError>> open_subsystem(
    std::shared_ptr<SshConnection> connection, std::string name,
    std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace velmora::ssh

#pragma once

// One serial port opened as a terminal session: what the device sends goes
// to the scrollback and the output broadcast, what the user types and BREAK
// requests pass through one ordered writer queue (256 messages). Only a
// character device that is a terminal is opened, exclusively (TIOCEXCL and
// an flock), with the line settings of the parameters. When the port ends
// by itself (a pulled cable) the state turns closed with the reason and
// reader_ended() turns true; a close asked for by the user is marked so.
//
//   auto s = ConsoleSession::open(params);         // blocks while the port opens
//   co_await s.value()->write("show version\r");
//   co_await s.value()->send_break();
//   close_console_session(std::move(*s));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/console/records.hpp"
#include "velmora/core/error.hpp"
#include "velmora/session/terminal_session.hpp"

namespace velmora::console {

inline constexpr std::size_t k_writer_capacity = 256;

// How a BREAK condition is raised and lowered on an open port; the default
// uses TIOCSBRK and TIOCCBRK.
struct LineBreak {
  std::function<Result<void>(int fd)> set;
  std::function<Result<void>(int fd)> clear;
};
LineBreak ioctl_line_break();

struct ConsoleOptions {
  std::chrono::milliseconds break_duration{300};
  LineBreak line_break = ioctl_line_break();
};

class ConsoleSession final : public session::TerminalSession {
 public:
  static Result<std::shared_ptr<ConsoleSession>> open(ConnectParams params, ConsoleOptions options = {});
  ~ConsoleSession() override;
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // Queued in call order, waiting while the queue is full; "session is
  // closed" once the writer has stopped.
  boost::asio::awaitable<Result<void>> write(std::string bytes) override;
  boost::asio::awaitable<Result<void>> send_break();
  // A serial line has no terminal size: accepted and ignored.
  boost::asio::awaitable<Result<void>> resize(std::uint16_t cols, std::uint16_t rows) override;
  // Lets the writer finish what is queued for at most `drain_limit`, then
  // stops both workers and releases the port.
  void close(std::chrono::milliseconds drain_limit);
  // The same with a 2 s bound, waiting without holding a runtime thread.
  boost::asio::awaitable<void> close() override;

  runtime::BroadcastReceiver<session::OutputChunk> subscribe_output() const override;
  runtime::BroadcastReceiver<session::OutputChunk> subscribe_output_from_start() const override;
  runtime::WatchReceiver<session::SessionStatus> subscribe_state() const override;
  session::SessionStatus status() const override;
  const std::shared_ptr<core::Scrollback>& scrollback() const override { return scrollback_; }
  std::shared_ptr<session::OutputPace> output_pace() const override;
  // True once the port's input ended by itself (not by a close).
  bool reader_ended() const;

  const inventory::DeviceVendor& vendor() const noexcept { return params_.vendor; }
  const std::string& port_path() const noexcept { return params_.port_path; }
  std::uint32_t baud() const noexcept { return params_.baud; }
  const ConnectParams& params() const noexcept { return params_; }
  std::chrono::system_clock::time_point opened_at() const noexcept { return opened_at_; }

  struct Shared;

 private:
  ConsoleSession() = default;

  ConnectParams params_;
  std::chrono::system_clock::time_point opened_at_;
  std::shared_ptr<core::Scrollback> scrollback_;
  std::shared_ptr<Shared> shared_;
};

// Closes the session (see close()) and drops the caller's reference.
void close_console_session(std::shared_ptr<ConsoleSession> session);

}  // namespace velmora::console

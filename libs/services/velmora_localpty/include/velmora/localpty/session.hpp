#pragma once

// One local program running on a pseudo-terminal, as a terminal session:
// output goes to the scrollback and the output broadcast, input and resizes
// pass through one ordered control queue, and `closed` turns true once when
// the program exits (the state then reads closed, "the shell exited").
//
//   auto s = LocalPtySession::open({.program = "bash", .cols = 80, .rows = 24});
//   auto rx = (*s)->subscribe_output();
//   co_await (*s)->write("echo hi\n");
//   close_local_session(std::move(*s));

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/core/scrollback.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/runtime/broadcast.hpp"
#include "velmora/runtime/watch.hpp"
#include "velmora/session/terminal_session.hpp"

namespace velmora::localpty {

using session::OutputChunk;

inline constexpr std::size_t k_control_capacity = 256;

struct OpenParams {
  // A bare name is looked up on the absolute entries of the PATH the program
  // will see (the caller's `env` included).
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;  // else $HOME, else unchanged
  std::vector<std::pair<std::string, std::string>> env;
  std::string label;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  // Not read from JSON: the absolute path to run in place of looking
  // `program` up, as the caller resolved it.
  std::optional<std::string> executable;

  static constexpr json::RecordInfo record{.name = "OpenParams"};
  static constexpr auto fields() {
    return std::tuple{json::required("program", &OpenParams::program), json::defaulted("args", &OpenParams::args),
                      json::optional("cwd", &OpenParams::cwd),         json::defaulted("env", &OpenParams::env),
                      json::required("label", &OpenParams::label),     json::defaulted("cols", &OpenParams::cols),
                      json::defaulted("rows", &OpenParams::rows)};
  }
};

class LocalPtySession final : public session::TerminalSession {
 public:
  static Result<std::shared_ptr<LocalPtySession>> open(OpenParams params);
  ~LocalPtySession() override;
  LocalPtySession(const LocalPtySession&) = delete;
  LocalPtySession& operator=(const LocalPtySession&) = delete;

  // Queued in call order, waiting while the queue is full; "session is
  // closed" once the control worker has stopped.
  boost::asio::awaitable<Result<void>> write(std::string bytes) override;
  boost::asio::awaitable<Result<void>> resize(std::uint16_t cols, std::uint16_t rows) override;

  runtime::BroadcastReceiver<OutputChunk> subscribe_output() const override;
  runtime::BroadcastReceiver<OutputChunk> subscribe_output_from_start() const override;
  runtime::WatchReceiver<session::SessionStatus> subscribe_state() const override;
  session::SessionStatus status() const override;
  runtime::WatchReceiver<bool> closed() const;
  const std::shared_ptr<core::Scrollback>& scrollback() const noexcept override { return scrollback_; }
  std::shared_ptr<session::OutputPace> output_pace() const override;
  const std::string& program() const noexcept { return program_; }
  const std::string& label() const noexcept { return label_; }
  // What it was opened with, for a restart.
  const OpenParams& params() const noexcept { return params_; }
  std::chrono::system_clock::time_point opened_at() const noexcept { return opened_at_; }
  pid_t pid() const noexcept;

  // Kills the program, stops taking input and waits at most `join_limit`
  // for the workers; workers still busy then end by themselves.
  void close(std::chrono::milliseconds join_limit);
  // The same with a 2 s bound, waiting without holding a runtime thread.
  boost::asio::awaitable<void> close() override;

  struct Shared;

 private:
  LocalPtySession() = default;

  std::string program_;
  std::string label_;
  OpenParams params_;
  std::chrono::system_clock::time_point opened_at_;
  std::shared_ptr<core::Scrollback> scrollback_;
  std::shared_ptr<Shared> shared_;
};

// Closes the session (see close()) and drops the caller's reference.
void close_local_session(std::shared_ptr<LocalPtySession> session);

}  // namespace velmora::localpty

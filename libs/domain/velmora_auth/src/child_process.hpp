#pragma once

// A child process started directly (no shell) with standard input from
// /dev/null and standard output and error on pipes. Destroying the object
// before the child was reaped kills (SIGKILL) and reaps it, so a caller that
// gives up never leaves the child behind.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::auth::detail {

class ChildProcess {
 public:
  // The error text is the system's.
  static Result<ChildProcess> spawn(const std::filesystem::path& program, const std::vector<std::string>& args);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }
  // The read ends; ownership passes to the caller.
  int take_stdout() noexcept;
  int take_stderr() noexcept;
  // A descriptor that becomes readable when the child ends (-1 when the
  // kernel offers none); owned by the caller after this.
  int take_exit_descriptor() noexcept;

  // Reaps the child if it has ended; true then, with its wait status.
  bool try_reap(int& wait_status) noexcept;
  void kill_and_reap() noexcept;

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int exit_fd_ = -1;
  bool reaped_ = true;
};

}  // namespace velmora::auth::detail

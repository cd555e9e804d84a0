#pragma once

// Helpers for tests: a fresh temporary folder per test, environment changes
// undone at the end of a scope, and child programs whose every wait is
// bounded.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::testing {

// A fresh folder below the system temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Creates missing parent folders; throws when the file cannot be written.
void write_file(const std::filesystem::path& path, std::string_view content);
// File names in `folder`, sorted.
std::vector<std::string> file_names(const std::filesystem::path& folder);

// The bytes the process whose id `pid_file` holds has written so far;
// nothing when it has ended or cannot be looked at.
std::optional<std::uint64_t> bytes_written_by(const std::filesystem::path& pid_file);

// Waits, at most `limit`, until the process whose id `pid_file` holds
// sleeps in a write that its pipe or terminal takes no more of (as far as
// its state and the kernel's wait channel tell, and its count of bytes
// written stays the same) while `received` stays the same, over ten looks in
// a row: a program held back by its reader. Returns what was received by
// then, or nothing when that never came.
std::optional<std::size_t> wait_held_in_write(const std::filesystem::path& pid_file,
                                              const std::function<std::size_t()>& received,
                                              std::chrono::milliseconds limit);

// A port of 127.0.0.1 that nothing listens on (bound, read, released);
// throws when no socket can be bound.
std::uint16_t free_loopback_port();

// Variables to set (a value) or remove (nothing).
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Sets or unsets environment variables for the life of the guard.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(std::initializer_list<std::pair<std::string, std::optional<std::string>>> changes);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  EnvGuard& set(const std::string& name, const std::string& value);
  EnvGuard& unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// This process's environment with `changes` applied, as NAME=VALUE texts.
std::vector<std::string> environment_with(const EnvChanges& changes);

struct ChildResult {
  bool exited = false;  // ended by itself within the time given
  int exit_code = -1;   // 128 + the signal for a child ended by a signal
  std::string out;
  std::string err;
};

// Children that end with the test however it ends (a crash, an abort, a
// sanitizer's report, ctest's kill), so that none keeps ctest waiting on the
// output pipe it inherited. In the forked child, before exec (only system
// calls): a process group of its own, killed by the kernel when the test's
// forking thread ends. In the test: `track_child_group(pid)` has the group
// killed on a fatal signal, a sanitizer's death or exit; `kill_child_group`
// kills it now, and `forget_child_group` forgets one that has ended.
void end_with_test_in_child(pid_t test_pid) noexcept;
void track_child_group(pid_t group);
void kill_child_group(pid_t group) noexcept;
void forget_child_group(pid_t group) noexcept;

// A child program with its output piped and standard input from /dev/null,
// ending with the test.
// argv[0] without a slash is looked up on PATH. Every wait is bounded; a
// child still running at destruction is killed.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const EnvChanges& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const noexcept { return pid_; }
  // Reads standard output until it holds `text`; false at the deadline or EOF.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout);
  // Sends SIGKILL and reaps the child.
  void kill_and_reap();
  // Reads the rest of the output and the exit status; kills the child if it
  // has not ended by the deadline.
  ChildResult finish(std::chrono::milliseconds timeout);

 private:
  bool pump(std::chrono::steady_clock::time_point deadline, bool until_eof);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// Runs a program to its end (bounded by `timeout`).
ChildResult run_program(const std::vector<std::string>& argv, const EnvChanges& env = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Decrypts an age file with the real age tool, run on a pseudo-terminal
// since it reads the passphrase from the terminal only.
ChildResult age_decrypt(const std::filesystem::path& in, const std::filesystem::path& out,
                        const std::string& passphrase);

// Asks `done` every 10 ms until it answers true, at most `limit` of wall-clock
// time in all however long each answer takes; its last answer.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace velmora::testing

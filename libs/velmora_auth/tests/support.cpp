/*
 * Helpers for tests that deal with scripts and processes: they write executable shell scripts,
 * send stderr to a file for the lifetime of an object, and poll for a path or a process state.
 */
#include "support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace velmora::auth::testing {
namespace fs = std::filesystem;

void write_script(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body));
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

StderrCapture::StderrCapture(const fs::path& file) {
  // Text still buffered must reach the old target before descriptor 2 is switched; the destructor
  // flushes again so that captured text lands in the file.
  std::fflush(stderr);
  saved_ = ::dup(2);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
}

bool wait_for_path(const fs::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool process_alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  // A zombie still answers kill(); its state in /proc says it is gone.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name may itself hold ')', so the last one counts: in "7 (a) b) Z 1" the state is
  // two places after it.
  const auto close_paren = stat.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= stat.size() ||
         stat[close_paren + 2] != 'Z';
}

}  // namespace velmora::auth::testing

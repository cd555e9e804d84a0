/*
 * Implements the credential tests' helpers directly on POSIX calls. StderrCapture keeps a
 * duplicate of the old descriptor 2 from construction to destruction, so nested captures must end
 * in reverse order; the other helpers hold no state.
 */
#include "support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace velmora::auth::testing {
namespace fs = std::filesystem;

void write_script(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body));
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

StderrCapture::StderrCapture(const fs::path& file) {
  // Text buffered earlier must still reach the old destination.
  std::fflush(stderr);
  saved_ = ::dup(2);
  // Close-on-exec does not carry over to the dup2 copy, so child processes write to the file too.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
}

bool wait_for_socket(const fs::path& path, std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto text = path.string();
  // Equality is refused as well, since the terminating zero needs a byte.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try takes a new socket, because POSIX leaves a socket's state unspecified after a
    // failed connect.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool accepted = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    if (accepted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool process_alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  // A zombie still answers kill(); its state in /proc says it is gone.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name may itself contain ")", so the last one counts: in "7 (a) b) Z 1" the state
  // stands two characters after it.
  const auto close_paren = stat.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= stat.size() || stat[close_paren + 2] != 'Z';
}

}  // namespace velmora::auth::testing

/*
 * Repeats write until nothing is left, cutting the accepted count off the front so a short write
 * resumes at the first unwritten byte.
 */
#include "fd_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace velmora::core {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: never spin
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace velmora::core

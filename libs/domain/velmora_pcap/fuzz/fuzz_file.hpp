#pragma once

// One private file per fuzzing process, rewritten with every input and
// removed when the process exits.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::pcap::fuzz {

inline const std::string& write_input(const std::uint8_t* data, std::size_t size) {
  // A plain array outlives the exit handlers, unlike a string.
  static char name[] = "/tmp/velmora-pcap-fuzz-XXXXXX";
  static const std::string path = [] {
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    std::atexit([] { ::unlink(name); });
    return std::string(name);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

}  // namespace velmora::pcap::fuzz

#pragma once

// One private file per fuzzing process, rewritten with every input.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::pcap::fuzz {

inline const std::string& write_input(const std::uint8_t* data, std::size_t size) {
  static std::string path = [] {
    std::string p = "/tmp/velmora-pcap-fuzz-XXXXXX";
    int fd = ::mkstemp(p.data());
    if (fd >= 0) ::close(fd);
    return p;
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

}  // namespace velmora::pcap::fuzz

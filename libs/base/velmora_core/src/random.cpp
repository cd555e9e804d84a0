/*
 * Fills buffers from the kernel's random source and builds random text on top of that. A failed
 * draw ends the process, so callers need no error path and never receive a partly filled buffer.
 */
#include "velmora/core/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velmora::core {

void fill_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // A call may deliver fewer bytes than asked, so the next one continues after those already
    // written.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("velmora: getrandom failed\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string random_chars(std::size_t count, std::string_view alphabet) {
  if (alphabet.empty() || alphabet.size() > 256) std::abort();
  // Bytes at or above the largest multiple of the alphabet size are redrawn,
  // so every character is equally likely.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
  std::string text;
  text.reserve(count);
  std::array<std::byte, 64> pool{};
  // Starting at the end marks the pool as used up, which forces the first fill.
  std::size_t used = pool.size();
  while (text.size() < count) {
    if (used == pool.size()) {
      fill_random(pool);
      used = 0;
    }
    const auto value = std::to_integer<unsigned>(pool[used++]);
    // With 10 characters the limit is 250: byte 249 picks index 9, and 250 to 255 are skipped.
    if (value < limit) text.push_back(alphabet[value % alphabet.size()]);
  }
  return text;
}

}  // namespace velmora::core

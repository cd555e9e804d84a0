#pragma once

// A seeded random source for benchmark inputs made of varied parts: the same
// seed gives the same text on every machine and every run (no standard
// distribution, whose results differ between libraries).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::bench {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  // splitmix64
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // 0 up to n - 1.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  // low up to high, both included.
  std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }
  bool chance(unsigned percent) { return below(100) < percent; }

  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

  std::string number(std::size_t low, std::size_t high) { return std::to_string(between(low, high)); }

  // `length` characters drawn from `alphabet`.
  std::string of(std::string_view alphabet, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) out += alphabet[below(alphabet.size())];
    return out;
  }
  std::string alnum(std::size_t length) {
    return of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", length);
  }
  std::string hex(std::size_t length) { return of("0123456789ABCDEF", length); }

  std::string ipv4(std::string_view prefix = "10.") {
    std::string out(prefix);
    for (auto dots = std::count(prefix.begin(), prefix.end(), '.'); dots < 4; ++dots) {
      out += std::to_string(between(dots == 3 ? 1 : 0, dots == 3 ? 254 : 255));
      if (dots < 3) out += '.';
    }
    return out;
  }

  // Cisco's dotted form (0011.2233.4455) or colons (00:11:22:33:44:55).
  std::string mac(bool cisco) {
    const auto h = [this] { return of("0123456789abcdef", 2); };
    if (cisco) return h() + h() + "." + h() + h() + "." + h() + h();
    return h() + ":" + h() + ":" + h() + ":" + h() + ":" + h() + ":" + h();
  }

 private:
  std::uint64_t state_;
};

}  // namespace velmora::bench

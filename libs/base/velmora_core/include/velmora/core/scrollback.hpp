#pragma once

// The bounded record of everything a terminal session has printed: raw bytes,
// oldest first, trimmed byte by byte from the front while the retained bytes
// exceed `byte_cap` or the retained line feeds exceed `line_cap`.
//
//   auto sb = std::make_shared<Scrollback>();   // 32768 lines, 4 MiB
//   sb->append(chunk);
//   auto copy = sb->snapshot();
//   if (auto n = sb->try_len()) { ... }          // never waits
//   auto [bytes, end] = sb->snapshot_with_end(); // what is kept, and the count of bytes ever appended

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::core {

class Scrollback {
 public:
  static constexpr std::size_t k_terminal_line_cap = 32768;
  static constexpr std::size_t k_terminal_byte_cap = 4'194'304;

  explicit Scrollback(std::size_t line_cap = k_terminal_line_cap, std::size_t byte_cap = k_terminal_byte_cap)
      : line_cap(line_cap), byte_cap(byte_cap) {}
  Scrollback(const Scrollback&) = delete;
  Scrollback& operator=(const Scrollback&) = delete;

  // How many of the latest appends `end_after` still knows.
  static constexpr std::size_t k_ends_kept = 1024;

  struct Kept {
    std::vector<std::uint8_t> bytes;
    // The bytes ever appended (a clear keeps counting): where `bytes` ends.
    std::uint64_t end = 0;
  };

  void append(std::string_view bytes);
  void clear();
  std::vector<std::uint8_t> snapshot() const;
  Kept snapshot_with_end() const;
  // The bytes ever appended by the first `appends` appends of non-empty
  // bytes; nothing once that is older than the last `k_ends_kept` of them.
  std::optional<std::uint64_t> end_after(std::uint64_t appends) const;
  std::size_t len() const;
  // The length when the lock is free at once; nothing otherwise.
  std::optional<std::size_t> try_len() const;
  std::size_t line_count() const;

  // Fixed at construction; readable without the lock.
  const std::size_t line_cap;
  const std::size_t byte_cap;

 private:
  std::unique_lock<std::mutex> lock() const;

  mutable std::mutex mutex_;
  // Set when an append failed half-way; the counts can no longer be trusted.
  bool poisoned_ = false;
  std::deque<std::uint8_t> buffer_;
  std::size_t newlines_ = 0;
  std::uint64_t appended_ = 0;  // bytes ever appended
  std::uint64_t appends_ = 0;   // appends of non-empty bytes
  std::array<std::uint64_t, k_ends_kept> ends_{};  // appended_ after append n, at n % k_ends_kept
};

}  // namespace velmora::core

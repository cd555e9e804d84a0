#pragma once

// The bounded record of everything a terminal session has printed: raw bytes,
// oldest first, trimmed byte by byte from the front while the retained bytes
// exceed `byte_cap` or the retained line feeds exceed `line_cap`.
//
//   auto sb = std::make_shared<Scrollback>();   // 32768 lines, 4 MiB
//   sb->append(chunk);
//   auto copy = sb->snapshot();
//   if (auto n = sb->try_len()) { ... }          // never waits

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

  void append(std::string_view bytes);
  void clear();
  std::vector<std::uint8_t> snapshot() const;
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
};

}  // namespace velmora::core

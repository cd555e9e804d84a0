#include "velmora/core/scrollback.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace velmora::core {

std::unique_lock<std::mutex> Scrollback::lock() const {
  std::unique_lock guard(mutex_);
  if (poisoned_) {
    std::fputs("scrollback mutex poisoned\n", stderr);
    std::abort();
  }
  return guard;
}

void Scrollback::append(std::string_view bytes) {
  if (bytes.empty()) return;
  // Counted before the lock so the critical section stays short.
  const auto added = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  auto guard = lock();
  try {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  } catch (...) {
    poisoned_ = true;
    throw;
  }
  newlines_ += added;
  appended_ += bytes.size();
  ends_[appends_++ % k_ends_kept] = appended_;
  // The same bytes go as when trimming one at a time from the front, in one
  // erase: first down to the byte cap, then on past the oldest line feeds
  // over the line cap.
  auto cut = buffer_.begin();
  if (buffer_.size() > byte_cap) {
    cut += static_cast<std::ptrdiff_t>(buffer_.size() - byte_cap);
    const auto dropped = static_cast<std::size_t>(std::count(buffer_.begin(), cut, '\n'));
    newlines_ -= std::min(dropped, newlines_);
  }
  for (; newlines_ > line_cap && cut != buffer_.end(); --newlines_) {
    cut = std::find(cut, buffer_.end(), '\n');
    if (cut != buffer_.end()) ++cut;
  }
  buffer_.erase(buffer_.begin(), cut);
}

void Scrollback::clear() {
  auto guard = lock();
  buffer_.clear();
  newlines_ = 0;
}

std::vector<std::uint8_t> Scrollback::snapshot() const {
  auto guard = lock();
  return {buffer_.begin(), buffer_.end()};
}

Scrollback::Kept Scrollback::snapshot_with_end() const {
  auto guard = lock();
  return {{buffer_.begin(), buffer_.end()}, appended_};
}

std::optional<std::uint64_t> Scrollback::end_after(std::uint64_t appends) const {
  auto guard = lock();
  if (appends == 0) return 0;
  if (appends > appends_ || appends_ - appends >= k_ends_kept) return std::nullopt;
  return ends_[(appends - 1) % k_ends_kept];
}

std::size_t Scrollback::len() const {
  auto guard = lock();
  return buffer_.size();
}

std::optional<std::size_t> Scrollback::try_len() const {
  std::unique_lock guard(mutex_, std::try_to_lock);
  if (!guard.owns_lock() || poisoned_) return std::nullopt;
  return buffer_.size();
}

std::size_t Scrollback::line_count() const {
  auto guard = lock();
  return newlines_;
}

}  // namespace velmora::core

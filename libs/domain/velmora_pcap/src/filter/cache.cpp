/*
 * Keeps two bounded lists in memory, most recently used first: compiled filters by their text, and
 * result positions by text and state of the capture. Each class guards its list with its own
 * mutex. A hit on the first lookup is spliced to the front, and entries over the limit leave from
 * the back.
 */
#include "velmora/pcap/filter/cache.hpp"

#include <algorithm>
#include <utility>

namespace velmora::pcap::filter {
namespace {

// An error is a normal result here and is cached like a filter, so a bad text is not parsed again
// while its entry lasts.
CompiledFilter compile_shared(std::string_view text) {
  auto compiled = compile_filter(text);
  if (auto* e = std::get_if<FilterError>(&compiled)) return std::move(*e);
  return std::make_shared<const DisplayFilter>(std::move(std::get<DisplayFilter>(compiled)));
}

}  // namespace

CompiledFilter CompiledFilters::compile(std::string_view text) {
  if (text.size() > k_longest_kept_text || capacity_ == 0) return compile_shared(text);
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.text == text; });
    if (found != entries_.end()) {
      entries_.splice(entries_.begin(), entries_, found);
      return found->compiled;
    }
  }
  // Compiled outside the lock: a long filter does not hold up the others.
  auto out = compile_shared(text);
  std::lock_guard lock(mutex_);
  // Another thread may have added the same text while the lock was free. Its entry is used, so no
  // text is listed twice.
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.text == text; });
  if (found != entries_.end()) return found->compiled;
  entries_.push_front({std::string(text), out});
  while (entries_.size() > capacity_) entries_.pop_back();
  return out;
}

bool CompiledFilters::holds(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.text == text; });
}

std::size_t CompiledFilters::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

CompiledFilters& shared_compiled_filters() {
  static CompiledFilters filters;
  return filters;
}

Positions FilterResults::find(std::string_view text, const analysis::CaptureIndex& index) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.text == text; });
  if (found == entries_.end()) return nullptr;
  // A result is valid only for the same generation and row count; otherwise it is dropped on the
  // spot.
  if (found->generation != index.generation || found->packets != index.rows.size()) {
    drop(found);
    return nullptr;
  }
  entries_.splice(entries_.begin(), entries_, found);
  return found->positions;
}

void FilterResults::store(std::string_view text, const analysis::CaptureIndex& index, Positions positions) {
  if (!positions) return;
  const std::size_t size = positions->size() * sizeof(std::uint64_t) + text.size();
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.text == text; });
  // Dropped before the size test, so the old result goes even when the new one is too large to
  // keep.
  if (found != entries_.end()) drop(found);
  if (size > limits_.bytes || limits_.entries == 0) return;
  entries_.push_front({std::string(text), index.generation, index.rows.size(), std::move(positions), size});
  bytes_ += size;
  while (entries_.size() > limits_.entries || bytes_ > limits_.bytes) drop(std::prev(entries_.end()));
}

// Call with mutex_ held. The size is subtracted first, because erase makes the iterator invalid.
void FilterResults::drop(std::list<Entry>::iterator entry) {
  bytes_ -= entry->bytes;
  entries_.erase(entry);
}

std::size_t FilterResults::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t FilterResults::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace velmora::pcap::filter

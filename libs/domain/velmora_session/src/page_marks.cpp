#include "velmora/session/page_marks.hpp"

#include <algorithm>

namespace velmora::session {
namespace {

// The characters of UTF-8 text: every byte but the continuation ones.
std::size_t page_id_characters(std::string_view id) {
  return static_cast<std::size_t>(std::ranges::count_if(id, [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::uint64_t PageMarks::sent(std::size_t bytes) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  for (auto& page : pages_) {
    // Silence counts from when the page first had something to draw.
    if (page.drawn == sent_) page.heard_at = now;
  }
  sent_ += bytes;
  return sent_;
}

Result<void> PageMarks::drawn(std::string_view id, std::uint64_t end) {
  if (id.empty() || page_id_characters(id) > k_page_id_limit) return fail("a page id is 1 to 64 characters");
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  // A mark past what was sent is from an earlier run of the session (a
  // restarted shell starts its count anew): the page has drawn all of it.
  const auto drawn = std::min(end, sent_);
  auto page = std::ranges::find(pages_, id, &Page::id);
  if (page != pages_.end()) {
    page->drawn = drawn;
    page->heard_at = now;
    return {};
  }
  if (pages_.size() >= k_pages_per_session) pages_.erase(std::ranges::min_element(pages_, {}, &Page::heard_at));
  pages_.push_back(Page{std::string(id), drawn, now});
  return {};
}

std::size_t PageMarks::behind() const {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  std::uint64_t most = 0;
  for (const auto& page : pages_) {
    const auto undrawn = sent_ - page.drawn;
    if (undrawn > 0 && now - page.heard_at >= silent_after_) continue;
    most = std::max(most, undrawn);
  }
  return static_cast<std::size_t>(most);
}

std::size_t PageMarks::pages() const {
  std::lock_guard lock(mutex_);
  return pages_.size();
}

}  // namespace velmora::session

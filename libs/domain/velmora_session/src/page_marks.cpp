#include "velmora/session/page_marks.hpp"

#include <algorithm>
#include <optional>

namespace velmora::session {
namespace {

// The characters of UTF-8 text: every byte but the continuation ones.
std::size_t page_id_characters(std::string_view id) {
  return static_cast<std::size_t>(std::ranges::count_if(id, [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::uint64_t PageMarks::start_run() {
  std::lock_guard lock(mutex_);
  // Past what a replay gave out too, so that no mark of the new run is one
  // a page already has.
  sent_ = std::max(sent_, replayed_);
  run_start_ = sent_;
  return run_start_;
}

std::uint64_t PageMarks::run_start() const {
  std::lock_guard lock(mutex_);
  return run_start_;
}

void PageMarks::sent_to(std::uint64_t end) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  for (auto& page : pages_) {
    // Stalling counts from when the page last had little to draw.
    if (undrawn(page) <= k_page_drawn_caught_up) page.caught_up_at = now;
  }
  sent_ = std::max(sent_, end);
}

void PageMarks::replayed_to(std::uint64_t end) {
  std::lock_guard lock(mutex_);
  replayed_ = std::max(replayed_, end);
}

bool PageMarks::same_owner(const Page& page, const PageOwner& owner) {
  if (!owner) return !page.owned;
  const std::weak_ptr<const void> given = owner;
  return page.owned && !page.owner.owner_before(given) && !given.owner_before(page.owner);
}

void PageMarks::forget_gone_owners() {
  std::erase_if(pages_, [](const Page& page) { return page.owned && page.owner.expired(); });
}

bool PageMarks::counts(const Page& page, Clock::time_point now) const {
  return undrawn(page) <= k_page_drawn_caught_up || now - page.caught_up_at < stalled_after_;
}

Result<void> PageMarks::drawn(const PageOwner& owner, std::string_view id, std::uint64_t end) {
  if (id.empty() || page_id_characters(id) > k_page_id_limit) return fail("a page id is 1 to 64 characters");
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  forget_gone_owners();
  // A mark past what was sent or replayed is from an earlier run of the
  // page's count: the page has drawn all of it.
  const auto drawn = std::min(end, std::max(sent_, replayed_));
  auto page = std::ranges::find(pages_, id, &Page::id);
  if (page != pages_.end()) {
    if (!same_owner(*page, owner)) return fail("page id " + std::string(id) + " belongs to another page connection");
    if (drawn > page->drawn) page->drew_at = now;
    page->drawn = drawn;
    if (undrawn(*page) <= k_page_drawn_caught_up) page->caught_up_at = now;
    return {};
  }
  const auto own = std::ranges::count_if(pages_, [&](const Page& p) { return same_owner(p, owner); });
  if (owner && static_cast<std::size_t>(own) >= k_page_ids_per_owner) {
    return fail("a page connection reports under at most " + std::to_string(k_page_ids_per_owner) + " page ids");
  }
  if (pages_.size() >= k_pages_per_session) {
    // A page that does not count makes room first, then the one caught up longest ago.
    auto room = std::ranges::min_element(pages_, [&](const Page& a, const Page& b) {
      const bool a_counts = counts(a, now);
      if (a_counts != counts(b, now)) return !a_counts;
      return a.caught_up_at < b.caught_up_at;
    });
    pages_.erase(room);
  }
  pages_.push_back(Page{std::string(id), owner, owner != nullptr, drawn, now, now});
  return {};
}

std::size_t PageMarks::behind() const {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  std::uint64_t most = 0;
  bool any_counts = false;
  std::optional<std::uint64_t> least_drawing;
  for (auto& page : pages_) {
    if (page.owned && page.owner.expired()) continue;
    const auto left = undrawn(page);
    if (left <= k_page_drawn_caught_up) page.caught_up_at = now;
    if (now - page.drew_at < stalled_after_) least_drawing = std::min(least_drawing.value_or(left), left);
    if (!counts(page, now)) continue;
    any_counts = true;
    most = std::max(most, left);
  }
  if (!any_counts && least_drawing) return static_cast<std::size_t>(*least_drawing);
  return static_cast<std::size_t>(most);
}

std::size_t PageMarks::pages() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(pages_, [](const Page& page) {
    return !page.owned || !page.owner.expired();
  }));
}

}  // namespace velmora::session

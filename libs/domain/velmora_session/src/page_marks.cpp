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

// Reports closer together than this are measured as one stretch; a
// stretch's weight against what came before grows with its length.
constexpr double k_shortest_stretch = 0.01;
constexpr double k_rate_memory = 0.3;

}  // namespace

std::size_t page_allowance(double bytes_per_second) {
  if (!(bytes_per_second > 0)) return k_page_drawn_behind;
  const double ahead = bytes_per_second * std::chrono::duration<double>(k_page_ahead_time).count();
  if (ahead >= static_cast<double>(k_page_ahead_ceiling)) return k_page_ahead_ceiling;
  return std::max(k_page_ahead_floor, static_cast<std::size_t>(ahead));
}

void DrawRate::report(Clock::time_point at, std::uint64_t drawn, std::uint64_t sent) {
  const bool busy = sent > drawn;
  if (started_ && busy_ && busy && drawn >= from_drawn_) {
    const double stretch = std::chrono::duration<double>(at - from_).count();
    if (stretch < k_shortest_stretch) return;
    const double measured = static_cast<double>(drawn - from_drawn_) / stretch;
    const double weight = stretch / (stretch + k_rate_memory);
    rate_ = rate_ > 0 ? rate_ + weight * (measured - rate_) : measured;
  }
  started_ = true;
  busy_ = busy;
  from_ = at;
  from_drawn_ = drawn;
}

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
  const auto now = now_();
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

bool PageMarks::counts(const Page& page, Clock::time_point now, bool beside_one_caught_up) const {
  // Beside a page that keeps up, a page that takes long to catch up (a tab
  // the browser throttles in the background) would hold both to its speed.
  const auto wait = beside_one_caught_up ? stalled_after_ / 4 : stalled_after_;
  return undrawn(page) <= k_page_drawn_caught_up || now - page.caught_up_at < wait;
}

Result<void> PageMarks::drawn(const PageOwner& owner, std::string_view id, std::uint64_t end) {
  if (id.empty() || page_id_characters(id) > k_page_id_limit) return fail("a page id is 1 to 64 characters");
  const auto now = now_();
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
    page->rate.report(now, drawn, sent_);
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
  pages_.back().rate.report(now, drawn, sent_);
  return {};
}

std::size_t PageMarks::behind() const { return pace().behind; }

PagePace PageMarks::pace() const {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  std::uint64_t most = 0;
  std::size_t allowance = k_page_ahead_ceiling;
  bool any_counts = false;
  std::optional<PagePace> least_drawing;
  int caught_up = 0;
  for (const auto& page : pages_) {
    if (!(page.owned && page.owner.expired()) && undrawn(page) <= k_page_drawn_caught_up) ++caught_up;
  }
  for (auto& page : pages_) {
    if (page.owned && page.owner.expired()) continue;
    const auto left = undrawn(page);
    const auto allows = page_allowance(page.rate.bytes_per_second());
    if (left <= k_page_drawn_caught_up) page.caught_up_at = now;
    if (now - page.drew_at < stalled_after_ && (!least_drawing || left < least_drawing->behind)) {
      least_drawing = PagePace{static_cast<std::size_t>(left), allows};
    }
    if (!counts(page, now, caught_up > (left <= k_page_drawn_caught_up ? 1 : 0))) continue;
    any_counts = true;
    most = std::max(most, left);
    allowance = std::min(allowance, allows);
  }
  if (!any_counts && least_drawing) return *least_drawing;
  if (!any_counts) return {};
  return PagePace{static_cast<std::size_t>(most), allowance};
}

std::size_t PageMarks::pages() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(pages_, [](const Page& page) {
    return !page.owned || !page.owner.expired();
  }));
}

}  // namespace velmora::session

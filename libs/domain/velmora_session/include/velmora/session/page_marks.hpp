#pragma once

// How much of one session's output each page has drawn. Each output chunk
// is marked with the count of the session's bytes up to its end; a page
// reports, now and then, the mark of the last chunk its terminal has parsed.
// The slowest page that keeps up sets the session's pace. A page id belongs
// to the page connection that first reported it, and goes with it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::session {

// A page this far behind what it was sent is waited for, and is caught up
// once it is less: small enough that a page draws it in well under half a
// second, so an interrupt's answer is on screen soon after.
inline constexpr std::size_t k_page_drawn_behind = 256 * 1024;
inline constexpr std::size_t k_page_drawn_caught_up = 64 * 1024;
// A page (or a page transport) that has not caught up for this long while
// output waits for it is not waited for until it catches up again.
inline constexpr std::chrono::milliseconds k_page_stalled{2000};
// Pages remembered per session, and page ids one page connection may report under.
inline constexpr std::size_t k_pages_per_session = 8;
inline constexpr std::size_t k_page_ids_per_owner = 4;
inline constexpr std::size_t k_page_id_limit = 64;

// The page connection a report came through (its transport's token, held
// while the connection is open); null for callers inside the program.
using PageOwner = std::shared_ptr<const void>;

class PageMarks {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageMarks(std::chrono::milliseconds stalled_after = k_page_stalled) : stalled_after_(stalled_after) {}

  // A new run of the session's output (its first, or a restarted shell's)
  // begins at the returned mark: the run's own byte counts are added to it.
  std::uint64_t start_run();
  std::uint64_t run_start() const;
  // Everything up to the mark `end` has been sent to the pages.
  void sent_to(std::uint64_t end);
  // A page was given the session's output up to the mark `end` from its
  // scrollback, which may be ahead of what was sent: a page reporting up to
  // it has drawn that much.
  void replayed_to(std::uint64_t end);
  // A page has drawn everything up to the chunk marked `end`. Refused for a
  // page id of another connection, or past the connection's share of ids.
  Result<void> drawn(const PageOwner& owner, std::string_view page, std::uint64_t end);
  // The most a page that keeps up has been sent and not drawn; with none
  // keeping up, the least of those still drawing, so that a page slower
  // than the output is still waited for.
  std::size_t behind() const;
  std::size_t pages() const;

 private:
  struct Page {
    std::string id;
    std::weak_ptr<const void> owner;
    bool owned = false;          // reported through a page connection
    std::uint64_t drawn = 0;     // the mark it last reported, at most what was sent or replayed
    Clock::time_point caught_up_at;  // when it was last at most `k_page_drawn_caught_up` behind
    Clock::time_point drew_at;       // when its mark last moved on
  };

  bool counts(const Page& page, Clock::time_point now) const;
  std::uint64_t undrawn(const Page& page) const { return sent_ > page.drawn ? sent_ - page.drawn : 0; }
  static bool same_owner(const Page& page, const PageOwner& owner);
  void forget_gone_owners();

  std::chrono::milliseconds stalled_after_;
  mutable std::mutex mutex_;
  std::uint64_t sent_ = 0;
  std::uint64_t replayed_ = 0;  // the furthest mark a replay gave out
  std::uint64_t run_start_ = 0;
  mutable std::vector<Page> pages_;
};

}  // namespace velmora::session

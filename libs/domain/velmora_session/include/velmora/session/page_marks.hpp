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

// A page is waited for once the session has run this far ahead of what it
// drew: about a tenth of a second of its drawing lately, so that an
// interrupt's answer is on screen soon after. The floor leaves room for a
// report's worth (the page reports every 64 KiB) and the catch-up mark; the
// ceiling bounds what a fast page still draws after an interrupt; a page
// whose pace is not known yet gets `k_page_drawn_behind`. A page waited for is caught up once it has
// less than `k_page_drawn_caught_up` to draw.
inline constexpr std::chrono::milliseconds k_page_ahead_time{100};
inline constexpr std::size_t k_page_ahead_floor = 128 * 1024;
inline constexpr std::size_t k_page_ahead_ceiling = 1024 * 1024;
inline constexpr std::size_t k_page_drawn_behind = 256 * 1024;
inline constexpr std::size_t k_page_drawn_caught_up = 64 * 1024;

// How far a session may run ahead of a page drawing `bytes_per_second`
// (0: not known yet).
std::size_t page_allowance(double bytes_per_second);

// A page's drawing speed from its reports. Only a stretch through which the
// page had more to draw than it drew counts: a page that drew all it had,
// then waited, shows the output's speed, not its own. Recent stretches weigh
// most, so that the speed follows a page that slows down or speeds up.
class DrawRate {
 public:
  using Clock = std::chrono::steady_clock;

  // At `at` the page has drawn up to `drawn` of the `sent` bytes sent to it.
  void report(Clock::time_point at, std::uint64_t drawn, std::uint64_t sent);
  // Bytes per second; 0 until a stretch has been measured.
  double bytes_per_second() const { return rate_; }

 private:
  bool started_ = false;
  bool busy_ = false;  // it had more to draw at `from_`
  Clock::time_point from_{};
  std::uint64_t from_drawn_ = 0;
  double rate_ = 0;
};

// Where the slowest page that counts stands.
struct PagePace {
  std::size_t behind = 0;                       // what it was sent and has not drawn
  std::size_t allowance = k_page_drawn_behind;  // how far ahead of it the session may run
};

// A page (or a page transport) that has not caught up for this long while
// output waits for it is not waited for until it catches up again; beside a
// page that has caught up, after a quarter of it.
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

  // The clock the marks are timed by (a test's own, say).
  using Now = Clock::time_point (*)();

  explicit PageMarks(std::chrono::milliseconds stalled_after = k_page_stalled, Now now = &Clock::now)
      : stalled_after_(stalled_after), now_(now) {}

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
  // The same, with how far ahead of that page the session may run: the
  // least allowance among the pages counted.
  PagePace pace() const;
  std::size_t pages() const;

 private:
  struct Page {
    std::string id;
    std::weak_ptr<const void> owner;
    bool owned = false;          // reported through a page connection
    std::uint64_t drawn = 0;     // the mark it last reported, at most what was sent or replayed
    Clock::time_point caught_up_at;  // when it was last at most `k_page_drawn_caught_up` behind
    Clock::time_point drew_at;       // when its mark last moved on
    DrawRate rate = {};
  };

  bool counts(const Page& page, Clock::time_point now, bool beside_one_caught_up = false) const;
  std::uint64_t undrawn(const Page& page) const { return sent_ > page.drawn ? sent_ - page.drawn : 0; }
  static bool same_owner(const Page& page, const PageOwner& owner);
  void forget_gone_owners();

  std::chrono::milliseconds stalled_after_;
  Now now_;
  mutable std::mutex mutex_;
  std::uint64_t sent_ = 0;
  std::uint64_t replayed_ = 0;  // the furthest mark a replay gave out
  std::uint64_t run_start_ = 0;
  mutable std::vector<Page> pages_;
};

}  // namespace velmora::session

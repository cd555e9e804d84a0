#pragma once

// How much of one session's output each page has drawn. The forwarder counts
// the bytes it sends and marks each chunk with the count at its end; a page
// reports, now and then, the mark of the last chunk its terminal has parsed.
// The slowest page that still reports sets the session's pace; a page that
// has output waiting and reports nothing for a while (a closed tab, a frozen
// browser) is left out until it reports again.

#include <chrono>
#include <cstddef>
#include <cstdint>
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
// A page with output waiting that reports nothing for this long is not waited
// for. A live page on a busy machine can take seconds over one batch, and
// leaving it out then pours the flood into it; a gone page costs one wait.
inline constexpr std::chrono::milliseconds k_page_silent{10000};
// Pages remembered per session; the one heard from longest ago makes room.
inline constexpr std::size_t k_pages_per_session = 8;
inline constexpr std::size_t k_page_id_limit = 64;

class PageMarks {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageMarks(std::chrono::milliseconds silent_after = k_page_silent) : silent_after_(silent_after) {}

  // The forwarder sends this much more to every page; the count at its end.
  std::uint64_t sent(std::size_t bytes);
  // A page has drawn everything up to the chunk marked `end`.
  Result<void> drawn(std::string_view page, std::uint64_t end);
  // The most a page that still reports has been sent and not drawn.
  std::size_t behind() const;
  std::size_t pages() const;

 private:
  struct Page {
    std::string id;
    std::uint64_t drawn = 0;     // the mark it last reported, at most what was sent
    Clock::time_point heard_at;  // its last report, or when output began to wait for it
  };

  std::chrono::milliseconds silent_after_;
  mutable std::mutex mutex_;
  std::uint64_t sent_ = 0;
  std::vector<Page> pages_;
};

}  // namespace velmora::session

/*
 * Turns session data into the plain values that views show: opening times as text, scrollback as
 * decoded text, and summaries in a fixed order. A time whose year falls outside 0 to 9999 has no
 * text form here and becomes nullopt or an empty string, depending on the function called. The
 * functions keep no state between calls.
 */
#include "velmora/session/session_view.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "velmora/core/rfc3339.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::session {

std::optional<std::string> format_open_time(std::chrono::system_clock::time_point time) {
  // floor, unlike a cast, rounds times before 1970 down, so they fall on the right day and year.
  const std::chrono::year_month_day date(std::chrono::floor<std::chrono::days>(time));
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return std::nullopt;
  return core::format_rfc3339_utc(time);
}

std::string rfc3339_or_empty(std::chrono::system_clock::time_point time) {
  return format_open_time(time).value_or(std::string());
}

ScrollbackRead read_scrollback(const core::Scrollback& scrollback) {
  const auto bytes = scrollback.snapshot();
  ScrollbackRead read;
  read.at_capacity = scrollback.len() >= scrollback.byte_cap || scrollback.line_count() >= scrollback.line_cap;
  read.text = core::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return read;
}

void sort_by_session_id(std::vector<SessionSummary>& summaries) {
  // std::string compares as unsigned bytes, a prefix first. The position
  // breaks ties, which keeps the sort stable without the temporary buffer of
  // std::stable_sort (deprecated in the library clang builds against).
  std::vector<std::size_t> order(summaries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&summaries](std::size_t a, std::size_t b) {
    const auto& ia = summaries[a].session_id;
    const auto& ib = summaries[b].session_id;
    return ia != ib ? ia < ib : a < b;
  });
  std::vector<SessionSummary> sorted;
  sorted.reserve(summaries.size());
  // The comparison above reads the ids in place, so nothing may be moved out until the sort is
  // done.
  for (std::size_t i : order) sorted.push_back(std::move(summaries[i]));
  summaries = std::move(sorted);
}

}  // namespace velmora::session

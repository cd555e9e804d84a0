/*
 * Checks the conversion between system clock times and RFC 3339 text in both directions. The
 * format table holds each time with its two spellings, one with trailing zeros of the fraction
 * trimmed and one with six fixed digits, and parses the trimmed one back. Further tests cover the
 * UTC day, offsets and lower-case letters, and text that must be refused with no value.
 */
#include "velmora/core/rfc3339.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::core {
namespace {

using namespace std::chrono;

// Builds a time from a UTC date and an offset into that day, cast to the clock's own tick so that
// it compares directly with parsed results.
system_clock::time_point at(year_month_day date, nanoseconds since_midnight = {}) {
  return time_point_cast<system_clock::duration>(sys_days(date) + since_midnight);
}

struct FormatCase {
  system_clock::time_point time;
  const char* trimmed;
  const char* micros;
};

TEST(Rfc3339, FormatsUtcWithTrimmedOrFixedFraction) {
  const auto noon = hours{12};
  // Digits beyond microseconds are cut, not rounded: .999999999 gives .999999 and stays on 29
  // February. Half a second before the epoch is written as 23:59:59.5 of the day before, so the
  // fraction counts forward even for negative times.
  const std::vector<FormatCase> cases = {
      {at(2026y / 3 / 1, noon), "2026-03-01T12:00:00Z", "2026-03-01T12:00:00.000000Z"},
      {at(2026y / 3 / 1, noon + 500ms), "2026-03-01T12:00:00.5Z", "2026-03-01T12:00:00.500000Z"},
      {at(2026y / 3 / 1, noon + 120ms), "2026-03-01T12:00:00.12Z", "2026-03-01T12:00:00.120000Z"},
      {at(2026y / 3 / 1, noon + 123456789ns), "2026-03-01T12:00:00.123456789Z", "2026-03-01T12:00:00.123456Z"},
      {at(2026y / 3 / 1, noon + 1us), "2026-03-01T12:00:00.000001Z", "2026-03-01T12:00:00.000001Z"},
      {at(1970y / 1 / 1), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000000Z"},
      {at(1970y / 1 / 1) - 500ms, "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500000Z"},
      {at(2024y / 2 / 29, hours{23} + minutes{59} + seconds{59} + 999999999ns), "2024-02-29T23:59:59.999999999Z",
       "2024-02-29T23:59:59.999999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trimmed);
    EXPECT_EQ(format_rfc3339_utc(c.time), c.trimmed);
    EXPECT_EQ(format_rfc3339_utc_micros(c.time), c.micros);
    // The trimmed form is the one parsed back because it keeps nanoseconds; the fixed form has
    // lost them.
    EXPECT_EQ(parse_rfc3339(c.trimmed), c.time);
  }
}

// Times before 1970 must round down to their day: rounding towards zero would put the last second
// of 1969 on 1970-01-01.
TEST(Rfc3339, DateTextIsTheUtcDay) {
  EXPECT_EQ(utc_date_text(at(2026y / 3 / 1)), "2026-03-01");
  EXPECT_EQ(utc_date_text(at(2026y / 3 / 2) - 1ns), "2026-03-01");
  EXPECT_EQ(utc_date_text(at(1970y / 1 / 1) - 1s), "1969-12-31");
}

// The offset is subtracted from the local time: 13:30 minus 01:30 is 12:00, and 23:00 plus 13
// hours is noon of the next day, 1 March as 2026 has no 29 February.
TEST(Rfc3339, ParsesOffsetsAndLowerCaseLetters) {
  const auto noon = at(2026y / 3 / 1, hours{12});
  EXPECT_EQ(parse_rfc3339("2026-03-01T13:30:00+01:30"), noon);
  EXPECT_EQ(parse_rfc3339("2026-03-01T07:00:00-05:00"), noon);
  EXPECT_EQ(parse_rfc3339("2026-02-28T23:00:00-13:00"), noon);
  EXPECT_EQ(parse_rfc3339("2026-03-01t12:00:00z"), noon);
  EXPECT_EQ(parse_rfc3339("2026-03-01T12:00:00.000Z"), noon);
}

// Among the refused forms are a leap second (:60), a tenth fraction digit, an offset without its
// colon, and offset hours of 24 or minutes of 60.
TEST(Rfc3339, RefusesMalformedText) {
  for (const char* text : {
           "",
           "2026-03-01",
           "2026-03-01T12:00:00",
           "2026-03-01 12:00:00Z",
           "2026-3-01T12:00:00Z",
           "2026-02-29T12:00:00Z",
           "2026-13-01T12:00:00Z",
           "2026-03-01T24:00:00Z",
           "2026-03-01T12:60:00Z",
           "2026-03-01T12:00:60Z",
           "2026-03-01T12:00:00.Z",
           "2026-03-01T12:00:00.1234567891Z",
           "2026-03-01T12:00:00Zjunk",
           "2026-03-01T12:00:00+0100",
           "2026-03-01T12:00:00+01:60",
           "2026-03-01T12:00:00+24:00",
           "2026/03/01T12:00:00Z",
       }) {
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace velmora::core

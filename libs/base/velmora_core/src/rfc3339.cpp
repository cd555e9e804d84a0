/*
 * Converts between system clock times and RFC 3339 text. Both directions work in nanoseconds:
 * formatting splits a time into a calendar date and a time of day, always in UTC, while parsing
 * checks fixed columns first and then walks over the optional fraction and the required zone. Text
 * that does not match completely gives an empty optional.
 */
#include "velmora/core/rfc3339.hpp"

#include <fmt/core.h>

#include <cstdint>

namespace velmora::core {
namespace {

using namespace std::chrono;

struct Parts {
  year_month_day date;
  hh_mm_ss<nanoseconds> clock;
};

Parts split(system_clock::time_point time) {
  const auto ns = time_point_cast<nanoseconds>(time);
  // floor rounds towards the past, so the time of day is never negative: one nanosecond before
  // 1970 becomes 1969-12-31 and 23:59:59.999999999.
  const auto day = floor<days>(ns);
  return {year_month_day(day), hh_mm_ss<nanoseconds>(ns - day)};
}

std::string format_with(system_clock::time_point time, bool fixed_micros) {
  const Parts p = split(time);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(p.date.year()), unsigned(p.date.month()),
                                 unsigned(p.date.day()), p.clock.hours().count(), p.clock.minutes().count(),
                                 p.clock.seconds().count());
  const auto fraction = p.clock.subseconds().count();
  if (fixed_micros) {
    // Cuts off rather than rounds, so 1999 ns is written as .000001.
    text += fmt::format(".{:06}", fraction / 1000);
  } else if (fraction != 0) {
    // Padding to nine digits keeps the leading zeros: 1000 ns becomes 000001000 and then .000001.
    // The fraction is not zero here, so the loop stops at a digit before the text runs out.
    std::string digits = fmt::format("{:09}", fraction);
    while (digits.back() == '0') digits.pop_back();
    text += '.';
    text += digits;
  }
  text += 'Z';
  return text;
}

// Reads exactly `count` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool expect(std::string_view text, std::size_t pos, char a, char b = '\0') {
  // A zero `b` means there is no second choice.
  return pos < text.size() && (text[pos] == a || (b != '\0' && text[pos] == b));
}

}  // namespace

std::string format_rfc3339_utc(system_clock::time_point time) { return format_with(time, false); }

std::string format_rfc3339_utc_micros(system_clock::time_point time) { return format_with(time, true); }

std::string utc_date_text(system_clock::time_point time) {
  const Parts p = split(time);
  return fmt::format("{:04}-{:02}-{:02}", int(p.date.year()), unsigned(p.date.month()), unsigned(p.date.day()));
}

std::optional<system_clock::time_point> parse_rfc3339(std::string_view text) {
  // The date and time take exactly 19 characters, so each field has a fixed column; the separators
  // between them are checked below.
  const auto y = digits(text, 0, 4);
  const auto mo = digits(text, 5, 2);
  const auto d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2);
  const auto mi = digits(text, 14, 2);
  const auto s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || !expect(text, 4, '-') || !expect(text, 7, '-') ||
      !expect(text, 10, 'T', 't') || !expect(text, 13, ':') || !expect(text, 16, ':')) {
    return std::nullopt;
  }
  const year_month_day date{year{*y}, month{unsigned(*mo)}, day{unsigned(*d)}};
  // ok() rejects days such as 30 February. A leap second written as 60 is refused too.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;

  std::size_t pos = 19;
  std::int64_t fraction_ns = 0;
  if (expect(text, pos, '.')) {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // More than nine digits would be finer than a nanosecond and are refused, not rounded.
      if (++count > 9) return std::nullopt;
      fraction_ns = fraction_ns * 10 + (text[pos] - '0');
      ++pos;
    }
    if (count == 0) return std::nullopt;
    // Scales to nanoseconds: ".25" reads as 25 with count 2, and seven more zeros make it
    // 250000000.
    for (; count < 9; ++count) fraction_ns *= 10;
  }

  minutes offset{0};
  if (expect(text, pos, 'Z', 'z')) {
    ++pos;
  } else if (expect(text, pos, '+', '-')) {
    const bool negative = text[pos] == '-';
    const auto oh = digits(text, pos + 1, 2);
    const auto om = digits(text, pos + 4, 2);
    if (!oh || !om || !expect(text, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours{*oh} + minutes{*om};
    if (negative) offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;

  const auto local = sys_days(date) + hours{*h} + minutes{*mi} + seconds{*s} + nanoseconds{fraction_ns};
  // The offset says how far local time is ahead of UTC, so it is subtracted: 12:00+02:00 becomes
  // 10:00 UTC.
  return time_point_cast<system_clock::duration>(local - offset);
}

}  // namespace velmora::core

/*
 * Turns sizes, durations, timestamps and counts into display text. The functions are independent
 * and share no state. Times enter as microseconds and are cut, not rounded, to milliseconds; dates
 * are computed arithmetically in UTC, without a time zone lookup.
 */
#include "velmora/pcap/format.hpp"

#include <cstdio>

#include "analysis/report_text.hpp"

namespace velmora::pcap {

using analysis::detail::fixed;

std::string format_byte_size(std::uint64_t bytes) {
  if (bytes == 0) return "0 B";
  if (bytes < 1000) return std::to_string(bytes) + " B";
  auto v = static_cast<double>(bytes);
  // The unit is picked from the exact byte count, before any rounding: 999,999 is still KB,
  // 1,000,000 is the first MB.
  if (bytes < 1000000) return fixed(v / 1e3, 2) + " KB";
  if (bytes < 1000000000) return fixed(v / 1e6, 2) + " MB";
  return fixed(v / 1e9, 2) + " GB";
}

// Negative input shows as zero. Hours do not wrap at a day: 90,061,001,000 µs gives 25:01:01.001.
std::string format_duration_us(std::int64_t micros) {
  if (micros < 0) micros = 0;
  auto ms = micros / 1000;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return buf;
}

std::string format_timestamp_us(std::int64_t micros) {
  // Plain division rounds toward zero, which would leave negative remainders before 1970. With the
  // floor, -1 µs becomes 1969-12-31 23:59:59.999.
  auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  std::int64_t ms_total = floor_div(micros, 1000);
  std::int64_t secs = floor_div(ms_total, 1000);
  auto ms = ms_total - secs * 1000;
  std::int64_t days = floor_div(secs, 86400);
  std::int64_t sod = secs - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = days + 719468;
  // Eras are 400 years of 146097 days, with years starting on 1 March so that a leap day comes
  // last. For 1970-01-01, z is 719468, era 4, doe 135080, yoe 369 and doy 306.
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still belong to the March-based year before: mp 10 gives month 1, and
  // 1969 becomes 1970.
  if (m <= 2) ++y;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(sod / 3600),
                static_cast<long long>(sod / 60 % 60), static_cast<long long>(sod % 60), static_cast<long long>(ms));
  return buf;
}

std::string format_count(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: 1234567 gets one before the 2
    // and one before the 5.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace velmora::pcap

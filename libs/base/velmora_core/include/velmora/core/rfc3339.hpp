#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// "2026-03-01T12:00:00Z" in UTC; a fraction of a second is written with its
// trailing zeros removed (".5", ".123456789") and left out when it is zero.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

// The same form with exactly six fraction digits ("...T12:00:00.500000Z"),
// for columns of equal width such as log lines.
std::string format_rfc3339_utc_micros(std::chrono::system_clock::time_point time);

// Reads an RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction of
// 1 to 9 digits, then "Z" or a "+HH:MM"/"-HH:MM" offset ("t" and "z" too).
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// "YYYY-MM-DD" of the UTC day that holds `time`.
std::string utc_date_text(std::chrono::system_clock::time_point time);

}  // namespace velmora::core

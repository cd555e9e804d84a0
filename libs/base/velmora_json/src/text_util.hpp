#pragma once

// Number and text layout shared by the writer and the message texts.

#include <string>
#include <string_view>

namespace velmora::json::detail {

// Shortest round-trip digits of a finite double: value = d.ddd × 10^exponent.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
ShortestDigits shortest_digits(double finite);

// Plain decimal notation of the shortest digits, never an exponent, with ".0"
// when there would be no decimal point.
std::string plain_decimal(const ShortestDigits& d);

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there do
// not start one; `invalid_len` then holds the length of the maximal ill-formed
// prefix to skip (at least 1).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t& invalid_len);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace velmora::json::detail

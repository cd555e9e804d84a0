/*
 * Splits doubles into decimal digits and an exponent, lays those out without an exponent, and
 * checks or repairs UTF-8. The number half works in two steps, so a caller can look at the
 * exponent before choosing a layout. The text half rests on one sequence scanner that both
 * validation and replacement step through.
 */
#include "text_util.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace velmora::json::detail {

ShortestDigits shortest_digits(double finite) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, finite, std::chars_format::scientific);
  (void)ec;  // 64 bytes always suffice for a double
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  ShortestDigits out;
  std::size_t i = 0;
  if (s[i] == '-') {
    out.negative = true;
    ++i;
  }
  // The point is dropped and its place is kept by the exponent alone: 80.5 prints as 8.05e+01 and
  // becomes digits "805" with exponent 1.
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] != '.') out.digits.push_back(s[i]);
  }
  ++i;  // 'e'
  int exponent = 0;
  std::string_view exp_text = s.substr(i);
  // std::from_chars does not accept a leading plus; with it left in, the exponent would stay 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  out.exponent = exponent;
  return out;
}

std::string plain_decimal(const ShortestDigits& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  // No digit falls behind the point here, so zeros fill up to the units place: digits "8" with
  // exponent 1 give 80.0.
  if (d.exponent >= n - 1) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent - (n - 1)), '0');
    out += ".0";
  } else if (d.exponent >= 0) {
    out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
  } else {
    // Digits "15" with exponent -7 get six zeros after the point: 0.00000015.
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  }
  return out;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t i, std::size_t& invalid_len) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  invalid_len = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // Only the second byte has a narrower range, which depends on the lead byte: the raised minimum
  // refuses overlong forms, and the lowered maximum refuses surrogates or values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= text.size()) {
      invalid_len = k;
      return 0;
    }
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // The byte that failed is not counted, so it is examined again as a possible start: in E2 82
      // 41 the skip is 2 and the 'A' survives.
      invalid_len = k;
      return 0;
    }
  }
  return need;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence_length(text, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence_length(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace velmora::json::detail

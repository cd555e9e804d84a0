/*
 * Turns the text of TOML numbers into values, and integers back into decimal text. An Integer is a
 * sign plus an unsigned 128-bit magnitude; width() picks the narrowest type that holds it, signed
 * before unsigned, and to_i64() relies on that choice. convert_integer() keeps a negative
 * magnitude to at most 2^127 and stores -0 as plain 0. The numeric conversions return nullopt when
 * the value does not fit.
 */
#include "velmora/toml/number.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace velmora::toml {

namespace {

constexpr UInt128 k_u128_max = ~UInt128{0};
constexpr UInt128 k_i128_max = k_u128_max >> 1;

// 99 is above each base used here, so one comparison with the base rejects foreign characters as
// well as digits such as 8 in an octal literal.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

}  // namespace

IntegerWidth Integer::width() const {
  if (negative) {
    // Two's complement reaches one further below zero: -2^63 is still i64, while -2^63 - 1 becomes
    // i128.
    return magnitude <= (UInt128{1} << 63) ? IntegerWidth::i64 : IntegerWidth::i128;
  }
  if (magnitude <= static_cast<UInt128>(std::numeric_limits<std::int64_t>::max())) return IntegerWidth::i64;
  if (magnitude <= static_cast<UInt128>(std::numeric_limits<std::uint64_t>::max())) return IntegerWidth::u64;
  if (magnitude <= k_i128_max) return IntegerWidth::i128;
  return IntegerWidth::u128;
}

std::optional<std::int64_t> Integer::to_i64() const {
  if (width() != IntegerWidth::i64) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // -(2^63) has no positive counterpart: negate in unsigned arithmetic.
  return static_cast<std::int64_t>(~static_cast<std::uint64_t>(magnitude) + 1);
}

std::optional<std::uint64_t> Integer::to_u64() const {
  if (negative || magnitude > static_cast<UInt128>(std::numeric_limits<std::uint64_t>::max())) return std::nullopt;
  return static_cast<std::uint64_t>(magnitude);
}

std::optional<Int128> Integer::to_i128() const {
  if (negative) {
    // k_i128_max + 1 is 2^127, the magnitude of the lowest Int128. Negating it in unsigned
    // arithmetic gives the same bit pattern, which converts to that minimum.
    if (magnitude > k_i128_max + 1) return std::nullopt;
    return static_cast<Int128>(~magnitude + 1);
  }
  if (magnitude > k_i128_max) return std::nullopt;
  return static_cast<Int128>(magnitude);
}

std::optional<UInt128> Integer::to_u128() const {
  if (negative) return std::nullopt;
  return magnitude;
}

std::string Integer::to_string() const {
  // The longest result has 40 characters: a sign and the 39 digits of 2^128 - 1. Digits come out
  // lowest first, so the buffer fills from its end, and the do loop still writes one digit for
  // zero.
  char buf[48];
  char* p = buf + sizeof buf;
  UInt128 m = magnitude;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  if (negative) *--p = '-';
  return std::string(p, buf + sizeof buf);
}

Result<Integer> convert_integer(std::string_view literal) {
  std::size_t i = 0;
  bool negative = false;
  if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
    negative = literal[i] == '-';
    ++i;
  }
  unsigned base = 10;
  // A prefix needs at least one character after it. A bare 0x therefore stays in base 10 and fails
  // in the loop at the x.
  if (literal.size() - i > 2 && literal[i] == '0') {
    const char b = literal[i + 1];
    if (b == 'x' || b == 'o' || b == 'b') {
      base = b == 'x' ? 16 : b == 'o' ? 8 : 2;
      i += 2;
    }
  }
  if (i >= literal.size()) return fail("invalid integer");
  UInt128 m = 0;
  bool overflow = false;
  for (; i < literal.size(); ++i) {
    if (literal[i] == '_') continue;
    const int d = digit_value(literal[i]);
    if (d >= static_cast<int>(base)) return fail("invalid integer");
    // Tested before multiplying, because UInt128 arithmetic wraps silently. The loop goes on after
    // an overflow so that a bad digit further along is still reported as an invalid integer.
    if (m > (k_u128_max - static_cast<unsigned>(d)) / base) overflow = true;
    m = m * base + static_cast<unsigned>(d);
  }
  if (overflow || (negative && m > k_i128_max + 1)) return fail(std::string(k_integer_overflow));
  return Integer{negative && m != 0, m};
}

Result<double> convert_float(std::string_view literal) {
  std::string buf;
  buf.reserve(literal.size());
  bool negative = false;
  std::size_t i = 0;
  if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) {
    negative = literal[i] == '-';
    ++i;
  }
  const std::string_view body = literal.substr(i);
  if (body == "inf")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (body == "nan")
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  for (char c : body) {
    // from_chars accepts neither underscores nor a leading plus, hence the copy without them and
    // the sign applied to the result.
    if (c != '_') buf.push_back(c);
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general);
  if (ec == std::errc() && end == buf.data() + buf.size()) return negative ? -value : value;
  if (ec != std::errc::result_out_of_range) return fail("invalid float");

  // Out of range: too large, or so small that it becomes zero. The decimal
  // order of magnitude tells which.
  long long order = 0;
  bool seen_digit = false;
  long long int_digits = 0;
  long long frac_zeros = 0;
  std::size_t k = 0;
  for (; k < buf.size() && buf[k] != '.' && buf[k] != 'e' && buf[k] != 'E'; ++k) {
    if (buf[k] != '0' || seen_digit) {
      seen_digit = true;
      ++int_digits;
    }
  }
  if (k < buf.size() && buf[k] == '.') {
    for (++k; k < buf.size() && buf[k] != 'e' && buf[k] != 'E'; ++k) {
      if (!seen_digit && buf[k] == '0') {
        ++frac_zeros;
      } else {
        seen_digit = true;
      }
    }
  }
  long long exponent = 0;
  if (k < buf.size()) {
    ++k;
    bool exp_negative = false;
    if (k < buf.size() && (buf[k] == '+' || buf[k] == '-')) exp_negative = buf[k++] == '-';
    for (; k < buf.size(); ++k) {
      // The cap keeps the exponent below 10^10, far from overflowing long long, however many
      // digits follow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (buf[k] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  // This is the power of ten of the first non-zero digit. 12e400 gives 400 + 1 = 401 and is an
  // overflow; 0.001e-400 has two fraction zeros, gives -400 - 3 = -403 and becomes a signed zero.
  order = exponent + (int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1));
  if (order > 0) return fail(std::string(k_float_overflow));
  return negative ? -0.0 : 0.0;
}

}  // namespace velmora::toml

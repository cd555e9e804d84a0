#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"

namespace velmora::toml {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// The narrowest integer type that holds a value, in the order in which the
// record readers try them.
enum class IntegerWidth : std::uint8_t { i64, u64, i128, u128 };

// An integer literal converted to its value: sign and magnitude, so that the
// whole range from -2^127 to 2^128-1 is representable.
struct Integer {
  bool negative = false;  // true only for values below zero
  UInt128 magnitude = 0;

  IntegerWidth width() const;
  std::optional<std::int64_t> to_i64() const;
  std::optional<std::uint64_t> to_u64() const;
  std::optional<Int128> to_i128() const;
  std::optional<UInt128> to_u128() const;
  // The value in decimal, with a leading "-" when negative.
  std::string to_string() const;

  friend bool operator==(const Integer&, const Integer&) = default;
};

inline constexpr std::string_view k_integer_overflow = "integer number overflowed";
inline constexpr std::string_view k_float_overflow = "floating-point number overflowed";

// Converts an integer literal as the TOML reader accepted it (decimal with an
// optional sign, 0x, 0o, 0b, underscores). Fails with "integer number
// overflowed" beyond the 128-bit ranges, and with "invalid integer" for text
// that is no integer literal.
Result<Integer> convert_integer(std::string_view literal);

// Converts a float literal (decimal, exponent, underscores, inf and nan with
// or without a sign). Fails with "floating-point number overflowed" when the
// value lies beyond the range of a 64-bit float; values too small for it
// become zero.
Result<double> convert_float(std::string_view literal);

}  // namespace velmora::toml

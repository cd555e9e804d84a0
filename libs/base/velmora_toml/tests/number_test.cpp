/*
 * Checks how number literals become values. Integer tests run convert_integer on decimal, hex,
 * octal and binary text, then look at the printed value, the width chosen for it and the accessors
 * that narrow it to a fixed type. Float tests run convert_float and compare exact doubles, signs
 * and special values. Both converters return a result that must be tested before its value or
 * error is read.
 */
#include "velmora/toml/number.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace velmora::toml {
namespace {

// The width is the first of i64, u64, i128 and u128 that holds the value, whatever base it was
// written in. So 9223372036854775808, one past the i64 maximum, becomes u64, while
// -9223372036854775809 has to go to i128 because u64 holds no negatives.
TEST(Number, IntegersConvertInEveryForm) {
  struct Case {
    const char* literal;
    const char* decimal;
    IntegerWidth width;
  };
  const Case cases[] = {
      {"0", "0", IntegerWidth::i64},
      {"-0", "0", IntegerWidth::i64},
      {"+17", "17", IntegerWidth::i64},
      {"-17", "-17", IntegerWidth::i64},
      {"1_000_000", "1000000", IntegerWidth::i64},
      {"0x1F", "31", IntegerWidth::i64},
      {"0xdead_BEEF", "3735928559", IntegerWidth::i64},
      {"0o755", "493", IntegerWidth::i64},
      {"0b1010", "10", IntegerWidth::i64},
      {"9223372036854775807", "9223372036854775807", IntegerWidth::i64},
      {"-9223372036854775808", "-9223372036854775808", IntegerWidth::i64},
      {"9223372036854775808", "9223372036854775808", IntegerWidth::u64},
      {"18446744073709551615", "18446744073709551615", IntegerWidth::u64},
      {"18446744073709551616", "18446744073709551616", IntegerWidth::i128},
      {"-9223372036854775809", "-9223372036854775809", IntegerWidth::i128},
      {"170141183460469231731687303715884105727", "170141183460469231731687303715884105727", IntegerWidth::i128},
      {"-170141183460469231731687303715884105728", "-170141183460469231731687303715884105728", IntegerWidth::i128},
      {"170141183460469231731687303715884105728", "170141183460469231731687303715884105728", IntegerWidth::u128},
      {"340282366920938463463374607431768211455", "340282366920938463463374607431768211455", IntegerWidth::u128},
      {"0xffffffffffffffffffffffffffffffff", "340282366920938463463374607431768211455", IntegerWidth::u128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    auto n = convert_integer(c.literal);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(n->to_string(), c.decimal);
    EXPECT_EQ(n->width(), c.width);
  }
}

// An accessor gives nothing when the value does not fit its type, rather than wrapping: -1 is
// refused by to_u64 and to_u128, and 2^64 - 1 by to_i64.
TEST(Number, IntegerAccessorsRespectTheirRanges) {
  auto min = convert_integer("-9223372036854775808");
  EXPECT_EQ(min->to_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(min->to_u64());
  auto big = convert_integer("18446744073709551615");
  EXPECT_FALSE(big->to_i64());
  EXPECT_EQ(big->to_u64(), std::numeric_limits<std::uint64_t>::max());
  auto neg = convert_integer("-1");
  EXPECT_EQ(neg->to_i64(), -1);
  EXPECT_FALSE(neg->to_u64());
  EXPECT_FALSE(neg->to_u128());
  EXPECT_TRUE(neg->to_i128() == Int128{-1});
  auto i128min = convert_integer("-170141183460469231731687303715884105728");
  ASSERT_TRUE(i128min->to_i128());
  EXPECT_TRUE(*i128min->to_i128() < 0);
  EXPECT_FALSE(convert_integer("340282366920938463463374607431768211455")->to_i128());
}

// The literals sit just past the limits: 2^128 in decimal, -2^127 - 1, 2^128 again as a hex 1 with
// 32 zeros, and a 40-digit number.
TEST(Number, IntegersBeyondOneHundredTwentyEightBitsOverflow) {
  for (const char* literal :
       {"340282366920938463463374607431768211456", "-170141183460469231731687303715884105729",
        "0x1_0000_0000_0000_0000_0000_0000_0000_0000", "1234567890123456789012345678901234567890"}) {
    auto n = convert_integer(literal);
    ASSERT_FALSE(n) << literal;
    EXPECT_EQ(n.error().message, "integer number overflowed");
  }
  // Malformed literals must fail too, but their message is left open here.
  EXPECT_FALSE(convert_integer(""));
  EXPECT_FALSE(convert_integer("0x"));
  EXPECT_FALSE(convert_integer("12a"));
}

// A value too small for a double rounds to zero and is no error, unlike one that is too large.
TEST(Number, FloatsConvert) {
  struct Case {
    const char* literal;
    double value;
  };
  const Case cases[] = {
      {"1.5", 1.5},           {"-0.25", -0.25},         {"+3.0", 3.0},
      {"1e3", 1000.0},        {"6.626e-34", 6.626e-34}, {"1_000.5", 1000.5},
      {"1E+2", 100.0},        {"5e+22", 5e22},          {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324}, {"1e-400", 0.0},          {"0.000001e-400", 0.0},
  };
  for (const auto& c : cases) {
    auto d = convert_float(c.literal);
    ASSERT_TRUE(d) << c.literal;
    EXPECT_EQ(*d, c.value) << c.literal;
  }
  // Negative zero compares equal to zero, so the sign bit has to be read to see that the sign
  // survived, even after underflow.
  EXPECT_TRUE(std::signbit(*convert_float("-0.0")));
  EXPECT_TRUE(std::signbit(*convert_float("-1e-400")));
  EXPECT_EQ(*convert_float("inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*convert_float("+inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*convert_float("-inf"), -std::numeric_limits<double>::infinity());
  // NaN is unequal even to itself, so EXPECT_EQ could not pass here.
  EXPECT_TRUE(std::isnan(*convert_float("nan")));
  EXPECT_TRUE(std::isnan(*convert_float("+nan")));
  EXPECT_TRUE(std::signbit(*convert_float("-nan")));
}

// Overflow is judged on the whole value, not on the exponent as written: 123456.7e305 is about
// 1.2e310 and 0.1e310 is 1e309, both above the double maximum of about 1.8e308.
TEST(Number, FloatsBeyondTheRangeOverflow) {
  for (const char* literal : {"1e400", "-1e400", "1.8e308", "123456.7e305", "0.1e310"}) {
    auto d = convert_float(literal);
    ASSERT_FALSE(d) << literal;
    EXPECT_EQ(d.error().message, "floating-point number overflowed");
  }
}

}  // namespace
}  // namespace velmora::toml

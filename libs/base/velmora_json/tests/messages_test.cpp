/*
 * Pins the exact wording of the JSON error messages. One test covers the phrases for what was
 * found, the other the full sentences that join such a phrase with what was expected. Both are
 * tables of finished message and wanted text, compared in a loop, so a new wording needs only a
 * new row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/json/messages.hpp"

namespace velmora::json {
namespace {

// Integers are covered at the 64-bit unsigned maximum and, passed as text, at the limits of 128
// bits, where no digit may be lost. Floats are written without an exponent: 1e21 is spelled out
// with its zeros and ".0", 1.5e-7 becomes 0.00000015, and negative zero keeps its sign. The string
// row passes quotes, a backslash, a newline and an escape byte, yet wants just "string": the
// content must not show up in the message.
TEST(JsonMessages, FoundDescriptions) {
  struct Case {
    std::string got;
    // A plain pointer is enough for a literal; compared with a std::string, it is matched by
    // content and not by address.
    const char* want;
  } const cases[] = {
      {found_null(), "null"},
      {found_unit(), "unit value"},
      {found_bool(true), "boolean `true`"},
      {found_bool(false), "boolean `false`"},
      {found_integer(std::int64_t{-1}), "integer `-1`"},
      {found_integer(std::uint64_t{18446744073709551615ULL}), "integer `18446744073709551615`"},
      {found_integer_text("170141183460469231731687303715884105727"),
       "integer `170141183460469231731687303715884105727`"},
      {found_integer_as("-170141183460469231731687303715884105728", "i128"),
       "integer `-170141183460469231731687303715884105728` as i128"},
      {found_float(80.0), "floating point `80.0`"},
      {found_float(80.5), "floating point `80.5`"},
      {found_float(1e21), "floating point `1000000000000000000000.0`"},
      {found_float(1.5e-7), "floating point `0.00000015`"},
      {found_float(-0.0), "floating point `-0.0`"},
      {found_float(std::nan("")), "floating point `NaN`"},
      {found_float(std::numeric_limits<double>::infinity()), "floating point `inf`"},
      {found_float(-std::numeric_limits<double>::infinity()), "floating point `-inf`"},
      {found_string("pw-a\"b\\c\nd\x1b"), "string"},
      {found_sequence(), "sequence"},
      {found_map(), "map"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The rows walk through the grammar of the templates. A count of 1 takes "element" and other
// counts "elements". A list of names is worded by its size: one stands alone, two are joined by
// "or", three follow "one of" with commas, and an empty list says that there are none. An unknown
// field is named in its message, while an unknown variant is reported without the received text.
// The variant index row uses 9223372036854775808, one above the signed 64-bit maximum, so it must
// be printed as unsigned.
TEST(JsonMessages, Templates) {
  struct Case {
    std::string got;
    const char* want;
  } const cases[] = {
      {invalid_type(found_string("80"), expect::u16), "invalid type: string, expected u16"},
      {invalid_value(found_integer(std::uint64_t{70000}), expect::u16), "invalid value: integer `70000`, expected u16"},
      {invalid_value(found_map(), expect::single_key_map), "invalid value: map, expected map with a single key"},
      {invalid_length(2, expect_struct_elements("VerifyHostKeyArgs", 3)),
       "invalid length 2, expected struct VerifyHostKeyArgs with 3 elements"},
      {invalid_length(0, expect_struct_variant_elements("ExportEncryption", "AgePassphrase", 1)),
       "invalid length 0, expected struct variant ExportEncryption::AgePassphrase with 1 element"},
      {invalid_length(3, expect_elements_in_sequence(2)), "invalid length 3, expected 2 elements in sequence"},
      {invalid_length(1, expect_elements_in_sequence(1)), "invalid length 1, expected 1 element in sequence"},
      {invalid_length(4, expect::fewer_elements), "invalid length 4, expected fewer elements in array"},
      {invalid_type(found_string("x"), expect_tagged_enum("AuthScheme")),
       "invalid type: string, expected internally tagged enum AuthScheme"},
      {invalid_type(found_null(), expect_struct("StartLogArgs")), "invalid type: null, expected struct StartLogArgs"},
      {missing_field("port"), "missing field `port`"},
      {duplicate_field("kind"), "duplicate field `kind`"},
      {unknown_variant({"only"}), "unknown variant, expected `only`"},
      {unknown_variant({"anthropic", "openai"}), "unknown variant, expected `anthropic` or `openai`"},
      {unknown_variant({"approve", "deny", "always_allow_regex"}),
       "unknown variant, expected one of `approve`, `deny`, `always_allow_regex`"},
      {unknown_variant({}), "unknown variant, there are no variants"},
      {unknown_field("pw", {"username"}), "unknown field `pw`, expected `username`"},
      {unknown_field("pw", {"a", "b", "c"}), "unknown field `pw`, expected one of `a`, `b`, `c`"},
      {unknown_field("pw", {}), "unknown field `pw`, there are no fields"},
      {at_position("trailing characters", 3, 7), "trailing characters at line 3 column 7"},
      {invalid_value(found_integer(std::uint64_t{9223372036854775808ULL}), expect_variant_index(7)),
       "invalid value: integer `9223372036854775808`, expected variant index 0 <= i < 7"},
      {invalid_type(found_integer_as("18446744073709551616", "i128"), expect::any_value),
       "invalid type: integer `18446744073709551616` as i128, expected any value"},
      {expected_table_found("datetime"), "expected table, found datetime"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace velmora::json

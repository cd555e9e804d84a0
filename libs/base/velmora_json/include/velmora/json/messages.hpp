#pragma once

// Reader error texts shared by every decoder of the code base: JSON command
// arguments, JSON files and replies, and the TOML record readers. The texts are
// the ones users and the page see, so they are built here and nowhere else.
//
// A message is composed from two halves:
//
//   * <found> — what the input held, described in the decoder's words:
//       found_null()            "null"
//       found_unit()            "unit value"
//       found_bool(true)        "boolean `true`"
//       found_integer(-3)       "integer `-3`"      (int64, uint64, or digits text)
//       found_integer_as("N", "i128")  "integer `N` as i128"  (beyond 64 bits)
//       found_float(80.0)       "floating point `80.0`"   (plain decimal, ".0" rule,
//                                                         "NaN", "inf", "-inf")
//       found_string("a\"b")    "string"  (never the text: it may be a secret)
//       found_sequence()        "sequence"
//       found_map()             "map"
//
//   * <expected> — what the reader wanted: the constants in `expect` ("a string",
//     "a boolean", "u16", "path string", ...) or the builders below
//     (expect_struct("StartLogArgs") → "struct StartLogArgs", ...).
//
// Templates:
//   invalid_type(found, expected)     "invalid type: <found>, expected <expected>"
//   invalid_value(found, expected)    "invalid value: <found>, expected <expected>"
//   invalid_length(n, expected)       "invalid length <n>, expected <expected>"
//   missing_field("x")                "missing field `x`"
//   duplicate_field("x")              "duplicate field `x`"
//   unknown_field("x", {"a","b"})     "unknown field `x`, expected `a` or `b`"
//                                     (one name: "expected `a`"; three or more:
//                                     "expected one of `a`, `b`, `c`"; none:
//                                     "there are no fields")
//   unknown_variant({...})            "unknown variant, expected ..." (same list
//                                     forms; none: "there are no variants"). The
//                                     text received is never quoted: it may be
//                                     a secret pasted into the wrong field.
//   at_position(msg, line, column)    "<msg> at line <line> column <column>"
//
// Example: invalid_value(found_integer(70000), expect::u16)
//          → "invalid value: integer `70000`, expected u16"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace velmora::json {

// <found> descriptions.
std::string found_null();
std::string found_unit();
std::string found_bool(bool value);
std::string found_integer(std::int64_t value);
std::string found_integer(std::uint64_t value);
// For readers holding wider integers as text (TOML's 128-bit literals).
std::string found_integer_text(std::string_view decimal_digits);
// An integer beyond the 64-bit ranges, with the width it was read as: "i128", "u128".
std::string found_integer_as(std::string_view decimal_digits, std::string_view width);
std::string found_float(double value);
std::string found_string(std::string_view text);
std::string found_sequence();
std::string found_map();

// Fixed <expected> texts.
namespace expect {
inline constexpr std::string_view string = "a string";
inline constexpr std::string_view boolean = "a boolean";
inline constexpr std::string_view path = "path string";
inline constexpr std::string_view path_without_nul = "path string without NUL characters";
inline constexpr std::string_view sequence = "a sequence";
inline constexpr std::string_view u8 = "u8";
inline constexpr std::string_view u16 = "u16";
inline constexpr std::string_view u32 = "u32";
inline constexpr std::string_view u64 = "u64";
inline constexpr std::string_view i64 = "i64";
inline constexpr std::string_view f64 = "f64";
inline constexpr std::string_view unit = "unit";
inline constexpr std::string_view string_or_map = "string or map";
inline constexpr std::string_view single_key_map = "map with a single key";
inline constexpr std::string_view variant_identifier = "variant identifier";
inline constexpr std::string_view fewer_elements = "fewer elements in array";
inline constexpr std::string_view pair = "a tuple of size 2";
inline constexpr std::string_view map = "a map";
inline constexpr std::string_view any_value = "any value";
inline constexpr std::string_view any_toml_value = "any valid TOML value";
}  // namespace expect

// Whole texts of the TOML readers that do not follow the templates below.
namespace toml_text {
inline constexpr std::string_view u64_too_large = "u64 value was too large";
// An enumeration read as a text or a table of one entry.
inline constexpr std::string_view wanted_string_or_table = "wanted string or table";
inline constexpr std::string_view wanted_one_found_none = "wanted exactly 1 element, found 0 elements";
inline constexpr std::string_view wanted_one_found_more = "wanted exactly 1 element, more than 1 element";
inline constexpr std::string_view expected_empty_table = "expected empty table";
inline constexpr std::string_view expected_empty_array = "expected empty array";
}  // namespace toml_text
// "expected table, found <kind>", kind one of "string", "integer", "float",
// "boolean", "datetime".
std::string expected_table_found(std::string_view kind);

// <expected> builders.
std::string expect_struct(std::string_view name);                         // "struct X"
std::string expect_struct_elements(std::string_view name, std::size_t n);  // "struct X with N elements"
std::string expect_struct_variant_elements(std::string_view enum_name, std::string_view variant,
                                           std::size_t n);  // "struct variant E::V with 1 element"
std::string expect_tagged_enum(std::string_view name);      // "internally tagged enum X"
std::string expect_elements_in_sequence(std::size_t k);     // "1 element in sequence", "K elements in sequence"
std::string expect_variant_index(std::size_t variants);     // "variant index 0 <= i < N"

// Templates.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string unknown_field(std::string_view field, std::span<const std::string_view> expected);
std::string unknown_field(std::string_view field, std::initializer_list<std::string_view> expected);
std::string unknown_variant(std::span<const std::string_view> expected);
std::string unknown_variant(std::initializer_list<std::string_view> expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

std::string at_position(std::string_view message, std::size_t line, std::size_t column);

}  // namespace velmora::json

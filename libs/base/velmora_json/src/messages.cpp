/*
 * Builds the error texts of the JSON readers out of small phrases. The found_ functions phrase
 * what the input held and the expect_ functions what was wanted; invalid_type, invalid_value and
 * invalid_length join such phrases into one sentence, and at_position puts the place in the text
 * behind a finished message. Nothing here keeps state, and each result is a new string that owns
 * its text.
 */
#include "velmora/json/messages.hpp"

#include <cmath>

#include "text_util.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::json {

std::string found_null() { return "null"; }
std::string found_unit() { return "unit value"; }
std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string found_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string found_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string found_integer_text(std::string_view digits) { return "integer `" + std::string(digits) + "`"; }

std::string found_integer_as(std::string_view digits, std::string_view width) {
  return "integer `" + std::string(digits) + "` as " + std::string(width);
}

std::string found_float(double value) {
  std::string text;
  // NaN and the infinities are named here, so that only finite values reach the digit helpers.
  if (std::isnan(value)) {
    text = "NaN";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-inf" : "inf";
  } else {
    text = detail::plain_decimal(detail::shortest_digits(value));
  }
  return "floating point `" + text + "`";
}

// The parameter is ignored on purpose of the signature: only the kind is named, so the text itself
// cannot appear in a message.
std::string found_string(std::string_view) { return "string"; }

std::string found_sequence() { return "sequence"; }
std::string found_map() { return "map"; }

std::string expect_struct(std::string_view name) { return "struct " + std::string(name); }

std::string expect_struct_elements(std::string_view name, std::size_t n) {
  return "struct " + std::string(name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

std::string expect_struct_variant_elements(std::string_view enum_name, std::string_view variant, std::size_t n) {
  return "struct variant " + std::string(enum_name) + "::" + std::string(variant) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

std::string expect_tagged_enum(std::string_view name) { return "internally tagged enum " + std::string(name); }

std::string expect_elements_in_sequence(std::size_t k) {
  return k == 1 ? std::string("1 element in sequence") : std::to_string(k) + " elements in sequence";
}

std::string expect_variant_index(std::size_t variants) { return "variant index 0 <= i < " + std::to_string(variants); }

std::string expected_table_found(std::string_view kind) { return "expected table, found " + std::string(kind); }

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }
std::string duplicate_field(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

// The wording depends on the count: one name gives `a`, two give `a` or `b`, three give one of
// `a`, `b`, `c`. An empty list would leave a bare "one of ", so the callers below deal with that
// case first.
std::string one_of(std::span<const std::string_view> names) {
  const auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

std::string unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  std::string out = "unknown field `" + std::string(field) + "`, ";
  // With no expected names the message reads "unknown field `x`, there are no fields"; otherwise
  // one_of supplies the list.
  out += expected.empty() ? std::string("there are no fields") : "expected " + one_of(expected);
  return out;
}

std::string unknown_field(std::string_view field, std::initializer_list<std::string_view> expected) {
  // The span only borrows the list's array, which lives until the call ends; the returned string
  // holds copies, so nothing dangles.
  return unknown_field(field, std::span<const std::string_view>(expected.begin(), expected.size()));
}

// Unlike unknown_field, this takes no received name, so the message lists only the accepted
// variants.
std::string unknown_variant(std::span<const std::string_view> expected) {
  if (expected.empty()) return "unknown variant, there are no variants";
  return "unknown variant, expected " + one_of(expected);
}

std::string unknown_variant(std::initializer_list<std::string_view> expected) {
  return unknown_variant(std::span<const std::string_view>(expected.begin(), expected.size()));
}

std::string at_position(std::string_view message, std::size_t line, std::size_t column) {
  return std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace velmora::json

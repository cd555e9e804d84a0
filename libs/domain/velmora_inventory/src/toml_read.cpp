/*
 * Converts single TOML values into strings, booleans, bounded unsigned integers and string lists,
 * or into an error holding a message and the source range of the value at fault. A reader tests
 * the value's kind first; on a mismatch it goes through toml_invalid_type, which asks
 * describe_toml how to name what was found. The wording comes from the json helpers, so both
 * formats share their texts. A number can still fail to convert after parsing, so the number paths
 * check the conversion before they use its result.
 */
#include "velmora/inventory/toml_read.hpp"

#include <limits>

#include "velmora/toml/error_text.hpp"
#include "velmora/toml/number.hpp"
#include "velmora/toml/parser.hpp"

namespace velmora::inventory {

std::string TomlReadError::text_form() const {
  std::optional<std::string_view> source;
  if (text) source = *text;
  return toml::error_text_form(message, source, range, keys);
}

// Kinds other than integer and float pass unchecked. A literal such as 1e400 has the float kind
// but fails here with its own conversion message.
TomlResult<void> check_number(const toml::Value& v) {
  if (v.is_integer()) {
    if (auto n = v.to_integer(); !n) return toml_fail(n.error().message, v.range());
  } else if (v.is_float()) {
    if (auto x = v.to_float(); !x) return toml_fail(x.error().message, v.range());
  }
  return {};
}

TomlResult<std::string> describe_toml(const toml::Value& v) {
  switch (v.kind()) {
    case toml::Kind::string: return json::found_string(v.as_string());
    case toml::Kind::integer: {
      auto n = v.to_integer();
      if (!n) return toml_fail(n.error().message, v.range());
      // The width tells which conversion may be dereferenced without a check. An integer that
      // matches none of the four widths leaves the switch and is described by its text.
      switch (n->width()) {
        case toml::IntegerWidth::i64: return json::found_integer(*n->to_i64());
        case toml::IntegerWidth::u64: return json::found_integer(*n->to_u64());
        case toml::IntegerWidth::i128: return json::found_integer_as(n->to_string(), "i128");
        case toml::IntegerWidth::u128: return json::found_integer_as(n->to_string(), "u128");
      }
      return json::found_integer_text(n->to_string());
    }
    case toml::Kind::floating: {
      auto x = v.to_float();
      if (!x) return toml_fail(x.error().message, v.range());
      return json::found_float(*x);
    }
    case toml::Kind::boolean: return json::found_bool(v.as_bool());
    case toml::Kind::array: return json::found_sequence();
    case toml::Kind::datetime:
    case toml::Kind::table: return json::found_map();
  }
  return json::found_map();
}

std::unexpected<TomlReadError> toml_invalid_type(const toml::Value& v, std::string_view wanted) {
  auto found = describe_toml(v);
  // A number that cannot be converted reports that fault in place of the type mismatch: 1e400 in a
  // u16 field gives the overflow message.
  if (!found) return std::unexpected(std::move(found.error()));
  return toml_fail(json::invalid_type(*found, wanted), v.range());
}

TomlResult<std::string> read_toml_string(const toml::Value& v) {
  if (v.is_string()) return v.as_string();
  return toml_invalid_type(v, json::expect::string);
}

TomlResult<std::string> read_toml_path_text(const toml::Value& v) {
  if (v.is_string()) return v.as_string();
  return toml_invalid_type(v, json::expect::path);
}

TomlResult<bool> read_toml_bool(const toml::Value& v) {
  if (v.is_boolean()) return v.as_bool();
  return toml_invalid_type(v, json::expect::boolean);
}

TomlResult<std::uint64_t> read_toml_unsigned(const toml::Value& v, std::uint64_t max, std::string_view width) {
  if (!v.is_integer()) return toml_invalid_type(v, width);
  auto n = v.to_integer();
  if (!n) return toml_fail(n.error().message, v.range());
  // With a max of 65535, 70000 converts but is too large and -1 has no u64 form, so both fall
  // through to the invalid value error.
  if (auto u = n->to_u64(); u && *u <= max) return *u;
  auto found = describe_toml(v);
  if (!found) return std::unexpected(std::move(found.error()));
  return toml_fail(json::invalid_value(*found, width), v.range());
}

TomlResult<std::uint16_t> read_toml_u16(const toml::Value& v) {
  auto n = read_toml_unsigned(v, std::numeric_limits<std::uint16_t>::max(), json::expect::u16);
  if (!n) return std::unexpected(std::move(n.error()));
  // The cast loses nothing, because read_toml_unsigned has already refused values above the u16
  // maximum.
  return static_cast<std::uint16_t>(*n);
}

TomlResult<std::uint32_t> read_toml_u32(const toml::Value& v) {
  auto n = read_toml_unsigned(v, std::numeric_limits<std::uint32_t>::max(), json::expect::u32);
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint32_t>(*n);
}

TomlResult<std::vector<std::string>> read_toml_string_list(const toml::Value& v) {
  return read_toml_list<std::string>(v, read_toml_string);
}

toml::Value datetime_text_value(const toml::Value& datetime) {
  // A datetime literal holds only digits, letters, '-', ':', '.', '+' and a
  // blank, so it needs no escaping inside a basic string.
  auto parsed = toml::parse("v = \"" + datetime.literal() + "\"");
  // This pointer leads into parsed, so the value is copied out before parsed is destroyed; a
  // failed parse yields a default Value.
  const toml::Value* v = parsed ? parsed->find("v") : nullptr;
  return v != nullptr ? *v : toml::Value();
}

}  // namespace velmora::inventory

/*
 * Reads API sessions and endpoint kinds from parsed TOML, and writes a kind to JSON as its text. A
 * session goes through the shared reader built from its field table. A kind is either a string or
 * a table of one entry, whose key names the kind and whose value must be an empty table or array.
 */
#include "velmora/inventory/api_session.hpp"

#include "velmora/inventory/secret_ref_toml.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::inventory {

namespace {

std::string_view kind_word(const toml::Value& v) {
  switch (v.kind()) {
    case toml::Kind::string: return "string";
    case toml::Kind::integer: return "integer";
    case toml::Kind::floating: return "float";
    case toml::Kind::boolean: return "boolean";
    case toml::Kind::datetime: return "datetime";
    case toml::Kind::array: return "array";
    case toml::Kind::table: return "table";
  }
  return "table";
}

// The index of the matching text is cast to the enum, so the text table must keep the enumerators'
// order and values.
TomlResult<ApiEndpointKind> kind_named(std::string_view text, toml::SourceRange range) {
  for (std::size_t i = 0; i < k_api_endpoint_kind_texts.size(); ++i) {
    if (k_api_endpoint_kind_texts[i] == text) return static_cast<ApiEndpointKind>(i);
  }
  return toml_fail(json::unknown_variant(k_api_endpoint_kind_texts), range);
}

}  // namespace

TomlResult<ApiEndpointKind> decode_api_endpoint_kind_toml(const toml::Value& v) {
  // Comes first so that an overflowing number reports its overflow, not the wrong kind.
  if (auto c = check_number(v); !c) return std::unexpected(std::move(c.error()));
  if (v.is_string()) return kind_named(v.as_string(), v.range());
  if (!v.is_table()) return toml_fail(std::string(json::toml_text::wanted_string_or_table), v.range());
  const auto entries = v.entries();
  if (entries.empty()) return toml_fail(std::string(json::toml_text::wanted_one_found_none), v.range());
  if (entries.size() > 1) return toml_fail(std::string(json::toml_text::wanted_one_found_more), v.range());
  const toml::TableEntry& entry = entries.front();
  // The key is checked before its value, so an unknown name holding `5` fails as an unknown
  // variant at the key's range.
  auto kind = kind_named(entry.key, entry.key_range);
  if (!kind) return kind;
  const toml::Value& unit = entry.value;
  if (unit.is_table()) {
    if (!unit.entries().empty()) return toml_fail(std::string(json::toml_text::expected_empty_table), unit.range());
  } else if (unit.is_array()) {
    if (!unit.items().empty()) return toml_fail(std::string(json::toml_text::expected_empty_array), unit.range());
  } else {
    return toml_fail(json::expected_table_found(kind_word(unit)), unit.range());
  }
  return kind;
}

TomlResult<ApiSession> decode_api_session_toml(const toml::Value& v) {
  // Also accepts an array, read by field position.
  return declared_toml_reader<ApiSession>().read(v);
}

void write_json(json::Writer& w, ApiEndpointKind kind) { w.value(api_endpoint_kind_text(kind)); }

}  // namespace velmora::inventory

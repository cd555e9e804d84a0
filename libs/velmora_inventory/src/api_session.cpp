/*
 * Reads API sessions and their endpoint kinds from TOML values. A session goes through a list of
 * field readers, one of which is the endpoint kind decoder here. A kind may be written as a string
 * or as a table with a single key, and both forms end in the same name lookup. The errors made
 * here carry the source range of the part that is wrong.
 */
#include "velmora/inventory/api_session.hpp"

#include "velmora/inventory/secret_ref_toml.hpp"

namespace velmora::inventory {

namespace {

std::string_view kind_word(const toml::Value& v) {
  switch (v.kind()) {
    case toml::Kind::string:
      return "string";
    case toml::Kind::integer:
      return "integer";
    case toml::Kind::floating:
      return "float";
    case toml::Kind::boolean:
      return "boolean";
    case toml::Kind::datetime:
      return "datetime";
    case toml::Kind::array:
      return "array";
    case toml::Kind::table:
      return "table";
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case; this line
  // gives the remaining path a value.
  return "table";
}

TomlResult<ApiEndpointKind> kind_named(std::string_view text, toml::SourceRange range) {
  // The index of the matching text is cast to the enum, so the text list and the enum must keep
  // the same order.
  for (std::size_t i = 0; i < k_api_endpoint_kind_texts.size(); ++i) {
    if (k_api_endpoint_kind_texts[i] == text) return static_cast<ApiEndpointKind>(i);
  }
  return toml_fail(json::unknown_variant(text, k_api_endpoint_kind_texts), range);
}

}  // namespace

// With x standing for a listed kind text, "x", { x = {} } and { x = [] } give the same kind; a
// non-empty or scalar value under x is an error.
TomlResult<ApiEndpointKind> decode_api_endpoint_kind_toml(const toml::Value& v) {
  if (auto c = check_number(v); !c) return std::unexpected(std::move(c.error()));
  if (v.is_string()) return kind_named(v.as_string(), v.range());
  if (!v.is_table()) return toml_fail(std::string(json::toml_text::wanted_string_or_table), v.range());
  const auto entries = v.entries();
  if (entries.empty()) return toml_fail(std::string(json::toml_text::wanted_one_found_none), v.range());
  if (entries.size() > 1) return toml_fail(std::string(json::toml_text::wanted_one_found_more), v.range());
  const toml::TableEntry& entry = entries.front();
  // Passing the key's own range places an unknown name at the key, not at the whole table. The
  // name is checked before its value, so a bad name wins when both are wrong.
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
  // Built on the first call and reused. Unknown keys are refused, so a new member needs an entry
  // here before its key can appear in a session.
  static const auto reader =
      TomlRecordReader<ApiSession>("ApiSession", UnknownKeys::refuse)
          .field("id", &ApiSession::id, read_toml_string)
          .field("name", &ApiSession::name, read_toml_string)
          .field("vendor", &ApiSession::vendor, read_device_vendor_toml)
          .field("kind", &ApiSession::kind, decode_api_endpoint_kind_toml)
          .optional("host", &ApiSession::host, read_toml_string)
          .optional("console_id", &ApiSession::console_id, read_toml_string)
          .optional("base_url", &ApiSession::base_url, read_toml_string)
          .optional("group", &ApiSession::group, read_toml_string)
          .optional("color", &ApiSession::color, read_toml_string)
          .defaulted("tags", &ApiSession::tags, read_toml_string_list)
          .defaulted("auth", &ApiSession::auth, decode_auth_scheme_toml)
          .optional("secret", &ApiSession::secret, decode_secret_ref_toml)
          .optional("pinned_cert_sha256", &ApiSession::pinned_cert_sha256, read_toml_string);
  return reader.read(v);
}

}  // namespace velmora::inventory

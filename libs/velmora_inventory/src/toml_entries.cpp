/*
 * Entry points that take TOML source text and return a decoded file or a generic table. They share
 * one path, which parses the text, runs the chosen decoder on the root and prepares the error.
 */
#include "velmora/inventory/toml_entries.hpp"

#include "velmora/toml/parser.hpp"

namespace velmora::inventory {

namespace {

// Whether an error carries a copy of the source text.
enum class Attach { none, text };

template <class T>
TomlResult<T> read_text(std::string_view text, TomlResult<T> (*reader)(const toml::Value&), Attach attach) {
  const auto with_text = [&](TomlReadError e) {
    // The text is copied because the error may outlive the buffer that the caller's view points
    // to.
    if (attach == Attach::text) e.text = std::string(text);
    return std::unexpected(std::move(e));
  };
  auto root = toml::parse(text);
  // Syntax errors take the same error type as decoding errors, so callers handle one kind.
  if (!root) return with_text(TomlReadError{root.error().message, root.error().range, {}, std::nullopt});
  TomlResult<T> out = reader(*root);
  if (!out) return with_text(at_range(std::move(out.error()), root->range()));
  return out;
}

}  // namespace

TomlResult<InventoryFile> parse_inventory_file(std::string_view text) {
  return read_text(text, &decode_inventory_file_toml, Attach::none);
}

TomlResult<TomlTable> parse_inventory_document(std::string_view text) {
  return read_text(text, &read_generic_table, Attach::none);
}

TomlResult<TomlTable> parse_config_toml(std::string_view text) {
  return read_text(text, &read_generic_table, Attach::text);
}

TomlResult<KnownHostsFile> parse_known_hosts_toml(std::string_view text) {
  return read_text(text, &decode_known_hosts_file_toml, Attach::text);
}

// Decodes just as parse_inventory_file does; only the error differs, as it also holds the source
// text.
TomlResult<InventoryFile> parse_inventory_toml_app(std::string_view text) {
  return read_text(text, &decode_inventory_file_toml, Attach::text);
}

}  // namespace velmora::inventory

/*
 * Reads TOML text, or a root parsed earlier, into typed files or generic tables. Each entry point
 * chooses a decoder and whether a failure carries the source text; the shared helpers then parse,
 * decode and complete the error. A syntax error ends the work before any decoder runs.
 */
#include "velmora/inventory/toml_entries.hpp"

#include "velmora/toml/parser.hpp"

namespace velmora::inventory {

namespace {

enum class Attach { none, text };

// Copies the whole source text, which happens only on a failure and only when asked for.
TomlReadError with_text(TomlReadError e, std::string_view text, Attach attach) {
  if (attach == Attach::text) e.text = std::string(text);
  return e;
}

TomlReadError syntax_error(const toml::ParseError& e) { return TomlReadError{e.message, e.range, {}, std::nullopt}; }

template <class T>
TomlResult<T> read_root(const toml::Value& root, std::string_view text, TomlResult<T> (*reader)(const toml::Value&),
                        Attach attach) {
  TomlResult<T> out = reader(root);
  // The root's range is passed along with the decoder's error, whereas a syntax error already
  // brings its own range from the parser.
  if (!out) return std::unexpected(with_text(at_range(std::move(out.error()), root.range()), text, attach));
  return out;
}

template <class T>
TomlResult<T> read_text(std::string_view text, TomlResult<T> (*reader)(const toml::Value&), Attach attach) {
  auto root = toml::parse(text);
  if (!root) return std::unexpected(with_text(syntax_error(root.error()), text, attach));
  return read_root(*root, text, reader, attach);
}

}  // namespace

TomlResult<InventoryFile> parse_inventory_file(std::string_view text) {
  return read_text(text, &decode_inventory_file_toml, Attach::none);
}

TomlResult<TomlTable> parse_inventory_document(std::string_view text) {
  return read_text(text, &read_generic_table, Attach::none);
}

TomlResult<InventoryFile> read_inventory_text(std::string_view text) {
  auto root = toml::parse(text);
  if (!root) return std::unexpected(syntax_error(root.error()));
  return read_inventory_root(*root);
}

TomlResult<InventoryFile> read_inventory_root(const toml::Value& root) {
  // The empty text does no harm, because Attach::none never reads it.
  return read_root(root, {}, &decode_inventory_file_toml, Attach::none);
}

TomlResult<TomlTable> parse_config_toml(std::string_view text) {
  return read_text(text, &read_generic_table, Attach::text);
}

TomlResult<KnownHostsFile> parse_known_hosts_toml(std::string_view text) {
  return read_text(text, &decode_known_hosts_file_toml, Attach::text);
}

TomlResult<ConfirmedCertsFile> parse_confirmed_certs_toml(std::string_view text) {
  return read_text(text, &decode_confirmed_certs_file_toml, Attach::text);
}

TomlResult<InventoryFile> parse_inventory_toml_app(std::string_view text) {
  return read_text(text, &decode_inventory_file_toml, Attach::text);
}

// Pass the same text the root was parsed from, since the ranges in an error refer to it.
TomlResult<InventoryFile> read_inventory_root_app(const toml::Value& root, std::string_view text) {
  return read_root(root, text, &decode_inventory_file_toml, Attach::text);
}

}  // namespace velmora::inventory

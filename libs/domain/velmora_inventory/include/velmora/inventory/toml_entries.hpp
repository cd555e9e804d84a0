#pragma once

// The entries that turn the whole text of one of the program's TOML files
// into values. Each parses the text (a syntax error, "duplicate key" among
// them, ends the call with the parser's message and range), then reads the
// root table; an error without a position gets the root's.
//
// The inventory has two entries over one reader: parse_inventory_file for the
// inventory store (message and range; the store words the line itself) and
// parse_inventory_toml_app for the application side, which attaches the text
// so that TomlReadError::text_form() shows line and column. The other
// application entries attach the text too.

#include <string_view>

#include "velmora/inventory/api_certs.hpp"
#include "velmora/inventory/generic_table.hpp"
#include "velmora/inventory/inventory_file.hpp"
#include "velmora/inventory/known_hosts.hpp"
#include "velmora/inventory/toml_read.hpp"

namespace velmora::inventory {

// The inventory store's entries.
TomlResult<InventoryFile> parse_inventory_file(std::string_view text);
TomlResult<TomlTable> parse_inventory_document(std::string_view text);
// The records of `text`, with the error's range and no text attached.
TomlResult<InventoryFile> read_inventory_text(std::string_view text);
// The same of a root the caller has parsed already.
TomlResult<InventoryFile> read_inventory_root(const toml::Value& root);

// The application's entries; errors carry the text.
TomlResult<TomlTable> parse_config_toml(std::string_view text);
TomlResult<KnownHostsFile> parse_known_hosts_toml(std::string_view text);
TomlResult<ConfirmedCertsFile> parse_confirmed_certs_toml(std::string_view text);
TomlResult<InventoryFile> parse_inventory_toml_app(std::string_view text);
// The same of `root`, which the caller parsed from `text` already.
TomlResult<InventoryFile> read_inventory_root_app(const toml::Value& root, std::string_view text);

}  // namespace velmora::inventory

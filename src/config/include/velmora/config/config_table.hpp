#pragma once

// config.toml as its readers and writers hold it: the generic table of the
// inventory's TOML entries, keys in ascending byte order at every level.
// Writers change this tree and write the whole of it back; comments and the
// earlier layout are not kept.

#include <string>
#include <string_view>
#include <variant>

#include "velmora/core/error.hpp"
#include "velmora/inventory/generic_table.hpp"

namespace velmora::config {

using ConfigValue = inventory::TomlValue;
using ConfigTable = inventory::TomlTable;
using ConfigArray = inventory::TomlArray;

// The value as T (std::string, std::int64_t, double, bool, ConfigArray,
// ConfigTable, ...), or nullptr when it holds another type.
template <class T>
const T* value_as(const ConfigValue& v) {
  return std::get_if<T>(&v.value);
}
template <class T>
T* value_as(ConfigValue& v) {
  return std::get_if<T>(&v.value);
}

// Parses the text of config.toml. The error is the reader's message in its
// text form (line, column and the offending line).
Result<ConfigTable> parse_config_text(std::string_view text);

// The whole table as TOML text: at every level the plain keys first, then the
// sub-tables under their own [header] lines and arrays of tables as [[name]]
// blocks, each group in ascending byte order of the keys. Times are written
// with their seconds, so that readers of TOML 1.0 take them too.
std::string write_config_text(const ConfigTable& root);

}  // namespace velmora::config

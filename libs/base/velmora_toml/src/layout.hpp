#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "velmora/toml/error_text.hpp"
#include "velmora/toml/value.hpp"

namespace velmora::toml::detail {

// One line-level item of a document: a key/value statement or a table header,
// from the start of its first line (indentation included) to the end of its
// line break (or the end of the text). Blank and comment lines are no items.
struct LayoutItem {
  enum class Kind : std::uint8_t { key_value, table, array_table };
  std::size_t start = 0;
  std::size_t end = 0;
  Kind kind = Kind::key_value;
};

std::expected<Value, ParseError> parse_with_layout(std::string_view text, std::vector<LayoutItem>* layout);

// Whether `key` can be written without quotes.
bool is_bare_key(std::string_view key);
// Appends `s` as a basic string: double quotes, escapes for quotes,
// backslashes and control characters.
void append_basic_string(std::string& out, std::string_view s);
// Appends `key` bare when it can be, else as a basic string.
void append_key(std::string& out, std::string_view key);

}  // namespace velmora::toml::detail

#pragma once

#include <expected>
#include <string_view>

#include "velmora/toml/error_text.hpp"
#include "velmora/toml/value.hpp"

namespace velmora::toml {

// Parses a whole TOML 1.1.0 text into its root table. The text must be UTF-8;
// a leading byte-order mark is skipped. The first syntax error ends the parse.
std::expected<Value, ParseError> parse(std::string_view text);

}  // namespace velmora::toml

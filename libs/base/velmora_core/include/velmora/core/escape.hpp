#pragma once

#include <string>

namespace velmora::core {

enum class HexCase : unsigned char { lower, upper };

// Appends the escape of `c` ('"', '\\' or a control character) as JSON and
// TOML basic strings write it: \" \\ \b \t \n \f \r, any other as \u00XX.
void append_string_escape(std::string& out, unsigned char c, HexCase hex);

}  // namespace velmora::core

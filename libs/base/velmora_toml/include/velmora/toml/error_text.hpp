#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velmora/toml/source_range.hpp"

namespace velmora::toml {

// A syntax error of the TOML reader: what is wrong and where.
struct ParseError {
  std::string message;
  SourceRange range;

  // The error in its text form, shown with line, column and the offending
  // line of `text` (the text that was parsed).
  std::string text_form(std::string_view text) const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// The text form shared by syntax errors and record-reader errors.
//
// With both `text` and `range`:
//   TOML parse error at line L, column C
//     |
//   L | <the line>
//     |    ^^^
//   <message>
// Line and column count from 1, the column in characters; one "^" per byte
// of the range, at least one, never past the end of the line.
//
// Without either: the message, then "in `a.b`" when `key_path` is not empty.
// Every line ends with "\n".
std::string error_text_form(std::string_view message, std::optional<std::string_view> text,
                            std::optional<SourceRange> range, std::span<const std::string> key_path = {});

}  // namespace velmora::toml

#pragma once

// The text side of the command check: the canonical form that rules match,
// the split into pipe stages, and the screens for shell syntax that would
// run, read or write something besides the command itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/policy/records.hpp"

namespace velmora::policy {

// Trimmed, NFC, fully lower-cased, words joined by single spaces, the first
// word replaced through `aliases`. Empty when the command holds no word.
std::string canonicalize_command(std::string_view command, const AliasMap& aliases);

struct PipeStages {
  std::string_view head;
  std::vector<std::string_view> later;
};

// The stages of a canonical line one after another, head first, without
// building a list: what split_pipe_stages returns, in order.
class StageReader {
 public:
  explicit StageReader(std::string_view canonical) : text_(canonical) {}
  std::optional<std::string_view> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool single_ = false;
  bool dbl_ = false;
  bool done_ = false;
};

// Splits at vertical bars outside single and double quotes; stages trimmed
// of white space, empty ones kept. Views into `canonical`.
PipeStages split_pipe_stages(std::string_view canonical);

// Whether an unquoted '>' occurs (quote flags as split_pipe_stages).
bool has_unquoted_redirection(std::string_view line);

// The reason text of the first shell hazard in `line` for a gated vendor:
// command separators, substitution, input redirection, a line continuation,
// an unclosed quote, and output redirection that escaped quotes would reveal.
// Read both as written (quotes only) and as a POSIX shell reads it
// (backslash escapes, substitution inside double quotes).
std::optional<std::string_view> shell_hazard(std::string_view line);

// The first control character (U+0000..U+001F, U+007F..U+009F) of a text.
std::optional<char32_t> first_control_character(std::string_view text);

}  // namespace velmora::policy

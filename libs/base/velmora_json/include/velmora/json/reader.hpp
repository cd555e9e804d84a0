#pragma once

// Strict reader for JSON text (stored files, service replies, the page's
// messages): exactly one UTF-8 value, then only blanks (space, tab, line feed,
// carriage return). Arrays and objects nest at most 127 deep. Errors are one
// text ending in " at line L column C" (line from 1; C counts bytes: the
// offending byte's 1-based column, or the length of the last line at the end of
// the input), e.g. "trailing characters at line 1 column 8".
//
// Numbers: integers become int64 (negative) or uint64 (otherwise) values; an
// integer beyond 64 bits and any number with a fraction or exponent becomes a
// double ("number out of range" when it overflows). A key repeated in an object
// keeps its last value, unless the options refuse it ("duplicate field `k`",
// pointing at the repeated key's closing quote).

#include <string_view>

#include <nlohmann/json.hpp>

#include "velmora/core/error.hpp"

namespace velmora::json {

inline constexpr std::size_t k_max_depth = 127;

struct ParseOptions {
  bool refuse_repeated_keys = false;
};

Result<nlohmann::json> parse_text(std::string_view text, ParseOptions options = {});

}  // namespace velmora::json

/*
 * Finds the lowest index among the patterns that match a text, through the combined set, or
 * pattern by pattern when there is no set or it reports an error.
 */
#include "pattern_group.hpp"

#include <algorithm>

namespace velmora::policy {

std::optional<std::size_t> PatternGroup::first_match(std::string_view text) const {
  const re2::StringPiece piece(text.data(), text.size());
  if (set) {
    std::vector<int> hits;
    re2::RE2::Set::ErrorInfo info{};
    const bool matched = set->Match(piece, &hits, &info);
    if (info.kind == re2::RE2::Set::kNoError) {
      if (!matched || hits.empty()) return std::nullopt;
      // Hits {4, 1} give 1, as the loop below would.
      return static_cast<std::size_t>(*std::ranges::min_element(hits));
    }
  }
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (re2::RE2::PartialMatch(piece, *patterns[i])) return i;
  }
  return std::nullopt;
}

}  // namespace velmora::policy

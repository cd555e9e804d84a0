#include "pattern_group.hpp"


namespace velmora::policy {

std::optional<std::size_t> PatternGroup::first_match(std::string_view text) const {
  const re2::StringPiece piece(text.data(), text.size());
  if (set) {
    // One pass tells whether any pattern matches; most texts match none.
    re2::RE2::Set::ErrorInfo info{};
    const bool any = set->Match(piece, nullptr, &info);
    if (info.kind == re2::RE2::Set::kNoError && !any) return std::nullopt;
  }
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (re2::RE2::PartialMatch(piece, *patterns[i])) return i;
  }
  return std::nullopt;
}

}  // namespace velmora::policy

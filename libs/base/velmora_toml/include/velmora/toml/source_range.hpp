#pragma once

#include <cstddef>

namespace velmora::toml {

// A byte range in a TOML text: `start` inclusive, `end` exclusive, both
// counted in bytes from the first byte of the text.
struct SourceRange {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

}  // namespace velmora::toml

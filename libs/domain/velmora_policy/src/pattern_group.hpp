#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/policy/records.hpp"

namespace velmora::policy {

// The patterns of one list of one file, compiled once. The set tells in one
// pass whether any pattern matches; the single patterns then find the first
// in list order, and serve alone when the set's matcher runs out of memory.
struct PatternGroup {
  std::vector<std::string> sources;
  std::vector<std::unique_ptr<const re2::RE2>> patterns;
  std::unique_ptr<re2::RE2::Set> set;

  std::optional<std::size_t> first_match(std::string_view text) const;
};

// The only way to make a PatternList out of compiled groups.
struct PatternListBuilder {
  static PatternList of(std::shared_ptr<const PatternGroup> group) {
    PatternList list;
    if (!group->sources.empty()) list.groups_.push_back(std::move(group));
    return list;
  }
};

}  // namespace velmora::policy

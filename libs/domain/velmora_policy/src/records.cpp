/*
 * Searches and joins pattern lists made of shared groups, looks up the rules of a vendor and words
 * the load errors.
 */
#include "velmora/policy/records.hpp"

#include <algorithm>

#include "pattern_group.hpp"

namespace velmora::policy {

// Groups are tried in order, and the first with a match decides. The index found among a group's
// patterns is used on its sources, so both must keep the same order. The view points into the
// group, which must stay alive.
std::optional<std::string_view> PatternList::first_match(std::string_view text) const {
  for (const auto& group : groups_) {
    if (auto index = group->first_match(text)) return std::string_view(group->sources[*index]);
  }
  return std::nullopt;
}

std::vector<std::string> PatternList::sources() const {
  std::vector<std::string> out;
  for (const auto& group : groups_) out.insert(out.end(), group->sources.begin(), group->sources.end());
  return out;
}

std::size_t PatternList::size() const noexcept {
  std::size_t n = 0;
  for (const auto& group : groups_) n += group->sources.size();
  return n;
}

// Shares the groups instead of compiling again; patterns of `first` are tried before those of
// `second`.
PatternList PatternList::concat(const PatternList& first, const PatternList& second) {
  PatternList out = first;
  out.groups_.insert(out.groups_.end(), second.groups_.begin(), second.groups_.end());
  return out;
}

std::size_t DeviceVendorHash::operator()(const inventory::DeviceVendor& v) const noexcept {
  return std::hash<std::string_view>{}(v.text()) ^ static_cast<std::size_t>(v.kind());
}

// The pointer refers into the engine and is null when the vendor has no entry.
const VendorRules* find_vendor_rules(const PolicyEngine& engine, const inventory::DeviceVendor& vendor) {
  auto it = engine.find(vendor);
  return it == engine.end() ? nullptr : &it->second;
}

std::string PolicyLoadError::text() const {
  const std::string p = path.string();
  switch (kind) {
    case Kind::read: return "policy file " + p + " could not be read: " + detail;
    case Kind::parse: return "policy file " + p + " failed to parse: " + detail;
    case Kind::invalid_regex: return "policy file " + p + ": invalid regex " + pattern + ": " + detail;
    case Kind::unknown_vendor_stem: return "policy file " + p + ": unknown vendor stem " + detail;
    case Kind::schema: return "policy file " + p + " schema: " + detail;
  }
  return {};
}

}  // namespace velmora::policy

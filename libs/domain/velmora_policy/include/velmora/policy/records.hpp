#pragma once

// The loaded command rules: compiled pattern lists, one vendor's rule set,
// the per-vendor table, and the load error. Immutable once built and shared
// by reference counting; read from any thread without a lock.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velmora/inventory/device.hpp"
#include "velmora/policy/policy_file.hpp"

namespace velmora::policy {

struct PatternGroup;

// An ordered list of compiled patterns, each keeping its source text. Lists
// joined by concat share the compiled patterns of both.
class PatternList {
 public:
  PatternList() = default;

  // The source text of the first pattern, in list order, that matches
  // anywhere in `text`.
  std::optional<std::string_view> first_match(std::string_view text) const;
  std::vector<std::string> sources() const;
  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }

  static PatternList concat(const PatternList& first, const PatternList& second);

 private:
  friend struct PatternListBuilder;
  std::vector<std::shared_ptr<const PatternGroup>> groups_;
};

using AliasMap = std::map<std::string, std::string, std::less<>>;

struct CompiledPolicy {
  PatternList allowed;
  PatternList blocked;
  PatternList pipe_allowed;
  PatternList pipe_blocked;
  std::vector<std::string> phrasebook;
  // Present exactly when the policy is unrestricted.
  std::optional<std::string> warning;
  // Keys and values lower-cased.
  AliasMap aliases;
  Precedence precedence = Precedence::block_wins;

  bool unrestricted() const noexcept { return warning.has_value(); }
};

struct VendorRules {
  std::shared_ptr<const CompiledPolicy> effective;
  // The shipped gated rules under a merged user policy, checked first.
  std::shared_ptr<const CompiledPolicy> floor;
};

struct DeviceVendorHash {
  std::size_t operator()(const inventory::DeviceVendor& v) const noexcept;
};

using PolicyEngine = std::unordered_map<inventory::DeviceVendor, VendorRules, DeviceVendorHash>;

const VendorRules* find_vendor_rules(const PolicyEngine& engine, const inventory::DeviceVendor& vendor);

struct PolicyLoadError {
  enum class Kind { read, parse, invalid_regex, unknown_vendor_stem, schema };
  Kind kind = Kind::read;
  std::filesystem::path path;
  // The cause (read, parse, invalid_regex), the stem, or the schema message.
  std::string detail;
  // The pattern of an invalid_regex error.
  std::string pattern;

  std::string text() const;
  friend bool operator==(const PolicyLoadError&, const PolicyLoadError&) = default;
};

}  // namespace velmora::policy

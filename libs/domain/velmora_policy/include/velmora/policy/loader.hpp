#pragma once

// Policy folders into compiled rule sets: the shipped folder strictly (the
// first fault ends the read), the user folder leniently (faults become
// warnings). Files are read in sorted file-name order.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "velmora/inventory/device.hpp"
#include "velmora/policy/records.hpp"

namespace velmora::policy {

using VendorPolicy = std::pair<inventory::DeviceVendor, CompiledPolicy>;

template <class T>
using LoadResult = std::expected<T, PolicyLoadError>;

struct UserPolicies {
  std::vector<VendorPolicy> policies;
  std::vector<std::string> warnings;
};

LoadResult<PatternList> compile_pattern_list(const std::vector<std::string>& patterns,
                                             const std::filesystem::path& file);
LoadResult<VendorPolicy> load_policy_file(const std::filesystem::path& path);
LoadResult<std::vector<VendorPolicy>> read_shipped_policies(const std::filesystem::path& folder);
UserPolicies read_user_policies(const std::filesystem::path& folder);

}  // namespace velmora::policy

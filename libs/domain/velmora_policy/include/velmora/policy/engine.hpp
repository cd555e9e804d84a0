#pragma once

// Building the per-vendor rule table from the policy folders, and the
// read-only views of it.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/inventory/device.hpp"
#include "velmora/policy/loader.hpp"
#include "velmora/policy/records.hpp"

namespace velmora::policy {

struct VendorPolicyView {
  std::vector<std::string> allowed;
  std::vector<std::string> blocked;
  std::vector<std::string> pipe_allowed;
  std::vector<std::string> pipe_blocked;
  std::vector<std::string> phrasebook;
  std::optional<std::string> warning;
  Precedence precedence = Precedence::block_wins;
};

struct EngineWithWarnings {
  PolicyEngine engine;
  std::vector<std::string> warnings;
};

LoadResult<PolicyEngine> load_shipped_policies(const std::filesystem::path& shipped);
// The user layer merged over the shipped rules: a shipped gated vendor
// keeps its rules as a floor; the user folder's faults become warnings.
LoadResult<EngineWithWarnings> load_policies_with_user_layer(const std::filesystem::path& shipped,
                                                             const std::filesystem::path& user);

std::vector<inventory::DeviceVendor> policy_engine_snapshot(const PolicyEngine& engine);
std::optional<VendorPolicyView> vendor_policy_view(const PolicyEngine& engine, const inventory::DeviceVendor& vendor);
// The view of every listed vendor that has a rule set, in the order listed.
std::vector<std::pair<inventory::DeviceVendor, VendorPolicyView>> collect_vendor_policy_views(
    const PolicyEngine& engine, const std::vector<inventory::DeviceVendor>& vendors);

// "no vendor policies loaded from <folder>; the installer may not ..."
std::string no_vendor_policies_text(const std::filesystem::path& shipped);

}  // namespace velmora::policy

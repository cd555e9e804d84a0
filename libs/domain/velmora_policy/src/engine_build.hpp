#pragma once

#include <memory>
#include <unordered_map>

#include "velmora/policy/records.hpp"

namespace velmora::policy {

// A vendor's rules while the engine is assembled: the effective policy is
// still open for the phrasebook pruning.
struct MutableRules {
  CompiledPolicy effective;
  std::shared_ptr<const CompiledPolicy> floor;
};

using RuleTable = std::unordered_map<inventory::DeviceVendor, MutableRules, DeviceVendorHash>;

void prune_phrasebooks(RuleTable& rules);
PolicyEngine freeze(RuleTable&& rules);

}  // namespace velmora::policy

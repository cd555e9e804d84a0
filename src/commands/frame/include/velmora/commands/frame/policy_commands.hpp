#pragma once

// The policy settings commands: get_policy_settings reports the user policy
// folder and the policies in force since the start; set_user_policies_dir
// stores the folder for the next start. The vendors' names as the policy
// views list them.

#include <string>
#include <vector>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/kernel/policy_tables.hpp"
#include "velmora/config/settings_views.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/policy/records.hpp"

namespace velmora::commands {

// The reply of get_policy_settings: the current settings, the vendors of
// `tables` sorted by byte value, and its warnings in their order.
config::PolicySettings policy_settings_view(const PolicyTables& tables);

// The text of each vendor (inventory::device_vendor_text: the kind's name, a
// custom vendor's own name), in the same order; the caller sorts.
std::vector<std::string> collect_vendor_names(std::vector<inventory::DeviceVendor> vendors);

void register_policy_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands

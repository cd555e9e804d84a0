#pragma once

// What the inventory slice gives the program (devices, groups, profiles, secrets, imports and NetBox): its rows of the command
// table and the registration of their bodies. The program joins every
// slice's (velmora/commands/slices.hpp, written when configuring).

#include <vector>

#include "velmora/bridge/command_table.hpp"
#include "velmora/commands/kernel/slice_setup.hpp"

namespace velmora::commands {

std::vector<bridge::CommandSpec> inventory_command_rows();
void register_inventory_slice(bridge::CommandRegistry& registry, const SliceSetup& setup);

}  // namespace velmora::commands

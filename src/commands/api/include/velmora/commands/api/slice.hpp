#pragma once

// What the api slice gives the program (controller API sessions): its rows of the command
// table and the registration of their bodies. The program joins every
// slice's (velmora/commands/slices.hpp, written when configuring).

#include <vector>

#include "velmora/bridge/command_table.hpp"
#include "velmora/commands/kernel/slice_setup.hpp"

namespace velmora::commands {

std::vector<bridge::CommandSpec> api_command_rows();
void register_api_slice(bridge::CommandRegistry& registry, const SliceSetup& setup);

}  // namespace velmora::commands

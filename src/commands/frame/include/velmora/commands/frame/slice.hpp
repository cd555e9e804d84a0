#pragma once

// What the frame slice gives the program (quit, menu, network, fonts, settings, policies, the cloud account and the framework): its rows of the command
// table and the registration of their bodies. The program joins every
// slice's (velmora/commands/slices.hpp, written when configuring).

#include <vector>

#include "velmora/bridge/command_table.hpp"
#include "velmora/commands/kernel/slice_setup.hpp"

namespace velmora::commands {

std::vector<bridge::CommandSpec> frame_command_rows();
void register_frame_slice(bridge::CommandRegistry& registry, const SliceSetup& setup);

}  // namespace velmora::commands

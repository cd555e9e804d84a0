#pragma once

// Every command body the program registers, and the command-table rows that
// have none in this build (the page then hears "Command <name> not found").

#include <span>
#include <string_view>

#include "velmora/commands/kernel/slice_setup.hpp"

namespace velmora::app {

void register_command_bodies(bridge::CommandRegistry& registry, const commands::SliceSetup& setup);

// Table rows without a body, by name; nothing else may lack one.
std::span<const std::string_view> commands_not_built();

}  // namespace velmora::app

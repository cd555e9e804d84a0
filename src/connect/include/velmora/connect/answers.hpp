#pragma once

// The commands with which the page answers the connect road's questions:
// their rows of the command table and the registration of their bodies. The
// program joins them before the slices' (velmora/commands/slices.hpp).

#include <vector>

#include "velmora/bridge/command_table.hpp"

namespace velmora::bridge {
class CommandRegistry;
}

namespace velmora::connect {

std::vector<bridge::CommandSpec> connect_command_rows();
void register_connect_answers(bridge::CommandRegistry& registry);

}  // namespace velmora::connect

#pragma once

// What the pcap slice gives the program (packet captures): its rows of the command
// table and the registration of their bodies. The program joins every
// slice's (velmora/commands/slices.hpp, written when configuring).

#include <vector>

#include "velmora/bridge/command_table.hpp"
#include "velmora/commands/kernel/slice_setup.hpp"

namespace velmora::commands {

std::vector<bridge::CommandSpec> pcap_command_rows();
void register_pcap_slice(bridge::CommandRegistry& registry, const SliceSetup& setup);

}  // namespace velmora::commands

#pragma once

// The agent's ports wired to the areas that serve them: API sessions and the
// API caller from the API area, captures from the packet-capture area.

#include "velmora/commands/chat/agent_ports.hpp"

namespace velmora::app {

commands::AgentPorts agent_ports();

}  // namespace velmora::app

#pragma once

// The agent's read-only view of the open packet captures.

#include <memory>
#include <vector>

#include "velmora/agent/sources.hpp"
#include "velmora/chat/system_prompt.hpp"
#include "velmora/commands/pcap/pcap_state.hpp"

namespace velmora::commands {

// The open captures for the system prompt, in open order; none while packet
// capture or the agent's access to captures is off.
std::vector<chat::AgentCaptureEntry> agent_capture_entries(PcapState& state);

std::shared_ptr<const agent::CaptureSource> make_capture_source(std::shared_ptr<PcapState> state);

}  // namespace velmora::commands

#pragma once

#include <vector>

#include "velmora/llm/provider.hpp"

namespace velmora::agent {

// The six tools the model is offered, always all of them, in catalogue order:
// list_open_sessions, read_scrollback, propose_command, ask_user,
// propose_api_call, query_capture.
std::vector<llm::ToolDefinition> tool_definitions();

}  // namespace velmora::agent

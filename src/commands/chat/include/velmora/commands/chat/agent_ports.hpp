#pragma once

// What the agent reaches of the other areas, as interfaces the program wires
// at start-up: the registered REST API sessions it lists and reads, the
// caller of its read-only API requests, and the open packet captures. A port
// that gives nothing (its area's state is not there) leaves the agent
// without that kind.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "velmora/agent/sources.hpp"
#include "velmora/bridge/app_handle.hpp"
#include "velmora/chat/api_caller.hpp"
#include "velmora/chat/system_prompt.hpp"
#include "velmora/commands/kernel/open_sessions.hpp"

namespace velmora::commands {

struct AgentPorts {
  static constexpr std::string_view state_name = "AgentPorts";

  std::function<std::shared_ptr<ApiSessionSource>(bridge::AppHandle)> api_sessions;
  std::function<std::shared_ptr<chat::AgentApiCaller>(bridge::AppHandle)> api_caller;
  std::function<std::shared_ptr<const agent::CaptureSource>(bridge::AppHandle)> captures;
  // The open captures for the system prompt, in open order.
  std::function<std::vector<chat::AgentCaptureEntry>(bridge::AppHandle)> capture_entries;
};

}  // namespace velmora::commands

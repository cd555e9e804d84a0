#pragma once

// The state the console commands use besides the one registry of open
// sessions (TerminalsState): the serial adapters plugged in.

#include <memory>
#include <string_view>

#include "velmora/console/hotplug.hpp"

namespace velmora::commands {

struct ConsoleState {
  static constexpr std::string_view state_name = "ConsoleState";
  // The serial adapters plugged in and their plug events.
  std::shared_ptr<console::HotplugPoller> hotplug;
};

}  // namespace velmora::commands

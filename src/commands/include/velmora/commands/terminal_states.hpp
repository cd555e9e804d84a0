#pragma once

// The states the terminal commands use besides the one registry of open
// sessions (AppState's `terminals`): the pinned host keys every SSH connect
// checks against, and the serial adapters plugged in.

#include <memory>
#include <string_view>

#include "velmora/console/hotplug.hpp"

namespace velmora::ssh {
class KnownHostsStore;
}

namespace velmora::commands {

// The shared SSH object of AppState: the pinned host keys (loaded at set-up).
struct SshContext {
  std::shared_ptr<ssh::KnownHostsStore> known_hosts;
};

struct ConsoleState {
  static constexpr std::string_view state_name = "ConsoleState";
  // The serial adapters plugged in and their plug events.
  std::shared_ptr<console::HotplugPoller> hotplug;
};

}  // namespace velmora::commands

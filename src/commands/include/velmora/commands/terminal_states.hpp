#pragma once

// The three session maps the terminal commands serve: the SSH session
// registry (in AppState's SshContext), the serial console sessions and the
// local shells. Each map sits behind its own asynchronous mutex, held for
// one lookup, insertion, listing or removal; no one holds two at once.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "velmora/console/hotplug.hpp"
#include "velmora/inventory/device.hpp"
#include "velmora/runtime/async_mutex.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/terminal_session.hpp"
#include "velmora/ssh/agent_session.hpp"

namespace velmora::ssh {
class KnownHostsStore;
}

namespace velmora::commands {

// The shared SSH object of AppState: the pinned host keys every connect
// checks against (loaded at set-up) and the open SSH sessions.
struct SshContext {
  std::shared_ptr<ssh::KnownHostsStore> known_hosts;
  ssh::SshSessionRegistry registry;
};

// A serial console session or a local shell.
struct TerminalEntry {
  std::shared_ptr<session::TerminalSession> session;
  runtime::TaskHandle<void> forwarder;
  // Console sessions: the label connect_console_cable returned, the vendor
  // hint and the open time, for the agent's session list.
  std::string label;
  inventory::DeviceVendor vendor;
  std::chrono::system_clock::time_point opened_at;
};

struct TerminalMap {
  runtime::AsyncMutex mutex;
  std::unordered_map<std::string, TerminalEntry> sessions;
};

struct ConsoleState {
  static constexpr std::string_view state_name = "ConsoleState";
  TerminalMap consoles;
  // The serial adapters plugged in and their plug events.
  std::shared_ptr<console::HotplugPoller> hotplug;
};

struct LocalShellState {
  static constexpr std::string_view state_name = "LocalShellState";
  TerminalMap shells;
};

}  // namespace velmora::commands

#pragma once

// Local shells and serial console cables as terminal sessions: the console
// state's hot-plug poller with its plug-event and auto-reconnect tasks, and
// the commands of both kinds. Their sessions live in TerminalsState's registry.
//
//   manage_console_state(app, runtime.executor(), runtime.blocking_pool());
//   register_local_terminal_commands(registry, runtime.blocking_pool());

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/terminal/terminal_states.hpp"
#include "velmora/console/hotplug.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::commands {

// Starts the hot-plug poller over `scan` (the machine's USB serial adapters
// when empty), the two tasks that follow its events, and registers the
// console state. Fails when the poller thread cannot start.
Result<void> manage_console_state(bridge::AppHandle app, const boost::asio::any_io_executor& runtime,
                                  runtime::BlockingPool& pool, console::PortScan scan = {},
                                  std::chrono::milliseconds interval = std::chrono::seconds(1));

void register_local_terminal_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool);

}  // namespace velmora::commands

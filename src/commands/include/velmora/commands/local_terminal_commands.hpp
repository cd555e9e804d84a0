#pragma once

// Local shells and serial console cables as terminal sessions: the console
// state's hot-plug poller with its plug-event and auto-reconnect tasks, the
// commands of both kinds, and what the agent sees of console sessions.
//
//   manage_console_state(app, runtime.executor(), runtime.blocking_pool());
//   register_local_terminal_commands(registry, runtime.blocking_pool());

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/terminal_states.hpp"
#include "velmora/console/hotplug.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/session/session_view.hpp"

namespace velmora::commands {

// Starts the hot-plug poller over `scan` (the machine's USB serial adapters
// when empty), the two tasks that follow its events, and registers the
// console state. Fails when the poller thread cannot start.
Result<void> manage_console_state(bridge::AppHandle app, const boost::asio::any_io_executor& runtime,
                                  runtime::BlockingPool& pool, console::PortScan scan = {},
                                  std::chrono::milliseconds interval = std::chrono::seconds(1));

void register_local_terminal_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool);

// The console sessions as the agent lists them, sorted by id; empty while
// the map is busy.
std::vector<session::SessionSummary> list_console_sessions(ConsoleState& state);
// Absent while the map is busy or for an unknown id.
std::optional<session::ScrollbackRead> read_console_scrollback(ConsoleState& state, const std::string& session_id);
boost::asio::awaitable<std::optional<inventory::DeviceVendor>> console_session_vendor(ConsoleState& state,
                                                                                   const std::string& session_id);

struct CommandSinkError {
  enum class Kind { unknown_session, failed };
  Kind kind = Kind::failed;
  std::string text;  // the session id for an unknown session
};

// A command written to a console session: the output from before the write
// on, for the capture, and the session, held while it runs.
struct SentCommand {
  std::shared_ptr<session::TerminalSession> session;
  runtime::BroadcastReceiver<session::OutputChunk> output;
};

// Refuses control characters, then writes the command and one line feed.
boost::asio::awaitable<std::expected<SentCommand, CommandSinkError>> console_send_command(
    ConsoleState& state, const std::string& session_id, const std::string& command);

}  // namespace velmora::commands

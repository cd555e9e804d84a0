#pragma once

// The terminal session commands (send_input, resize_pty, clear_scrollback,
// disconnect_session, list_open_sessions) over the three session maps, and
// what a connect or an open hands its new session to.
//
//   auto opened = co_await ssh::SshSession::open(*connection, "xterm-256color", 80, 24, vendor);
//   auto id = co_await register_ssh_session(app, *state.ssh, device_id, *opened, connection);
//
// A lookup by id tries the SSH registry, then the serial consoles, then the
// local shells, one map lock at a time, and never holds a lock while it
// writes, resizes, clears or closes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/commands/terminal_states.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/output_forwarder.hpp"
#include "velmora/session/records.hpp"

namespace velmora::ssh {
class SshConnection;
class SshSession;
}  // namespace velmora::ssh

namespace velmora::commands {

struct AppState;

enum class SessionKind { ssh, console, local };

struct FoundSession {
  std::shared_ptr<session::TerminalSession> session;
  SessionKind kind = SessionKind::ssh;
  // The device id of an SSH session; the label of a console or a local shell.
  std::string label;
};

// The session with this id, of whatever kind; each map's lock is held for
// its own lookup only.
boost::asio::awaitable<std::optional<FoundSession>> find_terminal_session(AppState& state, ConsoleState& consoles,
                                                                         LocalShellState& locals,
                                                                         const std::string& session_id);

// The forwarder's events, through the application's event bridge.
session::PtyEmit pty_emitter(bridge::AppHandle app);

// Starts a session's output forwarder; the caller keeps the handle in the
// session's map entry and aborts it when the session is disconnected.
runtime::TaskHandle<void> spawn_pty_forwarder(const boost::asio::any_io_executor& executor, bridge::AppHandle app,
                                              runtime::BroadcastReceiver<session::OutputChunk> output,
                                              runtime::WatchReceiver<session::SessionStatus> state,
                                              std::string session_id);

// Registers a freshly opened SSH session under a new id (a random UUID v4),
// with its output forwarder started on the caller's executor; returns the id.
boost::asio::awaitable<std::string> register_ssh_session(bridge::AppHandle app, SshContext& context,
                                                         std::string device_id,
                                                         std::shared_ptr<ssh::SshSession> session,
                                                         std::shared_ptr<ssh::SshConnection> connection);

// The same for a serial console or a local shell: `entry` comes without its
// forwarder, which is started here.
boost::asio::awaitable<std::string> register_terminal_session(bridge::AppHandle app, TerminalMap& map,
                                                              TerminalEntry entry);

// Every SSH session that has not ended, in the registry's order.
boost::asio::awaitable<std::vector<session::SshSessionInfo>> list_open_ssh_sessions(SshContext& context);

void register_terminal_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands

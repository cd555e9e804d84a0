#pragma once

// The terminal session commands (send_input, resize_pty, clear_scrollback,
// disconnect_session, list_open_sessions) over the one registry of open
// sessions (TerminalsState), and what a connect or an open hands its
// new session to.
//
//   auto opened = co_await ssh::SshSession::open(*connection, "xterm-256color", 80, 24, vendor);
//   auto id = co_await register_ssh_session(app, *terminals.registry, device_id, *opened, connection);
//
// A lookup by id is one registry lookup; no lock is held while a session
// writes, resizes, clears or closes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/output_forwarder.hpp"
#include "velmora/session/records.hpp"
#include "velmora/session/terminal_registry.hpp"

namespace velmora::ssh {
class SshConnection;
class SshSession;
}  // namespace velmora::ssh

namespace velmora::commands {

struct TerminalsState;

// The session with this id, of whatever kind.
boost::asio::awaitable<std::optional<session::FoundTerminal>> find_terminal_session(TerminalsState& terminals,
                                                                                    const std::string& session_id);

// Ends a session taken out of the registry: the forwarder first, and waits
// (bounded) until it has ended, so that the close emits no closed event and
// nothing of it runs once this returns; the session only when no one else
// holds it.
// Freed memory goes back to the system after a session that held much output.
boost::asio::awaitable<void> end_terminal_session(const std::string& session_id, session::TerminalEntry entry);

// How many times ending a session gave freed memory back to the system.
std::uint64_t freed_memory_returns() noexcept;

// The forwarder's events of one session, through the application's event bridge.
session::PtyEmit pty_emitter(bridge::AppHandle app, const std::string& session_id);

// Starts a session's output forwarder; the caller keeps the handle in the
// session's registry entry, which stops it when the session is disconnected.
runtime::TaskHandle<void> spawn_pty_forwarder(const boost::asio::any_io_executor& executor, bridge::AppHandle app,
                                              runtime::BroadcastReceiver<session::OutputChunk> output,
                                              runtime::WatchReceiver<session::SessionStatus> state,
                                              std::string session_id, std::shared_ptr<session::OutputPace> pace,
                                              std::shared_ptr<session::PageMarks> drawn,
                                              std::shared_ptr<const core::Scrollback> scrollback);

// The marks of what the pages drew of a registered session's output, for
// the forwarder of a session that replaces it; fresh ones when it is gone.
boost::asio::awaitable<std::shared_ptr<session::PageMarks>> page_marks_of(session::TerminalRegistry& registry,
                                                                          const std::string& session_id);

// Registers a freshly opened session under a new id (a random UUID v4), with
// its output forwarder started on the caller's executor; `entry` comes
// without its forwarder. Returns the id.
boost::asio::awaitable<std::string> register_terminal_session(bridge::AppHandle app, session::TerminalRegistry& registry,
                                                              session::TerminalEntry entry);

// The same for an SSH session: the device id is its name, the connection is
// kept alive while it is registered.
boost::asio::awaitable<std::string> register_ssh_session(bridge::AppHandle app, session::TerminalRegistry& registry,
                                                         std::string device_id, std::shared_ptr<ssh::SshSession> session,
                                                         std::shared_ptr<ssh::SshConnection> connection);

// Ends every registered session as the program ends, side by side: each
// forwarder is stopped and waited for, then each session closes, and the
// session logs write what they still hold. Returns once all have, or after
// `limit`.
boost::asio::awaitable<void> end_sessions_on_exit(bridge::AppHandle app, std::chrono::steady_clock::duration limit);

// Every SSH session that has not ended, in the registry's order.
boost::asio::awaitable<std::vector<session::SshSessionInfo>> list_open_ssh_sessions(session::TerminalRegistry& registry);

void register_terminal_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands

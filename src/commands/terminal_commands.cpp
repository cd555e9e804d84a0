/*
 * Registers the commands that act on open terminals and fills the maps behind them. Ssh, console
 * and local sessions sit in three maps, each with its own mutex. Registering gives a session a
 * fresh id, starts the forwarder that turns its output and state into page events, and stores both
 * in one entry. Later commands look the id up in ssh, console, local order and work on the session
 * after the map lock is released. Disconnecting takes the entry out first and closes afterwards,
 * so a second disconnect with the same id finds nothing.
 */
#include "velmora/commands/terminal_commands.hpp"

#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "velmora/commands/app_state.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/session/session_view.hpp"
#include "velmora/ssh/session.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;

constexpr const char* k_terminal_target = "velmora_app_lib::ssh";
// Stands in when an opening time cannot be formatted, so the listing still carries a timestamp
// instead of failing as a whole.
constexpr const char* k_unwritable_time = "1970-01-01T00:00:00Z";

using Kind = SessionKind;

Result<void> not_found(const std::string& session_id) { return fail("session " + session_id + " not found"); }

// The SSH session states its own texts; the other kinds only say they are closed.
Result<void> as_reported(Result<void> done, Kind kind) {
  if (!done && kind != Kind::ssh) return fail("session is closed");
  return done;
}

// Finds, moves out and erases under one lock, so of two callers with the same id one gets the
// entry and the other gets nullopt. The caller does the closing after the lock is gone, which
// keeps a slow close from blocking the map. The arguments are references held across an await and
// must outlive it.
template <class Map>
asio::awaitable<std::optional<typename Map::mapped_type>> take_entry(runtime::AsyncMutex& mutex, Map& sessions,
                                                                    const std::string& session_id) {
  auto guard = co_await mutex.lock();
  auto it = sessions.find(session_id);
  if (it == sessions.end()) co_return std::nullopt;
  // Moved out before the erase, which destroys the element the iterator points to.
  std::optional<typename Map::mapped_type> entry(std::move(it->second));
  sessions.erase(it);
  co_return entry;
}

// The forwarder goes first, so that the close emits no closed event; the
// session is closed by its last holder.
asio::awaitable<void> close_removed(std::shared_ptr<session::TerminalSession> session,
                                    runtime::TaskHandle<void>& forwarder, const char* what,
                                    const std::string& session_id) {
  if (forwarder.valid()) forwarder.abort();
  // The count is one only when the caller moved its pointer in and nobody else holds the session.
  // If a send_input is still waiting on its write, the count is two: the close is skipped and the
  // session ends when that holder lets go.
  if (session.use_count() == 1) {
    co_await session->close();
  } else {
    VLOG_WARN(k_terminal_target, "{} {} had outstanding Arc references at disconnect; relying on Drop to clean up", what,
              session_id);
  }
}

asio::awaitable<Result<void>> disconnect(AppState& state, ConsoleState& consoles, LocalShellState& locals,
                                         const std::string& session_id) {
  auto& registry = state.ssh->registry;
  if (auto entry = co_await take_entry(registry.mutex, registry.sessions, session_id)) {
    // The move leaves no second reference in entry that would raise the count. The rest of entry,
    // including the ssh connection, stays alive until the close has finished.
    std::shared_ptr<session::TerminalSession> session = std::move(entry->session);
    co_await close_removed(std::move(session), entry->forwarder, "session", session_id);
    co_return Result<void>{};
  }
  if (auto entry = co_await take_entry(consoles.consoles.mutex, consoles.consoles.sessions, session_id)) {
    co_await close_removed(std::move(entry->session), entry->forwarder, "console session", session_id);
    co_return Result<void>{};
  }
  if (auto entry = co_await take_entry(locals.shells.mutex, locals.shells.sessions, session_id)) {
    co_await close_removed(std::move(entry->session), entry->forwarder, "local session", session_id);
    co_return Result<void>{};
  }
  co_return not_found(session_id);
}

}  // namespace

// The result holds the session pointer itself, so callers can await a write or resize without the
// map lock, and a disconnect in the meantime does not destroy the session under them. That extra
// reference is what close_removed counts.
asio::awaitable<std::optional<FoundSession>> find_terminal_session(AppState& state, ConsoleState& consoles,
                                                                  LocalShellState& locals,
                                                                  const std::string& session_id) {
  {
    // This block ends the ssh lock before the loop below takes the next one, so no two map locks
    // are held together here.
    auto& registry = state.ssh->registry;
    auto guard = co_await registry.mutex.lock();
    if (auto it = registry.sessions.find(session_id); it != registry.sessions.end()) {
      co_return FoundSession{it->second.session, Kind::ssh, it->second.device_id};
    }
  }
  // Both maps have the same type, so one loop serves them; the ssh map has its own entry type and
  // needs the separate block above.
  for (auto [map, kind] : {std::pair{&consoles.consoles, Kind::console}, std::pair{&locals.shells, Kind::local}}) {
    auto guard = co_await map->mutex.lock();
    if (auto it = map->sessions.find(session_id); it != map->sessions.end()) {
      co_return FoundSession{it->second.session, kind, it->second.label};
    }
  }
  co_return std::nullopt;
}

// The handle is captured by value because the emitter lives on inside the forwarder task after the
// caller has returned.
session::PtyEmit pty_emitter(bridge::AppHandle app) {
  return [app](const std::string& name, const session::PtyEvent& event) -> Result<void> {
    return std::visit([&](const auto& payload) { return app.events().emit(name, payload); }, event);
  };
}

// Receivers and id are moved into the coroutine, so the task depends on nothing in the caller's
// frame. The returned handle goes into the map entry, where close_removed finds it to abort the
// task.
runtime::TaskHandle<void> spawn_pty_forwarder(const asio::any_io_executor& executor, bridge::AppHandle app,
                                              runtime::BroadcastReceiver<session::OutputChunk> output,
                                              runtime::WatchReceiver<session::SessionStatus> state,
                                              std::string session_id) {
  return runtime::spawn(executor, session::run_pty_forwarder(std::move(output), std::move(state),
                                                             std::move(session_id), pty_emitter(app)));
}

asio::awaitable<std::string> register_ssh_session(bridge::AppHandle app, SshContext& context, std::string device_id,
                                                  std::shared_ptr<ssh::SshSession> session,
                                                  std::shared_ptr<ssh::SshConnection> connection) {
  auto id = core::new_uuid_v4();
  ssh::SshSessionEntry entry;
  // Both subscriptions need session, so they must come before it is moved into the entry below.
  // The forwarder starts before the entry is stored, so events may carry this id before the page
  // has received it.
  entry.forwarder = spawn_pty_forwarder(co_await asio::this_coro::executor, app, session->subscribe_output(),
                                        session->subscribe_state(), id);
  entry.device_id = std::move(device_id);
  entry.session = std::move(session);
  entry.connection = std::move(connection);
  // Locked only once the entry is complete, so a lookup cannot meet one without its session or
  // forwarder.
  auto guard = co_await context.registry.mutex.lock();
  context.registry.sessions.emplace(id, std::move(entry));
  co_return id;
}

// The caller must have set entry.session, which is dereferenced here without a check; the
// forwarder is filled in by this function.
asio::awaitable<std::string> register_terminal_session(bridge::AppHandle app, TerminalMap& map, TerminalEntry entry) {
  auto id = core::new_uuid_v4();
  entry.forwarder = spawn_pty_forwarder(co_await asio::this_coro::executor, app, entry.session->subscribe_output(),
                                        entry.session->subscribe_state(), id);
  auto guard = co_await map.mutex.lock();
  map.sessions.emplace(id, std::move(entry));
  co_return id;
}

asio::awaitable<std::vector<session::SshSessionInfo>> list_open_ssh_sessions(SshContext& context) {
  std::vector<session::SshSessionInfo> out;
  auto guard = co_await context.registry.mutex.lock();
  out.reserve(context.registry.sessions.size());
  for (const auto& [id, entry] : context.registry.sessions) {
    const auto& s = *entry.session;
    // A session can be closed while its entry is still in the map. With three entries and one
    // closed, two are listed, so the reserve above is an upper bound.
    if (s.closed()) continue;
    out.push_back({id, s.host(), s.port(), s.username(),
                   session::format_open_time(s.opened_at()).value_or(k_unwritable_time)});
  }
  co_return out;
}

void register_terminal_commands(bridge::CommandRegistry& registry) {
  registry.task("send_input",
                [](AppState& state, ConsoleState& consoles, LocalShellState& locals, std::string session_id,
                   std::string data_b64) -> asio::awaitable<Result<void>> {
                  // Decoded before the lookup: a bad text fails whatever the id.
                  auto bytes = core::base64_decode_unpadded(data_b64);
                  if (!bytes) {
                    co_return fail("invalid base64 input: " +
                                   core::base64_unpadded_fault(data_b64).value_or("Invalid input"));
                  }
                  auto found = co_await find_terminal_session(state, consoles, locals, session_id);
                  if (!found) co_return not_found(session_id);
                  auto written = co_await found->session->write(std::move(*bytes));
                  co_return as_reported(std::move(written), found->kind);
                });
  registry.task("resize_pty",
                [](AppState& state, ConsoleState& consoles, LocalShellState& locals, std::string session_id,
                   std::uint16_t cols, std::uint16_t rows) -> asio::awaitable<Result<void>> {
                  auto found = co_await find_terminal_session(state, consoles, locals, session_id);
                  // Checked before the console shortcut, so an unknown id is still an error.
                  if (!found) co_return not_found(session_id);
                  // A serial line has no window size.
                  if (found->kind == Kind::console) co_return Result<void>{};
                  auto resized = co_await found->session->resize(cols, rows);
                  co_return as_reported(std::move(resized), found->kind);
                });
  registry.task("clear_scrollback",
                [](AppState& state, ConsoleState& consoles, LocalShellState& locals,
                   std::string session_id) -> asio::awaitable<Result<void>> {
                  auto found = co_await find_terminal_session(state, consoles, locals, session_id);
                  if (!found) co_return not_found(session_id);
                  // Nothing is sent to the session or awaited from it, so there is no failure to
                  // pass through as_reported.
                  found->session->scrollback()->clear();
                  co_return Result<void>{};
                });
  registry.task("disconnect_session",
                [](AppState& state, ConsoleState& consoles, LocalShellState& locals,
                   std::string session_id) -> asio::awaitable<Result<void>> {
                  auto done = co_await disconnect(state, consoles, locals, session_id);
                  co_return done;
                });
  registry.task("list_open_sessions", [](AppState& state) -> asio::awaitable<Result<std::vector<session::SshSessionInfo>>> {
    auto listed = co_await list_open_ssh_sessions(*state.ssh);
    co_return listed;
  });
}

}  // namespace velmora::commands

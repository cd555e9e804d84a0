/*
 * Serves local shells and serial console cables to the page, and gives the agent access to the
 * consoles. A command opens a session, wraps it in a TerminalEntry and registers it in the map of
 * its state; later commands find it there by id. Each map has a mutex, held for look-ups and swaps
 * but not while a shell or port opens, so code that opens a replacement must look the id up again
 * before putting it in. Hotplug events feed two loops: one reports them to the page, the other
 * reopens consoles whose port came back.
 */
#include "velmora/commands/local_terminal_commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <ranges>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "velmora/chat/command_runner.hpp"
#include "velmora/commands/open_sessions.hpp"
#include "velmora/commands/terminal_commands.hpp"
#include "velmora/config/switches.hpp"
#include "velmora/console/ports.hpp"
#include "velmora/console/records.hpp"
#include "velmora/console/session.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/rfc3339.hpp"
#include "velmora/localpty/discovery.hpp"
#include "velmora/localpty/session.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;

constexpr const char* k_console_target = "velmora_app_lib::console";
constexpr const char* k_shell_target = "velmora_app_lib::local_shell";
// Open and restart fail with this text; the listing command answers with an empty list instead.
constexpr const char* k_terminal_disabled = "the local terminal is disabled by configuration";

using session::SessionLabel;

// Gives null for a null session as well as for one of another kind, so one check by the caller
// also covers an unknown id. The result shares ownership and therefore counts in use_count.
std::shared_ptr<console::ConsoleSession> as_console(const std::shared_ptr<session::TerminalSession>& s) {
  return std::dynamic_pointer_cast<console::ConsoleSession>(s);
}

std::shared_ptr<localpty::LocalPtySession> as_local(const std::shared_ptr<session::TerminalSession>& s) {
  return std::dynamic_pointer_cast<localpty::LocalPtySession>(s);
}

// Ends a session taken out of its map: the forwarder first, so that the
// close emits nothing; the session only when no one else holds it.
asio::awaitable<void> end_removed(TerminalEntry entry, const std::string& what, const std::string& session_id,
                                  const char* target) {
  if (entry.forwarder.valid()) entry.forwarder.abort();
  auto session = std::move(entry.session);
  // A count of 1 is the local pointer alone, since callers move their entry in. If
  // console_send_break is still waiting with a pointer of its own, the count is 2 and the session
  // is not closed here.
  if (session.use_count() == 1) {
    co_await session->close();
  } else {
    VLOG_WARN(target, "{} {} is still referenced by other holders at disconnect; its clean-up is left to the release "
              "of the last reference", what, session_id);
  }
}

// Removes the entry under the lock and hands it to the caller, so of two disconnects for one id
// the first gets the entry and the second gets nullopt.
asio::awaitable<std::optional<TerminalEntry>> take(TerminalMap& map, const std::string& session_id) {
  auto guard = co_await map.mutex.lock();
  auto it = map.sessions.find(session_id);
  if (it == map.sessions.end()) co_return std::nullopt;
  std::optional<TerminalEntry> entry(std::move(it->second));
  map.sessions.erase(it);
  co_return entry;
}

// Returns a shared pointer and lets the lock go, so the caller can wait on the session without
// blocking the map. The pointer keeps the object alive but not its place in the map: a disconnect
// can remove the entry in the meantime.
asio::awaitable<std::shared_ptr<session::TerminalSession>> find(TerminalMap& map, const std::string& session_id) {
  auto guard = co_await map.mutex.lock();
  auto it = map.sessions.find(session_id);
  co_return it == map.sessions.end() ? nullptr : it->second.session;
}

// ---- Local shells -----------------------------------------------------------

// The shell discovery finds for `program` (by its name, or by its full path);
// the page names a shell, never an arbitrary program.
Result<localpty::ShellInfo> discovered_shell(const std::string& program) {
  auto inputs = localpty::DiscoveryInputs::from_environment();
  // open_shell uses just the path from the result, so the versions are not asked for.
  inputs.probe_versions = false;
  for (auto& shell : localpty::discover_shells(inputs))
    if (shell.program == program || shell.path == program) return std::move(shell);
  return fail("failed to spawn shell " + program + ": not one of the shells found on this machine");
}

// Runs the look-up on the blocking pool, then opens the session with the path that discovery
// found, not with the text the page sent. An unknown program ends here with the error of the
// look-up.
asio::awaitable<Result<std::shared_ptr<localpty::LocalPtySession>>> open_shell(runtime::BlockingPool& pool,
                                                                               localpty::OpenParams params) {
  auto find = [program = params.program] { return discovered_shell(program); };
  auto shell = co_await pool.spawn_blocking(std::move(find));
  if (!shell) co_return std::unexpected(shell.error());
  params.executable = shell->path;
  co_return localpty::LocalPtySession::open(std::move(params));
}

// The order matters: label and opening time are read through s before the last step moves it into
// the entry.
TerminalEntry shell_entry(std::shared_ptr<localpty::LocalPtySession> s) {
  TerminalEntry entry;
  entry.label = s->label();
  entry.vendor = inventory::DeviceVendor(inventory::DeviceVendor::Kind::local_shell);
  entry.opened_at = s->opened_at();
  entry.session = std::move(s);
  return entry;
}

void register_local_shell_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  registry.task("list_available_shells", [&pool]() -> asio::awaitable<Result<std::vector<localpty::ShellInfo>>> {
    // To the page, a disabled terminal looks like a machine with no shells, not like an error.
    if (!config::terminal_enabled_flag()) co_return std::vector<localpty::ShellInfo>{};
    try {
      auto discover = [] { return localpty::discover_shells(); };
      auto shells = co_await pool.spawn_blocking(std::move(discover));
      co_return shells;
    } catch (const std::exception& e) {
      VLOG_WARN(k_shell_target, {{"e", e.what()}}, "shell discovery task panicked; reporting empty");
      co_return std::vector<localpty::ShellInfo>{};
    }
  });

  registry.task("open_local_shell",
                [&pool](bridge::AppHandle app, LocalShellState& state,
                        localpty::OpenParams params) -> asio::awaitable<Result<SessionLabel>> {
                  if (!config::terminal_enabled_flag()) co_return fail(k_terminal_disabled);
                  auto opened = co_await open_shell(pool, std::move(params));
                  if (!opened) co_return std::unexpected(opened.error());
                  auto label = (*opened)->label();
                  auto id = co_await register_terminal_session(app, state.shells, shell_entry(std::move(*opened)));
                  co_return SessionLabel{std::move(id), std::move(label)};
                });

  // Replaces the shell behind an id while the id stays the same. The new shell is opened first, so
  // a failed open leaves the old one in place.
  registry.task("restart_local_shell",
                [&pool](bridge::AppHandle app, LocalShellState& state,
                        std::string session_id) -> asio::awaitable<Result<void>> {
                  if (!config::terminal_enabled_flag()) co_return fail(k_terminal_disabled);
                  auto current = as_local(co_await find(state.shells, session_id));
                  if (!current) co_return fail("local session " + session_id + " not found");
                  auto opened = co_await open_shell(pool, current->params());
                  // Gives up this handler's own reference. Otherwise the use_count check at the
                  // end would see at least 2 and the old shell would not be closed.
                  current.reset();
                  if (!opened) co_return std::unexpected(opened.error());
                  std::shared_ptr<session::TerminalSession> fresh = std::move(*opened);
                  // The forwarder gets the existing session_id, so the new shell's output goes out
                  // under the id the page already knows.
                  auto forwarder = spawn_pty_forwarder(co_await asio::this_coro::executor, app,
                                                       fresh->subscribe_output(), fresh->subscribe_state(), session_id);
                  std::shared_ptr<session::TerminalSession> replaced;
                  {
                    auto guard = co_await state.shells.mutex.lock();
                    // The session may have been disconnected while the new shell was opening, so
                    // the id is looked up again under the lock.
                    if (auto it = state.shells.sessions.find(session_id); it != state.shells.sessions.end()) {
                      auto& entry = it->second;
                      // The old forwarder is stopped before the swap, so that the end of the old
                      // shell is not reported under an id that now belongs to the new one.
                      if (entry.forwarder.valid()) entry.forwarder.abort();
                      replaced = std::exchange(entry.session, fresh);
                      entry.forwarder = std::move(forwarder);
                      entry.opened_at = as_local(fresh)->opened_at();
                    }
                  }
                  // Nothing was swapped, so the forwarder was not moved either: it and the new
                  // shell still belong to this handler and must be ended here.
                  if (!replaced) {
                    forwarder.abort();
                    co_await fresh->close();
                    co_return fail("local session " + session_id + " was closed");
                  }
                  // The map holds the new shell now. Dropping this reference before the wait below
                  // lets a disconnect in the meantime see a count of 1 and close the shell itself.
                  fresh.reset();
                  // The close happens outside the lock and follows the same sole-holder rule as
                  // end_removed.
                  if (replaced.use_count() == 1) co_await replaced->close();
                  co_return Result<void>{};
                });

  registry.task("disconnect_local_session",
                [](LocalShellState& state, std::string session_id) -> asio::awaitable<Result<void>> {
                  auto entry = co_await take(state.shells, session_id);
                  if (!entry) co_return fail("local session " + session_id + " not found");
                  co_await end_removed(std::move(*entry), "local session", session_id, k_shell_target);
                  co_return Result<void>{};
                });
}

// ---- Console cables ---------------------------------------------------------

asio::awaitable<Result<std::shared_ptr<console::ConsoleSession>>> open_port(runtime::BlockingPool& pool,
                                                                            console::ConnectParams params) {
  try {
    // The open runs on the blocking pool, and an exception from it becomes an ordinary failed
    // Result. The detached reconnect loop therefore carries on after a port that throws.
    auto open = [p = std::move(params)] { return console::ConsoleSession::open(p); };
    auto opened = co_await pool.spawn_blocking(std::move(open));
    co_return opened;
  } catch (const std::exception& e) {
    co_return fail(std::string("console open task panicked: ") + e.what());
  }
}

asio::awaitable<void> run_console_plug_events(bridge::AppHandle app,
                                              runtime::BroadcastReceiver<console::HotplugEvent> events) {
  while (true) {
    auto event = co_await events.recv();
    if (!event) {
      // Lagging means that this receiver missed some events, and the loop goes on with the next
      // one; any other receive error ends it.
      if (event.error().kind != runtime::RecvError::Kind::lagged) co_return;
      VLOG_WARN(k_console_target, {{"skipped", std::to_string(event.error().skipped)}},
                "console:plug subscriber lagged");
      continue;
    }
    if (auto sent = app.events().emit("console:plug", *event); !sent)
      VLOG_WARN(k_console_target, {{"e", sent.error().message}}, "failed to emit console:plug");
  }
}

// Brings back every console session on the re-plugged port whose reader
// ended, under its id, with the line settings it was first opened with.
asio::awaitable<void> run_console_auto_reconnect(bridge::AppHandle app,
                                                 runtime::BroadcastReceiver<console::HotplugEvent> events,
                                                 std::weak_ptr<ConsoleState> weak_state, runtime::BlockingPool& pool) {
  while (true) {
    auto event = co_await events.recv();
    if (!event) {
      if (event.error().kind == runtime::RecvError::Kind::lagged) continue;
      co_return;
    }
    // Unplugging needs no work here: a session whose reader ended is found when its port comes
    // back.
    if (event->kind != console::HotplugEvent::Kind::added) continue;
    // The state holds the poller whose events end this loop: it is not kept
    // alive from here.
    auto state = weak_state.lock();
    if (!state) co_return;
    auto& map = state->consoles;
    std::vector<ConsoleReopen> candidates;
    {
      // Ids, vendors and parameters are gathered under the lock, which is released before a port
      // is opened, so other commands can use the map during the open.
      auto guard = co_await map.mutex.lock();
      candidates = collect_console_reconnects(map, event->port.port_path);
    }
    for (auto& [id, vendor, params] : candidates) {
      auto opened = co_await open_port(pool, params);
      if (!opened) {
        VLOG_WARN(k_console_target, {{"session", id}}, "console auto-reconnect: re-open failed");
        // The entry stays in the map with its ended session, so the next time this port is added
        // it is collected and tried again.
        continue;
      }
      std::shared_ptr<session::TerminalSession> fresh = std::move(*opened);
      auto forwarder = spawn_pty_forwarder(co_await asio::this_coro::executor, app, fresh->subscribe_output(),
                                           fresh->subscribe_state(), id);
      std::shared_ptr<session::TerminalSession> replaced;
      {
        auto guard = co_await map.mutex.lock();
        // The id may have been disconnected during the open. In that case replaced stays null, and
        // the newly opened port is closed below.
        if (auto it = map.sessions.find(id); it != map.sessions.end()) {
          if (it->second.forwarder.valid()) it->second.forwarder.abort();
          replaced = std::exchange(it->second.session, fresh);
          it->second.forwarder = std::move(forwarder);
        }
      }
      if (!replaced) {
        forwarder.abort();
        co_await fresh->close();
        continue;
      }
      // No close is awaited: the old session was picked because its reader had already ended, so
      // the reference is simply dropped.
      replaced.reset();
      // The reconnect stands whether or not the page hears of it, so the result of the emit is not
      // used.
      [[maybe_unused]] auto sent = app.events().emit("console:reconnected", id);
      VLOG_INFO(k_console_target, {{"session", id}}, "console session auto-reconnected");
    }
  }
}

void register_console_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  registry.main("list_console_cables", [](ConsoleState& state) -> Result<std::vector<console::SerialPortInfo>> {
    // Answers from the poller's snapshot and starts no scan of its own; without a poller the list
    // is empty.
    return state.hotplug ? state.hotplug->snapshot() : std::vector<console::SerialPortInfo>{};
  });

  registry.task("list_console_driver_status", []() -> asio::awaitable<Result<console::ConsoleDriverStatus>> {
    // No adapter chip is known to lack a driver on Linux: the kernel carries them.
    co_return console::ConsoleDriverStatus{};
  });

  registry.task("connect_console_cable",
                [&pool](bridge::AppHandle app, ConsoleState& state,
                        console::ConsoleConnectArgs args) -> asio::awaitable<Result<SessionLabel>> {
                  auto params = std::move(args.params);
                  // The port path is the fallback label. If the snapshot lists the port, its
                  // display label takes over; with no poller, or with a port such as /dev/ttyUSB0
                  // missing from the snapshot, the label stays that path.
                  std::string label = params.port_path;
                  for (const auto& port : state.hotplug ? state.hotplug->snapshot() : std::vector<console::SerialPortInfo>{}) {
                    if (port.port_path == params.port_path) {
                      label = console::port_display_label(port);
                      break;
                    }
                  }
                  // params is copied and not moved, because its vendor is read further down.
                  auto opened = co_await open_port(pool, params);
                  if (!opened) co_return std::unexpected(opened.error());
                  TerminalEntry entry;
                  entry.label = label;
                  entry.vendor = params.vendor;
                  entry.opened_at = (*opened)->opened_at();
                  entry.session = std::move(*opened);
                  auto id = co_await register_terminal_session(app, state.consoles, std::move(entry));
                  co_return SessionLabel{std::move(id), std::move(label)};
                });

  registry.task("console_send_break",
                [](ConsoleState& state, std::string session_id) -> asio::awaitable<Result<void>> {
                  // The lock is held for the look-up only, not while the break waits for room.
                  auto port = as_console(co_await find(state.consoles, session_id));
                  if (!port) co_return fail("console session " + session_id + " not found");
                  auto sent = co_await port->send_break();
                  if (!sent) co_return fail("session is closed");
                  co_return Result<void>{};
                });

  registry.task("disconnect_console_session",
                [](ConsoleState& state, std::string session_id) -> asio::awaitable<Result<void>> {
                  auto entry = co_await take(state.consoles, session_id);
                  if (!entry) co_return fail("console session " + session_id + " not found");
                  co_await end_removed(std::move(*entry), "console session", session_id, k_console_target);
                  co_return Result<void>{};
                });
}

}  // namespace

// Starts the hotplug poller, connects both loops to it and hands the state to the app. If the
// poller does not start, the function returns before a loop is spawned or the state is handed
// over. The reconnect loop keeps pool by reference, so pool must outlive that loop.
Result<void> manage_console_state(bridge::AppHandle app, const asio::any_io_executor& runtime,
                                  runtime::BlockingPool& pool, console::PortScan scan,
                                  std::chrono::milliseconds interval) {
  if (!scan) {
    // The machine's own sysfs and /dev, unless the environment points at a
    // tree of its own (how the page's tests bring in a pseudo-terminal cable).
    console::PortRoots roots;
    // An empty variable counts as unset and leaves the default root.
    if (const char* sysfs = std::getenv("VELMORA_SERIAL_SYSFS"); sysfs != nullptr && *sysfs != '\0') roots.sysfs = sysfs;
    if (const char* dev = std::getenv("VELMORA_SERIAL_DEV"); dev != nullptr && *dev != '\0') roots.dev = dev;
    scan = [roots] { return console::list_serial_ports(roots); };
  }
  auto state = std::make_shared<ConsoleState>();
  try {
    state->hotplug = console::HotplugPoller::start(std::move(scan), interval);
  } catch (const std::exception& e) {
    return fail(std::string("spawn hotplug poller thread: ") + e.what());
  }
  asio::co_spawn(runtime, run_console_plug_events(app, state->hotplug->subscribe()), asio::detached);
  asio::co_spawn(runtime, run_console_auto_reconnect(app, state->hotplug->subscribe(), state, pool), asio::detached);
  // The state is moved last, since both calls above still reach the poller through it.
  app.states().manage(std::move(state));
  return {};
}

// The handlers capture pool by reference, so it must live as long as the registry can call them.
void register_local_terminal_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  register_local_shell_commands(registry, pool);
  register_console_commands(registry, pool);
}

// ---- The agent's view of console sessions -----------------------------------

std::vector<session::SessionSummary> list_console_sessions(ConsoleState& state) {
  std::vector<session::SessionSummary> out;
  // Tries the lock and does not wait. While a command holds the map the caller gets an empty list,
  // so empty can mean busy as well as no sessions.
  auto guard = state.consoles.mutex.try_lock();
  if (!guard) return out;
  for (const auto& [id, entry] : state.consoles.sessions) {
    session::SessionSummary s;
    s.scrollback_bytes = entry.session->scrollback()->try_len();
    s.vendor = entry.vendor;
    s.session_id = id;
    s.device_id = entry.label;
    s.opened_at = core::format_rfc3339_utc(entry.opened_at);
    s.kind = session::SessionKind::console;
    out.push_back(std::move(s));
  }
  session::sort_by_session_id(out);
  return out;
}

// A busy map is not waited for here either; nullopt covers both that case and an unknown id.
std::optional<session::ScrollbackRead> read_console_scrollback(ConsoleState& state, const std::string& session_id) {
  auto guard = state.consoles.mutex.try_lock();
  if (!guard) return std::nullopt;
  auto it = state.consoles.sessions.find(session_id);
  if (it == state.consoles.sessions.end()) return std::nullopt;
  return session::read_scrollback(*it->second.session->scrollback());
}

// Waits for the lock, unlike the two functions above, so nullopt here means that the id is not in
// the map.
asio::awaitable<std::optional<inventory::DeviceVendor>> console_session_vendor(ConsoleState& state,
                                                                             const std::string& session_id) {
  auto guard = co_await state.consoles.mutex.lock();
  auto it = state.consoles.sessions.find(session_id);
  if (it == state.consoles.sessions.end()) co_return std::nullopt;
  co_return it->second.vendor;
}

asio::awaitable<std::expected<SentCommand, CommandSinkError>> console_send_command(ConsoleState& state,
                                                                                   const std::string& session_id,
                                                                                   const std::string& command) {
  using Unexpected = std::unexpected<CommandSinkError>;
  // Checked before the look-up, so a refused command reaches no session. The newline that ends the
  // command is added after this check.
  if (chat::has_control_character(command))
    co_return Unexpected(CommandSinkError{CommandSinkError::Kind::failed, std::string(chat::k_control_refusal)});
  auto session = co_await find(state.consoles, session_id);
  if (!session) co_return Unexpected(CommandSinkError{CommandSinkError::Kind::unknown_session, session_id});
  // The subscription comes before the write. The other way round, output that arrives between the
  // two steps would be missed.
  SentCommand sent{session, session->subscribe_output()};
  auto written = co_await session->write(command + "\n");
  if (!written)
    co_return Unexpected(CommandSinkError{CommandSinkError::Kind::failed, "send_input failed: session is closed"});
  co_return sent;
}

}  // namespace velmora::commands

/*
 * Opens, restarts and ends local shells and serial console sessions, and registers the commands
 * for them. A new session is opened first, then put into the shared registry together with a
 * forwarder that carries its output to the page. A restart and a console reconnect instead swap a
 * fresh session in under the existing id, so the id the page holds stays valid.
 * manage_console_state starts the poller for serial adapters and two loops on its events: one
 * passes them to the page, the other re-opens consoles.
 */
#include "velmora/commands/terminal/local_terminal_commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <ranges>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "velmora/commands/kernel/open_sessions.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/events.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/config/switches.hpp"
#include "velmora/console/ports.hpp"
#include "velmora/console/records.hpp"
#include "velmora/console/session.hpp"
#include "velmora/core/log.hpp"
#include "velmora/localpty/discovery.hpp"
#include "velmora/localpty/session.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;

constexpr const char* k_console_target = "velmora_app_lib::console";
constexpr const char* k_shell_target = "velmora_app_lib::local_shell";
constexpr const char* k_terminal_disabled = "the local terminal is disabled by configuration";

using session::SessionLabel;

using Kind = session::TerminalKind;

// The session registered under the id when it is of `kind`; the stored kind
// says which session type it is.
template <class Session>
asio::awaitable<std::shared_ptr<Session>> find_of_kind(session::TerminalRegistry& registry,
                                                       const std::string& session_id, Kind kind) {
  auto found = co_await registry.find(session_id);
  // An id of another kind gives null just as an unknown id does, so the callers report both as not
  // found.
  if (!found || found->kind != kind) co_return nullptr;
  // The cast has no run-time check. It relies on each entry's kind matching the type of its
  // session, as shell_entry and connect_console_cable set them.
  co_return std::static_pointer_cast<Session>(std::move(found->session));
}

// ---- Local shells -----------------------------------------------------------

// The shell discovery finds for `program` (by its name, or by its full path);
// the page names a shell, never an arbitrary program.
Result<localpty::ShellInfo> discovered_shell(const std::string& program) {
  auto inputs = localpty::DiscoveryInputs::from_environment();
  // The match below needs only names and paths, so the versions are not asked for.
  inputs.probe_versions = false;
  // The first match wins: "bash" can match by program, "/usr/bin/bash" by path. The name is
  // compared as given, with no search of PATH here.
  for (auto& shell : localpty::discover_shells(inputs))
    if (shell.program == program || shell.path == program) return std::move(shell);
  return fail("failed to spawn shell " + program + ": not one of the shells found on this machine");
}

// The system ends each of these texts at its first NUL, so the shell would
// start somewhere else or with other values than the ones given.
Result<void> refuse_nul_characters(const localpty::OpenParams& params) {
  // A std::string carries its own length, so find sees a NUL in the middle of the text that a C
  // string function would take for its end.
  const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  // The shell name comes first and its message does not quote it; the later messages do quote it,
  // and by then it is known to hold no NUL.
  if (has_nul(params.program)) return fail("failed to spawn shell: the shell name contains a NUL character");
  const auto refuse = [&](const std::string& what) {
    return fail("failed to spawn shell " + params.program + ": " + what + " contains a NUL character");
  };
  if (params.cwd && has_nul(*params.cwd)) return refuse("the working folder");
  for (const auto& arg : params.args) {
    if (has_nul(arg)) return refuse("an argument");
  }
  // The name is checked before the value, so the message about a value quotes a name without a
  // NUL.
  for (const auto& [name, value] : params.env) {
    if (has_nul(name)) return refuse("an environment variable name");
    if (has_nul(value)) return refuse("the value of environment variable " + name);
  }
  return {};
}

// Refuses bad text before any discovery work, then looks the shell up on the blocking pool so that
// the search does not hold up the caller's executor. The open itself runs in this coroutine, not
// on the pool.
asio::awaitable<Result<std::shared_ptr<localpty::LocalPtySession>>> open_shell(runtime::BlockingPool& pool,
                                                                               localpty::OpenParams params) {
  if (auto clean = refuse_nul_characters(params); !clean) co_return std::unexpected(clean.error());
  auto find = [program = params.program] { return discovered_shell(program); };
  auto shell = co_await pool.spawn_blocking(std::move(find));
  if (!shell) co_return std::unexpected(shell.error());
  // What is started is the path discovery found, whatever the caller left in this field. A restart
  // therefore looks the shell up anew as well.
  params.executable = shell->path;
  co_return localpty::LocalPtySession::open(std::move(params));
}

session::TerminalEntry shell_entry(std::shared_ptr<localpty::LocalPtySession> s) {
  session::TerminalEntry entry;
  entry.kind = Kind::local;
  entry.display_name = s->label();
  entry.vendor = inventory::DeviceVendor(inventory::DeviceVendor::Kind::local_shell);
  entry.opened_at = s->opened_at();
  // Moved last, because the label and the opening time above are read through the same pointer.
  entry.session = std::move(s);
  return entry;
}

asio::awaitable<Result<std::vector<localpty::ShellInfo>>> list_available_shells(runtime::BlockingPool& pool) {
  // With the terminal disabled the list is empty and the command still succeeds, while opening and
  // restarting fail with a message.
  if (!config::terminal_enabled_flag()) co_return std::vector<localpty::ShellInfo>{};
  try {
    auto discover = [] { return localpty::discover_shells(); };
    auto shells = co_await pool.spawn_blocking(std::move(discover));
    co_return shells;
  } catch (const std::exception& e) {
    // An exception out of the discovery becomes an empty list, so the page sees a machine without
    // shells rather than a failed command.
    VLOG_WARN(k_shell_target, {{"e", e.what()}}, "shell discovery task panicked; reporting empty");
    co_return std::vector<localpty::ShellInfo>{};
  }
}

asio::awaitable<Result<SessionLabel>> open_local_shell(runtime::BlockingPool& pool, bridge::AppHandle app,
                                                       TerminalsState& terminals, localpty::OpenParams params) {
  if (!config::terminal_enabled_flag()) co_return fail(k_terminal_disabled);
  auto opened = co_await open_shell(pool, std::move(params));
  if (!opened) co_return std::unexpected(opened.error());
  // Read before the session is moved into the registry entry; the reply needs the label too.
  auto label = (*opened)->label();
  auto id = co_await register_terminal_session(app, *terminals.registry, shell_entry(std::move(*opened)));
  co_return SessionLabel{std::move(id), std::move(label)};
}

// Starts the replacement before it touches the registry, so a shell that fails to start leaves the
// old session registered under its id. Only then are the two swapped and the old one closed.
asio::awaitable<Result<void>> restart_local_shell(runtime::BlockingPool& pool, bridge::AppHandle app,
                                                  TerminalsState& terminals, std::string session_id) {
  if (!config::terminal_enabled_flag()) co_return fail(k_terminal_disabled);
  auto current = co_await find_of_kind<localpty::LocalPtySession>(*terminals.registry, session_id, Kind::local);
  if (!current) co_return fail("local session " + session_id + " not found");
  auto opened = co_await open_shell(pool, current->params());
  // Gives up this function's hold on the old session. If it were kept, the use count tested at the
  // end could not be 1 and the old shell would not be closed here.
  current.reset();
  if (!opened) co_return std::unexpected(opened.error());
  const auto opened_at = (*opened)->opened_at();
  std::shared_ptr<session::TerminalSession> fresh = std::move(*opened);
  // Read while the old session is still registered; after the swap the id leads to the new one.
  // The new forwarder thus goes on from what the pages had drawn.
  auto marks = co_await page_marks_of(*terminals.registry, session_id);
  // The shell has been running since open_shell, so the subscription asks for the output from its
  // start; otherwise a first prompt printed before this line could be missed.
  auto forwarder = spawn_pty_forwarder(co_await asio::this_coro::executor, app, fresh->subscribe_output_from_start(),
                                       fresh->subscribe_state(), session_id, fresh->output_pace(), std::move(marks),
                                       fresh->scrollback());
  // Gives back the session that was replaced, or null when the id left the registry while the new
  // shell was starting.
  auto replaced = co_await terminals.registry->replace(session_id, fresh, std::move(forwarder), opened_at);
  if (!replaced) {
    // The registry did not take the new session, so it has to be closed here or its shell would be
    // left without an owner that ends it.
    co_await fresh->close();
    co_return fail("local session " + session_id + " was closed");
  }
  fresh.reset();
  // Closed only when this is the last holder. Another command that still uses the old session
  // keeps its own reference, and the session is not closed under it.
  if (replaced.use_count() == 1) co_await replaced->close();
  co_return Result<void>{};
}

asio::awaitable<Result<void>> disconnect_local_session(TerminalsState& terminals, std::string session_id) {
  // Taking the entry out of the registry comes first: of two disconnects for one id, the later
  // finds nothing and reports not found, so the session is ended once.
  auto entry = co_await terminals.registry->take(session_id, Kind::local);
  if (!entry) co_return fail("local session " + session_id + " not found");
  co_await end_terminal_session(session_id, std::move(*entry));
  co_return Result<void>{};
}

void register_local_shell_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  // The handlers keep a reference to the pool, not a copy, so the pool must outlive the registry's
  // use of them.
  registry.task("list_available_shells", [&pool] { return list_available_shells(pool); });
  registry.task("open_local_shell",
                [&pool](bridge::AppHandle app, TerminalsState& terminals, localpty::OpenParams params) {
                  return open_local_shell(pool, app, terminals, std::move(params));
                });
  registry.task("restart_local_shell",
                [&pool](bridge::AppHandle app, TerminalsState& terminals, std::string session_id) {
                  return restart_local_shell(pool, app, terminals, std::move(session_id));
                });
  registry.task("disconnect_local_session", &disconnect_local_session);
}

// ---- Console cables ---------------------------------------------------------

asio::awaitable<Result<std::shared_ptr<console::ConsoleSession>>> open_port(runtime::BlockingPool& pool,
                                                                            console::ConnectParams params) {
  // Turns an exception from the open into an error result. The reconnect loop depends on this: it
  // has no handler of its own, and one port that throws would end it for all later plugs.
  try {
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
      // A lagged receiver has lost some events but can go on; the number lost is logged. Any other
      // error means that no more events will come, and the loop ends.
      if (event.error().kind != runtime::RecvError::Kind::lagged) co_return;
      VLOG_WARN(k_console_target, {{"skipped", std::to_string(event.error().skipped)}},
                "console:plug subscriber lagged");
      continue;
    }
    // A failed emit is logged and the loop goes on, so one lost event does not stop the later
    // ones.
    if (auto sent = app.events().emit(page_events::console_plug, *event); !sent)
      VLOG_WARN(k_console_target, {{"e", sent.error().message}}, "failed to emit console:plug");
  }
}

// Brings back every console session on the re-plugged port whose reader
// ended, under its id, with the line settings it was first opened with.
// The loop ends with the poller's events; the sessions are looked up in the
// application's registry at each plug.
asio::awaitable<void> run_console_auto_reconnect(bridge::AppHandle app,
                                                 runtime::BroadcastReceiver<console::HotplugEvent> events,
                                                 runtime::BlockingPool& pool) {
  while (true) {
    auto event = co_await events.recv();
    if (!event) {
      // Events lost to lag are passed over here without a log line, since run_console_plug_events
      // reports lag for its own subscription.
      if (event.error().kind == runtime::RecvError::Kind::lagged) continue;
      co_return;
    }
    if (event->kind != console::HotplugEvent::Kind::added) continue;
    const auto terminals = app.states().try_get<TerminalsState>();
    // Without a registry there is nothing to reconnect; this event is dropped, but the loop stays
    // for the next one.
    if (!terminals) continue;
    const auto registry = terminals->registry;
    auto candidates = co_await collect_console_reconnects(*registry, event->port.port_path);
    for (auto& [id, vendor, params] : candidates) {
      auto opened = co_await open_port(pool, params);
      if (!opened) {
        VLOG_WARN(k_console_target, {{"session", id}}, "console auto-reconnect: re-open failed");
        // There is no retry by time: the session stays registered as it was and gets its next
        // chance when the port is plugged in again. The other candidates are still tried.
        continue;
      }
      // From here the steps are those of restart_local_shell: take over the page marks, start a
      // forwarder on the output from its start, then swap under the same id.
      std::shared_ptr<session::TerminalSession> fresh = std::move(*opened);
      auto marks = co_await page_marks_of(*registry, id);
      auto forwarder = spawn_pty_forwarder(co_await asio::this_coro::executor, app,
                                           fresh->subscribe_output_from_start(), fresh->subscribe_state(), id,
                                           fresh->output_pace(), std::move(marks), fresh->scrollback());
      // The empty last argument passes no new opening time, where restart_local_shell passes that
      // of the new shell.
      auto replaced = co_await registry->replace(id, fresh, std::move(forwarder), std::nullopt);
      if (!replaced) {
        // The user disconnected the session while the port was being opened, so the new session is
        // closed instead of holding a port that nothing refers to.
        co_await fresh->close();
        continue;
      }
      replaced.reset();
      // Sent after the swap, so a page that acts on the event finds the new session under this id.
      // A failure to send is ignored because the reconnect itself has succeeded.
      [[maybe_unused]] auto sent = app.events().emit(page_events::console_reconnected, id);
      VLOG_INFO(k_console_target, {{"session", id}}, "console session auto-reconnected");
    }
  }
}

Result<std::vector<console::SerialPortInfo>> list_console_cables(ConsoleState& state) {
  // Answers from the poller's last snapshot and starts no scan of its own; without a poller the
  // list is empty.
  return state.hotplug ? state.hotplug->snapshot() : std::vector<console::SerialPortInfo>{};
}

asio::awaitable<Result<console::ConsoleDriverStatus>> list_console_driver_status() {
  // No adapter chip is known to lack a driver on Linux: the kernel carries them.
  co_return console::ConsoleDriverStatus{};
}

asio::awaitable<Result<SessionLabel>> connect_console_cable(runtime::BlockingPool& pool, bridge::AppHandle app,
                                                            TerminalsState& terminals, ConsoleState& consoles,
                                                            console::ConsoleConnectArgs args) {
  auto params = std::move(args.params);
  // The path is the fallback name: a port the poller does not list, say /dev/ttyUSB0 given by
  // hand, keeps it as its label.
  std::string label = params.port_path;
  for (const auto& port : consoles.hotplug ? consoles.hotplug->snapshot() : std::vector<console::SerialPortInfo>{}) {
    if (port.port_path == params.port_path) {
      label = console::port_display_label(port);
      break;
    }
  }
  // The parameters are copied, not moved, because the vendor is still read from them for the
  // entry.
  auto opened = co_await open_port(pool, params);
  if (!opened) co_return std::unexpected(opened.error());
  session::TerminalEntry entry;
  entry.kind = Kind::console;
  // Copied, since the label is moved into the reply at the end.
  entry.display_name = label;
  entry.vendor = params.vendor;
  entry.opened_at = (*opened)->opened_at();
  entry.session = std::move(*opened);
  auto id = co_await register_terminal_session(app, *terminals.registry, std::move(entry));
  co_return SessionLabel{std::move(id), std::move(label)};
}

asio::awaitable<Result<void>> console_send_break(TerminalsState& terminals, std::string session_id) {
  // The lock is held for the look-up only, not while the break waits for room.
  auto port = co_await find_of_kind<console::ConsoleSession>(*terminals.registry, session_id, Kind::console);
  if (!port) co_return fail("console session " + session_id + " not found");
  auto sent = co_await port->send_break();
  if (!sent) co_return fail("session is closed");
  co_return Result<void>{};
}

asio::awaitable<Result<void>> disconnect_console_session(TerminalsState& terminals, std::string session_id) {
  // Asking for the kind keeps this command from ending a shell whose id was passed by mistake;
  // that case reports not found.
  auto entry = co_await terminals.registry->take(session_id, Kind::console);
  if (!entry) co_return fail("console session " + session_id + " not found");
  co_await end_terminal_session(session_id, std::move(*entry));
  co_return Result<void>{};
}

void register_console_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  // Registered with main rather than task because it is a plain function that waits for nothing;
  // the other handlers here are coroutines.
  registry.main("list_console_cables", &list_console_cables);
  registry.task("list_console_driver_status", &list_console_driver_status);
  registry.task("connect_console_cable", [&pool](bridge::AppHandle app, TerminalsState& terminals,
                                                 ConsoleState& consoles, console::ConsoleConnectArgs args) {
    return connect_console_cable(pool, app, terminals, consoles, std::move(args));
  });
  registry.task("console_send_break", &console_send_break);
  registry.task("disconnect_console_session", &disconnect_console_session);
}

}  // namespace

Result<void> manage_console_state(bridge::AppHandle app, const asio::any_io_executor& runtime,
                                  runtime::BlockingPool& pool, console::PortScan scan,
                                  std::chrono::milliseconds interval) {
  // A scan given by the caller is used as it is, and the environment is then not read.
  if (!scan) {
    // The machine's own sysfs and /dev, unless the environment points at a
    // tree of its own (how the page's tests bring in a pseudo-terminal cable).
    console::PortRoots roots;
    // A variable that is set but empty counts as not set, so the default root stays. Each of the
    // two roots can be replaced without the other.
    if (const char* sysfs = std::getenv("VELMORA_SERIAL_SYSFS"); sysfs != nullptr && *sysfs != '\0')
      roots.sysfs = sysfs;
    if (const char* dev = std::getenv("VELMORA_SERIAL_DEV"); dev != nullptr && *dev != '\0') roots.dev = dev;
    // The roots are captured by value because the poller goes on calling the scan after this
    // function has returned.
    scan = [roots] { return console::list_serial_ports(roots); };
  }
  auto state = std::make_shared<ConsoleState>();
  try {
    state->hotplug = console::HotplugPoller::start(std::move(scan), interval);
  } catch (const std::exception& e) {
    // Returns before any loop is spawned or any state is managed, so a failed start leaves nothing
    // half set up.
    return fail(std::string("spawn hotplug poller thread: ") + e.what());
  }
  // Each loop has its own subscription, so both see a plug event, and a slow re-open in the second
  // does not delay what the first sends to the page.
  asio::co_spawn(runtime, run_console_plug_events(app, state->hotplug->subscribe()), asio::detached);
  asio::co_spawn(runtime, run_console_auto_reconnect(app, state->hotplug->subscribe(), pool), asio::detached);
  // The pointer is moved away last, because both subscriptions above are taken through it. The
  // reconnect loop also keeps a reference to the pool, which must outlive it.
  app.states().manage(std::move(state));
  return {};
}

void register_local_terminal_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  register_local_shell_commands(registry, pool);
  register_console_commands(registry, pool);
}

}  // namespace velmora::commands

#include "velmora/commands/terminal/terminal_commands.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/events.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/session/session_view.hpp"
#include "velmora/shell/page_events.hpp"
#include "velmora/ssh/session.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;

constexpr const char* k_terminal_target = "velmora_app_lib::ssh";
constexpr const char* k_unwritable_time = "1970-01-01T00:00:00Z";
// A session that held this much output leaves enough freed memory behind to
// be worth giving back to the system when it ends.
constexpr std::size_t k_large_session_output = 1024 * 1024;
std::atomic<std::uint64_t> g_freed_memory_returns{0};
constexpr std::chrono::seconds k_forwarder_end{5};

using Kind = session::TerminalKind;

// A page stalls after the transports' time (VELMORA_PAGE_STALLED_MS).
std::shared_ptr<session::PageMarks> new_page_marks() {
  return std::make_shared<session::PageMarks>(shell::page_times_from_environment().stalled_after);
}

Result<void> not_found(const std::string& session_id) { return fail("session " + session_id + " not found"); }

// The SSH session states its own texts; the other kinds only say they are closed.
Result<void> as_reported(Result<void> done, Kind kind) {
  if (!done && kind != Kind::ssh) return fail("session is closed");
  return done;
}

const char* kind_text(Kind kind) {
  switch (kind) {
    case Kind::ssh: return "session";
    case Kind::console: return "console session";
    case Kind::local: return "local session";
  }
  return "session";
}

}  // namespace

asio::awaitable<std::optional<session::FoundTerminal>> find_terminal_session(TerminalsState& terminals,
                                                                             const std::string& session_id) {
  auto found = co_await terminals.registry->find(session_id);
  co_return found;
}

asio::awaitable<void> end_terminal_session(const std::string& session_id, session::TerminalEntry entry) {
  if (entry.forwarder.valid()) {
    entry.forwarder.abort();
    // Until it has ended, the session's own thread may still emit through it,
    // into an application that may go as soon as this returns.
    if (!co_await entry.forwarder.join_for(k_forwarder_end)) {
      VLOG_WARN(k_terminal_target, "the output forwarder of {} {} did not end within {} s", kind_text(entry.kind),
                session_id, k_forwarder_end.count());
    }
  }
  auto session = std::move(entry.session);
  const auto& scrollback = session->scrollback();
  const bool large = scrollback && scrollback->len() >= k_large_session_output;
  if (session.use_count() == 1) {
    co_await session->close();
  } else {
    VLOG_WARN(k_terminal_target,
              "{} {} is still referenced by other holders at disconnect; its clean-up is left to "
              "the release of the last reference",
              kind_text(entry.kind), session_id);
  }
  // The allocator keeps what a session with much output freed (in arenas of
  // threads that are gone, too) unless told to give it back; a program that
  // runs for days would otherwise hold on to hundreds of MB.
  session.reset();
  entry = session::TerminalEntry{};
  if (large) {
    ::malloc_trim(0);
    ++g_freed_memory_returns;
  }
}

std::uint64_t freed_memory_returns() noexcept { return g_freed_memory_returns.load(); }

session::PtyEmit pty_emitter(bridge::AppHandle app, const std::string& session_id) {
  return [app, output = page_events::pty_output.of(session_id), closed = page_events::pty_closed.of(session_id),
          skipped = page_events::pty_skipped.of(session_id)](const session::PtyEvent& event) -> Result<void> {
    if (const auto* data = std::get_if<session::SessionData>(&event)) {
      // A page that stalls misses chunks and is told so once it takes again.
      return app.events().emit_stream(data->session_id, output, *data, skipped);
    }
    if (std::holds_alternative<session::SessionSkipped>(event)) return app.events().emit(skipped);
    return app.events().emit(closed, std::get<session::SessionClosed>(event));
  };
}

runtime::TaskHandle<void> spawn_pty_forwarder(const asio::any_io_executor& executor, bridge::AppHandle app,
                                              runtime::BroadcastReceiver<session::OutputChunk> output,
                                              runtime::WatchReceiver<session::SessionStatus> state,
                                              std::string session_id, std::shared_ptr<session::OutputPace> pace,
                                              std::shared_ptr<session::PageMarks> drawn,
                                              std::shared_ptr<const core::Scrollback> scrollback) {
  session::PageFlow flow{.backlog = [app] { return app.events().backlog(); },
                         .pace = std::move(pace),
                         // The session waits for a page that takes nothing as long as its marks count.
                         .stalled_after = shell::page_times_from_environment().stalled_after,
                         .drawn = std::move(drawn),
                         .scrollback = std::move(scrollback)};
  auto emit = pty_emitter(app, session_id);
  return runtime::spawn(executor, session::run_pty_forwarder(std::move(output), std::move(state), std::move(session_id),
                                                             std::move(emit), std::move(flow)));
}

asio::awaitable<std::shared_ptr<session::PageMarks>> page_marks_of(session::TerminalRegistry& registry,
                                                                   const std::string& session_id) {
  auto found = co_await registry.find(session_id);
  if (found && found->page_marks) co_return found->page_marks;
  co_return new_page_marks();
}

asio::awaitable<std::string> register_terminal_session(bridge::AppHandle app, session::TerminalRegistry& registry,
                                                       session::TerminalEntry entry) {
  auto id = core::new_uuid_v4();
  entry.page_marks = new_page_marks();
  entry.forwarder = spawn_pty_forwarder(co_await asio::this_coro::executor, app,
                                        entry.session->subscribe_output_from_start(), entry.session->subscribe_state(),
                                        id, entry.session->output_pace(), entry.page_marks, entry.session->scrollback());
  co_await registry.add(id, std::move(entry));
  co_return id;
}

asio::awaitable<std::string> register_ssh_session(bridge::AppHandle app, session::TerminalRegistry& registry,
                                                  std::string device_id, std::shared_ptr<ssh::SshSession> session,
                                                  std::shared_ptr<ssh::SshConnection> connection) {
  session::TerminalEntry entry;
  entry.kind = Kind::ssh;
  entry.display_name = device_id;
  entry.device_id = std::move(device_id);
  entry.vendor = session->vendor();
  entry.opened_at = session->opened_at();
  entry.session = std::move(session);
  entry.keep_alive = std::move(connection);
  auto id = co_await register_terminal_session(app, registry, std::move(entry));
  co_return id;
}

asio::awaitable<std::vector<session::SshSessionInfo>> list_open_ssh_sessions(session::TerminalRegistry& registry) {
  std::vector<session::SshSessionInfo> out;
  co_await registry.visit(Kind::ssh, [&](const std::string& id, const session::TerminalEntry& entry) {
    // The stored kind says what the session is.
    const auto& s = static_cast<const ssh::SshSession&>(*entry.session);
    if (s.closed()) return;
    out.push_back({id, s.host(), s.port(), s.username(),
                   session::format_open_time(s.opened_at()).value_or(k_unwritable_time)});
  });
  co_return out;
}

namespace {

asio::awaitable<Result<void>> send_input(TerminalsState& terminals, std::string session_id, std::string data_b64) {
  // Decoded before the lookup: a bad text fails whatever the id.
  auto bytes = core::base64_decode_unpadded(data_b64);
  if (!bytes) {
    co_return fail("invalid base64 input: " + core::base64_unpadded_fault(data_b64).value_or("Invalid input"));
  }
  auto found = co_await find_terminal_session(terminals, session_id);
  if (!found) co_return not_found(session_id);
  auto written = co_await found->session->write(std::move(*bytes));
  co_return as_reported(std::move(written), found->kind);
}

// A key taken at once on the page's thread, without a hand-over to the
// runtime: written, or left to the session's own thread, which tells how its
// write went; anything else goes the task's way.
std::optional<session::InputTaken> send_input_now(TerminalsState& terminals, std::string session_id,
                                                  std::string data_b64) {
  auto bytes = core::base64_decode_unpadded(data_b64);
  if (!bytes) return std::nullopt;
  auto found = terminals.registry->try_find(session_id);
  if (!found) return std::nullopt;
  return found->session->try_write_now(*bytes);
}

// A page's report of what it has drawn, which sets the session's pace; the
// page id belongs to the page connection that reports it.
asio::awaitable<Result<void>> terminal_output_drawn(bridge::AppHandle app, TerminalsState& terminals,
                                                    std::string session_id, std::string page_id, std::uint64_t end) {
  auto found = co_await find_terminal_session(terminals, session_id);
  if (!found) co_return not_found(session_id);
  if (!found->page_marks) co_return Result<void>{};
  co_return found->page_marks->drawn(app.calling_page(), page_id, end);
}

std::optional<Result<void>> terminal_output_drawn_now(bridge::AppHandle app, TerminalsState& terminals,
                                                      std::string session_id, std::string page_id, std::uint64_t end) {
  auto found = terminals.registry->try_find(session_id);
  if (!found) return std::nullopt;
  if (!found->page_marks) return Result<void>{};
  return found->page_marks->drawn(app.calling_page(), page_id, end);
}

// What a page that missed output shows instead: the session's scrollback,
// marked as its output events are.
asio::awaitable<Result<session::SessionData>> terminal_replay(TerminalsState& terminals, std::string session_id) {
  auto found = co_await find_terminal_session(terminals, session_id);
  if (!found) co_return std::unexpected(not_found(session_id).error());
  auto kept = found->session->scrollback()->snapshot_with_end();
  session::SessionData replay{session_id, {}, kept.end};
  if (found->page_marks) {
    replay.end += found->page_marks->run_start();
    found->page_marks->replayed_to(replay.end);
  }
  core::append_base64_unpadded(replay.data_b64,
                               std::string_view(reinterpret_cast<const char*>(kept.bytes.data()), kept.bytes.size()));
  co_return replay;
}

asio::awaitable<Result<void>> resize_pty(TerminalsState& terminals, std::string session_id, std::uint16_t cols,
                                         std::uint16_t rows) {
  auto found = co_await find_terminal_session(terminals, session_id);
  if (!found) co_return not_found(session_id);
  // A serial line has no window size.
  if (found->kind == Kind::console) co_return Result<void>{};
  auto resized = co_await found->session->resize(cols, rows);
  co_return as_reported(std::move(resized), found->kind);
}

asio::awaitable<Result<void>> clear_scrollback(TerminalsState& terminals, std::string session_id) {
  auto found = co_await find_terminal_session(terminals, session_id);
  if (!found) co_return not_found(session_id);
  found->session->scrollback()->clear();
  co_return Result<void>{};
}

asio::awaitable<Result<void>> disconnect_session(TerminalsState& terminals, std::string session_id) {
  auto entry = co_await terminals.registry->take(session_id);
  if (!entry) co_return not_found(session_id);
  co_await end_terminal_session(session_id, std::move(*entry));
  co_return Result<void>{};
}

asio::awaitable<Result<std::vector<session::SshSessionInfo>>> list_open_sessions(TerminalsState& terminals) {
  auto listed = co_await list_open_ssh_sessions(*terminals.registry);
  co_return listed;
}

}  // namespace

void register_terminal_commands(bridge::CommandRegistry& registry) {
  registry.task("send_input", &send_input, &send_input_now);
  registry.task("terminal_output_drawn", &terminal_output_drawn, &terminal_output_drawn_now);
  registry.task("terminal_replay", &terminal_replay);
  registry.task("resize_pty", &resize_pty);
  registry.task("clear_scrollback", &clear_scrollback);
  registry.task("disconnect_session", &disconnect_session);
  registry.task("list_open_sessions", &list_open_sessions);
}

}  // namespace velmora::commands

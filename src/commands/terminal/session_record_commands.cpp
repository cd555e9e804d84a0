/*
 * Writes running session logs and one-time exports of a session's scrollback. start_session_log
 * opens the file and spawns run_log_writer, which feeds output to a LogTask until the session
 * ends, a write fails or stop_session_log aborts it. They share the map of active logs under its
 * mutex, and whoever removes an entry decides whether the page hears of the end. An export does
 * not touch that map: it copies the scrollback and hands it to the blocking pool.
 */
#include "velmora/commands/terminal/session_record_commands.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/events.hpp"
#include "velmora/commands/terminal/session_record_args.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/config/page_paths.hpp"
#include "velmora/core/log.hpp"
#include "velmora/records/session_log.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr const char* k_session_log_target = "velmora_app_lib::session_log";

using Logs = SessionLogState::Logs;

// Holds the file writer and the rules for how a log ends: finish() when the session or its output
// ended, stopped() when the task was aborted. Once a write has failed, failed_ stays set and
// neither of them writes again.
class LogTask {
 public:
  LogTask(records::SessionLogWriter writer, bool timestamped) : writer_(std::move(writer)), timestamped_(timestamped) {}

  // One message of the output; false once the log must end (the output
  // ended, or a write failed).
  bool take(const runtime::BroadcastReceiver<session::OutputChunk>::Result& next) {
    if (next) {
      if (auto written = writer_.write_chunk(**next); !written) {
        writer_.write_error_marker(written.error().message);
        failed_ = true;
        return false;
      }
      return true;
    }
    if (next.error().kind == runtime::RecvError::Kind::lagged) {
      // The receiver fell behind and lost messages. The gap is marked in the file with their
      // number, and the log goes on.
      writer_.write_dropped_marker(next.error().skipped);
      return true;
    }
    return false;
  }

  // The session ended: what is already published, then the held-back text.
  // A log that failed writes nothing more.
  void finish(runtime::BroadcastReceiver<session::OutputChunk>& output) {
    // Drains what is waiting without suspending. The limit of 1,000,000 messages keeps the loop
    // finite even if output is published as fast as it is read.
    for (int i = 0; i < 1'000'000 && !failed_; ++i) {
      auto next = output.try_recv();
      if (!next && next.error().kind == runtime::RecvError::Kind::empty) break;
      if (!take(next)) break;
    }
    if (!failed_) writer_.finish();
  }

  // Stopped by the user: a plain log keeps the text it held back for a whole
  // line; a time-stamped one drops its unfinished line.
  void stopped() {
    if (!timestamped_ && !failed_) writer_.finish();
  }

 private:
  records::SessionLogWriter writer_;
  bool timestamped_;
  bool failed_ = false;
};

asio::awaitable<void> run_log_writer(bridge::AppHandle app, std::shared_ptr<Logs> logs, std::string session_id,
                                     std::uint64_t token, runtime::BroadcastReceiver<session::OutputChunk> output,
                                     runtime::WatchReceiver<session::SessionStatus> state, LogTask log) {
  try {
    bool state_gone = false;
    bool more = true;
    // The state is looked at before each wait, so a session that closed before the task first ran
    // goes straight to finish() instead of waiting for output.
    while (more && !state_gone && state.borrow()->state != session::SessionState::closed) {
      // Waits for whichever comes first and cancels the other: index 0 is a message of the output,
      // index 1 a change of the state.
      auto next = co_await (output.recv() || state.changed());
      if (next.index() == 1) {
        // An error here means the state can no longer be watched, which counts as the end of the
        // session. A plain change only leads back to the loop's test.
        state_gone = !std::get<1>(next).has_value();
        continue;
      }
      more = log.take(std::get<0>(next));
    }
    // Also reached after a failed write, where it does nothing.
    log.finish(output);
  } catch (const std::exception&) {
    // Aborted by stop_session_log, which has already removed the entry.
    log.stopped();
    co_return;
  }
  bool removed = false;
  {
    auto guard = co_await logs->mutex.lock();
    // The token guards a later log of the same session. If log 1 was stopped and log 2 started
    // under the same id, the writer with token 1 finds token 2 here and leaves the entry alone.
    if (auto it = logs->active.find(session_id); it != logs->active.end() && it->second.token == token) {
      logs->active.erase(it);
      removed = true;
    }
  }
  // Someone else removed the entry, so this end was asked for and no event is sent. The event
  // below goes out after the lock has been released.
  if (!removed) co_return;
  if (auto sent = app.events().emit(page_events::session_log_changed, session_id); !sent) {
    VLOG_WARN(k_session_log_target, {{"e", sent.error().message}}, "failed to emit session-log:changed");
  }
}

asio::awaitable<Result<session::SessionLogInfo>> start_session_log(bridge::AppHandle app, TerminalsState& terminals,
                                                                   SessionLogState& log_state, StartLogArgs args) {
  auto logs = log_state.logs;
  const auto already = [&] { return fail("session " + args.session_id + " is already being logged"); };
  // The lock is held only to look at and change the map: the other log
  // commands and the writers' ends never wait on a session lookup or a file.
  {
    auto guard = co_await logs->mutex.lock();
    if (logs->active.contains(args.session_id)) co_return already();
  }
  auto found = co_await find_terminal_session(terminals, args.session_id);
  if (!found) co_return fail("session " + args.session_id + " not found");
  auto output = found->session->subscribe_output();
  auto status = found->session->subscribe_state();
  // The two subscriptions are enough for the log. Holding the session longer could keep a
  // disconnect from closing it, since that happens only when no one else holds it.
  found.reset();
  // Checked before the open, so a refused destination never gets a file.
  if (auto allowed = config::check_page_destination(args.destination); !allowed) {
    co_return fail("cannot open log file: " + allowed.error().message);
  }
  auto writer = records::SessionLogWriter::open(args.destination, args.timestamped);
  if (!writer) co_return std::unexpected(writer.error());
  auto guard = co_await logs->mutex.lock();
  // Tested again because the lock was free during the lookup and the open: another start for the
  // same session may have added its log meanwhile.
  if (logs->active.contains(args.session_id)) co_return already();
  // Incremented before use, so the first token is 1 and no running log has the default 0 of an
  // Active entry.
  const std::uint64_t token = ++logs->next_token;
  // The lock stays held from the test above until the entry is stored. A writer that ends at once
  // must wait for it, and so finds its entry to remove; otherwise a finished log could stay in the
  // map.
  auto task = runtime::spawn(co_await asio::this_coro::executor,
                             run_log_writer(app, logs, args.session_id, token, std::move(output), std::move(status),
                                            LogTask(std::move(*writer), args.timestamped)));
  logs->active[args.session_id] = SessionLogState::Active{token, args.destination, std::move(task)};
  co_return session::SessionLogInfo{args.session_id, args.destination};
}

asio::awaitable<Result<void>> stop_session_log(SessionLogState& log_state, std::string session_id) {
  auto logs = log_state.logs;
  std::optional<SessionLogState::Active> active;
  {
    auto guard = co_await logs->mutex.lock();
    if (auto it = logs->active.find(session_id); it != logs->active.end()) {
      // Taken out of the map before the abort, so the writer cannot find its entry and sends no
      // changed event for a stop the user asked for.
      active = std::move(it->second);
      logs->active.erase(it);
    }
  }
  // The abort happens after the lock is released. A session without a log passes through here too,
  // and the command still succeeds.
  if (active && active->writer.valid()) active->writer.abort();
  co_return Result<void>{};
}

asio::awaitable<Result<std::vector<session::SessionLogInfo>>> list_session_logs(SessionLogState& log_state) {
  auto logs = log_state.logs;
  auto guard = co_await logs->mutex.lock();
  co_return collect_session_logs(logs->active);
}

asio::awaitable<Result<records::SessionExportResult>> export_session(runtime::BlockingPool& pool,
                                                                     TerminalsState& terminals, ExportSessionArgs args) {
  auto found = co_await find_terminal_session(terminals, args.session_id);
  if (!found) co_return fail("session " + args.session_id + " not found");
  // A copy of the scrollback at this moment; output that arrives during the export is not part of
  // it, and the session can be released before the slow work.
  const auto bytes = found->session->scrollback()->snapshot();
  found.reset();
  if (auto allowed = config::check_page_destination(args.destination); !allowed) {
    co_return fail("write failed: " + allowed.error().message);
  }
  // This is the type of the records library, not the page's union of the same name. For None it
  // keeps its defaults.
  records::ExportEncryption encryption;
  if (auto* age = std::get_if<ExportEncryption::AgePassphrase>(&args.encryption.value)) {
    encryption.kind = records::ExportEncryption::Kind::age_passphrase;
    // The passphrase is moved on into a SecretString, the form in which the export takes it.
    encryption.passphrase = core::SecretString(std::move(age->passphrase));
  }
  auto exported = co_await records::export_scrollback_on(pool, std::string(bytes.begin(), bytes.end()),
                                                         args.destination.string(), std::move(encryption));
  co_return exported;
}

}  // namespace

void register_session_record_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  registry.task("start_session_log", &start_session_log);
  registry.task("stop_session_log", &stop_session_log);
  registry.task("list_session_logs", &list_session_logs);
  // A lambda because the export needs the pool, which it holds by reference; the pool must outlive
  // the registered command.
  registry.task("export_session", [&pool](TerminalsState& terminals, ExportSessionArgs args) {
    return export_session(pool, terminals, std::move(args));
  });
}

std::vector<session::SessionLogInfo> collect_session_logs(const std::map<std::string, SessionLogState::Active>& active) {
  std::vector<session::SessionLogInfo> out;
  out.reserve(active.size());
  for (const auto& [id, log] : active) out.push_back({id, log.path});
  return out;
}

}  // namespace velmora::commands

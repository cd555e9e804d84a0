/*
 * Ends the open terminal sessions when the application exits, within one time limit. The sessions'
 * ids are gathered by kind, then each entry is taken out of the registry and handed to its own
 * task, which stops the output forwarder and closes the session. After that the session logs are
 * polled until their table is empty. Both phases share one deadline, so a slow close leaves less
 * time for the logs.
 */
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/session_record_commands.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/core/log.hpp"

namespace velmora::commands {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr const char* k_exit_target = "velmora_app_lib::ssh";

// The forwarder is waited for before the session closes: a forwarder still
// running could emit into the application that ends next.
asio::awaitable<void> end_on_exit(std::string session_id, session::TerminalEntry entry, Clock::duration limit) {
  if (entry.forwarder.valid()) {
    entry.forwarder.abort();
    if (!co_await entry.forwarder.join_for(limit)) {
      VLOG_WARN(k_exit_target, "the output forwarder of session {} did not stop", session_id);
    }
  }
  auto session = std::move(entry.session);
  co_await session->close();
}

}  // namespace

asio::awaitable<void> end_sessions_on_exit(bridge::AppHandle app, Clock::duration limit) {
  // Fixed once, before the first wait: with a limit of 5 s and closes that take 3 s, the logs get
  // the remaining 2 s.
  const auto deadline = Clock::now() + limit;
  auto executor = co_await asio::this_coro::executor;
  if (auto terminals = app.states().try_get<TerminalsState>()) {
    auto& registry = *terminals->registry;
    // Ids are copied first because the visitor is a plain callback with a const entry: it can
    // neither await take() nor move the entry out.
    std::vector<std::string> ids;
    for (auto kind : {session::TerminalKind::ssh, session::TerminalKind::console, session::TerminalKind::local}) {
      co_await registry.visit(kind, [&](const std::string& id, const session::TerminalEntry&) { ids.push_back(id); });
    }
    std::vector<runtime::TaskHandle<void>> ends;
    for (const auto& id : ids) {
      auto entry = co_await registry.take(id);
      // A session that was taken by someone else since the visit is theirs to end.
      if (!entry) continue;
      // Spawned rather than awaited here, so that the closes overlap instead of adding up.
      ends.push_back(runtime::spawn(executor, end_on_exit(id, std::move(*entry), limit)));
    }
    for (auto& end : ends) {
      // Past the deadline this is zero, not negative; the remaining tasks are still looked at,
      // without waiting.
      const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
      [[maybe_unused]] const bool ended = co_await end.join_for(left);
    }
    if (!ids.empty()) VLOG_INFO(k_exit_target, {{"sessions", ids.size()}}, "sessions ended for exit");
  }
  // A closed session's log writes what it still holds, then leaves the table.
  if (auto log_state = app.states().try_get<SessionLogState>()) {
    asio::steady_timer poll(executor);
    for (;;) {
      {
        // The inner block drops the lock before the timer wait, so the table can change between
        // two polls.
        auto guard = co_await log_state->logs->mutex.lock();
        if (log_state->logs->active.empty()) break;
      }
      if (Clock::now() >= deadline) {
        VLOG_WARN(k_exit_target, "session logs still writing at exit");
        break;
      }
      // Set anew each round: a wait on a timer that has already expired completes at once, and the
      // loop would spin.
      poll.expires_after(std::chrono::milliseconds(10));
      co_await poll.async_wait(asio::use_awaitable);
    }
  }
}

}  // namespace velmora::commands

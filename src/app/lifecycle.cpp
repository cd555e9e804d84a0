/*
 * Decides whether a close or exit may go ahead. Each stored check is asked for a live session; if
 * one reports it and the quit is not yet confirmed, the page gets an event and the attempt is
 * refused. The page's answer sets a flag that lets later attempts through.
 */
#include "velmora/app/lifecycle.hpp"

#include "velmora/app/shell_states.hpp"

namespace velmora::app {

bool LiveSessions::any() const {
  for (const auto& check : checks_) {
    if (check()) return true;
  }
  return false;
}

bool has_live_sessions(AppHandle app, const LiveSessions& sessions) {
  // Read before the checks: once the quit is confirmed, sessions that are still open no longer
  // count. Without a registered ExitState the checks decide alone.
  if (auto exit = app.states().try_get<ExitState>(); exit && exit->confirmed.load()) return false;
  return sessions.any();
}

bool allow_close_or_exit(AppHandle app, const LiveSessions& sessions) {
  if (!has_live_sessions(app, sessions)) return true;
  (void)app.events().emit("app:confirm-quit");
  return false;
}

void register_lifecycle_commands(CommandRegistry& registry) {
  registry.main("confirm_quit", [](AppHandle app, ExitState& exit) -> Result<void> {
    // Set before the exit is requested, so that a guard asked during the exit already finds the
    // confirmation.
    exit.confirmed.exchange(true);
    app.request_exit(0);
    return {};
  });
}

}  // namespace velmora::app

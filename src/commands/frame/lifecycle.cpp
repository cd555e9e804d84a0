/*
 * Holds back a close or exit while a session check reports live, and asks the page to confirm.
 * Confirming sets a flag that lets later requests through without consulting the checks.
 */
#include "velmora/commands/frame/lifecycle.hpp"

#include "velmora/commands/frame/events.hpp"
#include "velmora/commands/frame/shell_states.hpp"

namespace velmora::commands {

bool LiveSessions::any() const {
  for (const auto& check : checks_) {
    if (check()) return true;
  }
  return false;
}

bool has_live_sessions(bridge::AppHandle app, const LiveSessions& sessions) {
  // Without a registered ExitState, quitting counts as unconfirmed.
  if (auto exit = app.states().try_get<ExitState>(); exit && exit->confirmed.load()) return false;
  return sessions.any();
}

bool allow_close_or_exit(bridge::AppHandle app, const LiveSessions& sessions) {
  if (!has_live_sessions(app, sessions)) return true;
  (void)app.events().emit(page_events::app_confirm_quit);
  return false;
}

namespace {

Result<void> confirm_quit(bridge::AppHandle app, ExitState& exit) {
  // Set before request_exit, or live sessions could hold that request back again.
  exit.confirmed.exchange(true);
  app.request_exit(0);
  return {};
}

}  // namespace

void register_lifecycle_commands(bridge::CommandRegistry& registry) { registry.main("confirm_quit", &confirm_quit); }

}  // namespace velmora::commands

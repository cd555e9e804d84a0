#pragma once

// Quit confirmation: close and exit requests are held back while sessions are
// live, until the user confirms with `confirm_quit`.

#include <functional>
#include <vector>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/bridge/dispatcher.hpp"

namespace velmora::commands {

// The session registries the quit check consults, in the order added. A check
// answers without waiting: a lock it cannot take at once counts as live.
class LiveSessions {
 public:
  using Check = std::function<bool()>;
  void add(Check check) { checks_.push_back(std::move(check)); }
  bool any() const;

 private:
  std::vector<Check> checks_;
};

// False once quitting is confirmed; else whether any registry is live.
bool has_live_sessions(bridge::AppHandle app, const LiveSessions& sessions);

// A window close request or an exit request: true lets it go ahead. When it
// is held back, "app:confirm-quit" is emitted (the request is refused first,
// so the window stays whether or not the page hears it).
bool allow_close_or_exit(bridge::AppHandle app, const LiveSessions& sessions);

// confirm_quit
void register_lifecycle_commands(bridge::CommandRegistry& registry);

}  // namespace velmora::commands

#pragma once

// The managed states of the application shell itself.

#include <atomic>
#include <memory>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/net/reachability_watcher.hpp"

namespace velmora::commands {

// Set once the user has confirmed quitting; never reset.
struct ExitState {
  static constexpr std::string_view state_name = "ExitState";
  std::atomic<bool> confirmed{false};
};

// One check item of the live application menu.
class CheckItem {
 public:
  virtual ~CheckItem() = default;
  virtual Result<void> set_checked(bool checked) = 0;
  virtual bool checked() const = 0;
};

// The menu's two check items.
struct MenuState {
  static constexpr std::string_view state_name = "MenuState";
  std::shared_ptr<CheckItem> button_bar;
  std::shared_ptr<CheckItem> broadcast_bar;
};

// The watched reachability value (and the watcher that keeps it current).
struct NetworkWatch {
  static constexpr std::string_view state_name = "NetworkWatch";
  net::ReachabilityReceiver reader;
  std::shared_ptr<net::ReachabilityWatcher> watcher;
};

}  // namespace velmora::commands

#pragma once

// The application as command bodies see it: the managed states, event
// emission and the request to leave the event loop. The host (desktop shell,
// test harness) owns the App; bodies receive a copyable AppHandle.

#include <functional>
#include <memory>

#include "velmora/bridge/events.hpp"
#include "velmora/bridge/state_registry.hpp"

namespace velmora::bridge {

class App;

class AppHandle {
 public:
  explicit AppHandle(App& app) : app_(&app) {}

  // The same application, for a call that came through page connection `page`.
  AppHandle for_page(std::shared_ptr<const void> page) const {
    AppHandle out = *this;
    out.page_ = std::move(page);
    return out;
  }
  // The page connection of the call being served; null for calls from inside the program.
  const std::shared_ptr<const void>& calling_page() const { return page_; }

  StateRegistry& states() const;
  Events& events() const;
  // Asks the host's event loop to exit with `code`.
  void request_exit(int code) const;

  template <ManagedState T>
  std::shared_ptr<T> state() const {
    return states().get<T>();
  }

 private:
  App* app_;
  std::shared_ptr<const void> page_;
};

class App {
 public:
  using ExitHook = std::function<void(int code)>;

  App(std::shared_ptr<shell::PageEvents> windows, ExitHook exit_hook);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateRegistry& states() { return states_; }
  Events& events() { return events_; }
  void request_exit(int code);
  AppHandle handle() { return AppHandle(*this); }

 private:
  StateRegistry states_;
  Events events_;
  ExitHook exit_hook_;
};

}  // namespace velmora::bridge

#pragma once

// Second launches and deep links: the running instance comes forward and every
// velmora:// URL of the launch reaches the "deep-link://new-url" listeners.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/bridge/app_handle.hpp"

namespace velmora::commands {

// The main window as a second launch needs it.
class WindowPresenter {
 public:
  virtual ~WindowPresenter() = default;
  // Unminimises, shows and focuses the window; failures are the window's own.
  virtual void present() = 0;
};

// The deep link a launch carried (the page may ask for it). It records the
// link of a launch whose only argument is one; the event for it is left to
// on_second_instance, so that each URL reaches the listeners once.
class DeepLinkFacility {
 public:
  void offer(const std::vector<std::string>& argv);
  std::optional<std::string> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> current_;
};

// A velmora:// URL whose path begins "/auth/callback" or whose host is "auth":
// the browser sign-in's callback, which carries the account's tokens.
bool is_signin_callback(std::string_view url);

// `main_window` may be null (no window, or already gone).
void on_second_instance(bridge::AppHandle app, WindowPresenter* main_window, const std::vector<std::string>& argv,
                        std::string_view cwd);

// The listener of "deep-link://new-url": the payload must be a JSON array of
// absolute URLs, else nothing happens; each URL goes to `handle` in order.
void on_deep_link_urls(std::string_view payload_json, const std::function<void(std::string url)>& handle);

}  // namespace velmora::commands

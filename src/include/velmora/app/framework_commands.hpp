#pragma once

// The framework's own commands that the page may call ("plugin:<family>|<command>"),
// behind the permission grant of the built-in configuration.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "velmora/app/second_instance.hpp"
#include "velmora/shell/page_bridge.hpp"
#include "velmora/shell/permissions.hpp"

namespace velmora::shell {
class DesktopWindow;
}

namespace velmora::app {

class FrameworkCommands {
 public:
  struct Host {
    const shell::FrameworkAcl* acl = nullptr;
    const DeepLinkFacility* deep_links = nullptr;
    std::string_view version;
    std::string_view name;
    std::string_view identifier;
    // The window, when there is one (clipboard, dialogs); main thread only.
    std::function<shell::DesktopWindow*()> window;
    // Opens a URL with the system's handler.
    std::function<bool(const std::string& url)> open_url;
    std::function<void()> restart;
    // Runs work on the main thread.
    std::function<void(std::function<void()>)> on_main_thread;
  };

  explicit FrameworkCommands(Host host) : host_(std::move(host)) {}

  static bool is_framework_command(std::string_view name) { return name.starts_with("plugin:"); }

  // Answers one framework command through `reply`, exactly once.
  void call(const std::string& name, const nlohmann::json& args, shell::PageReplyFn reply);

 private:
  Host host_;
};

}  // namespace velmora::app

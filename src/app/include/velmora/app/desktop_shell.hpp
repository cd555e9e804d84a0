#pragma once

// The running application: the window (or the page server of
// `velmora --serve`), the command bridge between it and the bodies, the
// managed states, the set-up step and the quit guard around the event loop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/bridge/app_handle.hpp"
#include "velmora/commands/frame/lifecycle.hpp"
#include "velmora/core/error.hpp"
#include "velmora/shell/app_config.hpp"
#include "velmora/shell/main_loop.hpp"
#include "velmora/shell/single_instance.hpp"

namespace velmora::shell {
class DesktopWindow;
class PageServer;
}  // namespace velmora::shell

namespace velmora::app {

struct ShellOptions {
  enum class Mode { window, serve };
  Mode mode = Mode::window;
  std::uint16_t port = 0;                 // serve: 0 for a free port
  std::vector<std::string> argv;          // this launch's arguments, program path first
  std::filesystem::path web_data_dir;     // the web view's profile; empty: nothing kept
  // serve: told the page's address (with its token) once the server listens.
  std::function<void(const std::string& url)> on_listening;
  // The cloud client's trust (built-in roots when strict) and API origin.
  bool strict_tls = false;
  std::string cloud_api_origin = "https://api.velmora.app";
};

class DesktopShell {
 public:
  // Builds the application (window or page server) from the context and runs
  // the set-up step. Errors are the start-up's fatal texts.
  static Result<std::unique_ptr<DesktopShell>> start(const shell::AppContext& context, shell::MainLoop& loop,
                                                     ShellOptions options);
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;
  ~DesktopShell();

  // Runs the event loop until the program exits; returns the exit code.
  int run();

  // A second launch handed over by the single-instance socket (main thread).
  void second_launch(const shell::Launch& launch);

  // An exit request from any source (any thread); the quit guard decides.
  void request_exit(int code);

  // Whether the page asked for a restart before the loop ended.
  bool restart_requested() const;

  bridge::App& app();
  commands::LiveSessions& live_sessions();
  shell::DesktopWindow* window();
  shell::PageServer* server();

  struct Impl;

 private:
  explicit DesktopShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The program's start-up (the entry point calls nothing else); returns the
// process's exit status.
// Whether `origin` may serve as the cloud's address: HTTPS, or plain HTTP to a
// loopback address only, which never leaves the machine.
bool usable_cloud_origin(std::string_view origin);

int run(int argc, char** argv);

}  // namespace velmora::app

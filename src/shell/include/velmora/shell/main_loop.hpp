#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace velmora::shell {

// The GLib main loop of the thread that creates it (the program's main
// thread): the window's event loop, and where main-thread work runs.
class MainLoop {
 public:
  MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;
  ~MainLoop();

  bool on_main_thread() const { return std::this_thread::get_id() == owner_; }

  // Runs `work` at once when called on the main thread, else posts it there.
  void execute(std::function<void()> work);
  // Always posts `work` to the main thread, to run after the current event.
  void post(std::function<void()> work);

  // Runs the loop until `quit`; returns the code given to it.
  int run();
  void quit(int code);

  // SIGINT, SIGTERM and SIGHUP arrive as calls of `handler` on the main thread.
  void on_termination_signal(std::function<void()> handler);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::thread::id owner_;
};

}  // namespace velmora::shell

#pragma once

// Whether a session may read its device. The session's output forwarder
// holds it while the page is too far behind, and the session then stops
// reading, so that its device waits as it would for a slow terminal: a flood
// of output costs bounded memory, and an interrupt typed meanwhile is drawn
// soon after.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace velmora::session {

class OutputPace {
 public:
  void hold();
  void release();
  // Nothing is held from now on (the forwarder has ended).
  void close();
  bool holding() const;

  // Called, on the thread that lets go, each time a hold ends.
  void on_release(std::function<void()> hook);
  // Blocks while a hold lasts.
  void wait_released();

  // What the session has taken in but holds back unread while held (an SSH
  // library's buffered output), which reaches the pages first on release.
  void count_held(std::function<std::size_t()> held);
  std::size_t held() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false;
  bool closed_ = false;
  std::vector<std::function<void()>> hooks_;
  std::function<std::size_t()> held_;
};

}  // namespace velmora::session

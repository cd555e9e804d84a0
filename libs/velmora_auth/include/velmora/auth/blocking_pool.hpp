#pragma once

// Threads for the credential code's blocking calls (Secret Service calls,
// key file reads), so that they never hold a runtime worker.

#include <functional>
#include <memory>

namespace velmora::auth {

class BlockingPool {
 public:
  explicit BlockingPool(unsigned threads = 4);
  // Waits for the jobs already running; queued ones are dropped.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::move_only_function<void()> job);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::auth

#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::core {

// A bounded queue of lines served by one background thread. try_push never
// waits for room: when `capacity` lines are waiting, a new line is dropped
// and counted. The thread hands the waiting lines to `write` in batches, in
// the order they came.
class DropNewQueue {
 public:
  using Writer = std::function<void(const std::vector<std::string>& lines)>;

  DropNewQueue(std::size_t capacity, Writer write);
  ~DropNewQueue();
  DropNewQueue(const DropNewQueue&) = delete;
  DropNewQueue& operator=(const DropNewQueue&) = delete;

  // False when the line was dropped (queue full or closed).
  bool try_push(std::string line);

  // Refuses further lines, lets the thread write what is queued, joins it.
  void close();

  std::uint64_t dropped() const;

 private:
  void run();

  const std::size_t capacity_;
  Writer write_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> lines_;
  bool closed_ = false;
  std::uint64_t dropped_ = 0;
  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace velmora::core

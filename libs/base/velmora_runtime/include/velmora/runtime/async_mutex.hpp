#pragma once

// A mutex for coroutines: waiting suspends the task instead of blocking the
// thread, and waiters get the lock in arrival order (an unlock hands it to
// the first waiter directly, so a newcomer cannot barge in).
//
//   auto guard = co_await sessions_mutex.lock();   // unlocks when destroyed
//   if (auto g = sessions_mutex.try_lock()) { ... }
//
// A guard may be held across co_await and released on any thread. A lock
// wait that is cancelled (the task aborted) ends with operation_aborted and
// leaves no trace; if the lock had reached the waiter already it is passed
// on. The mutex must outlive its guards and waiters.

#include "velmora/runtime/detail/lock_guard.hpp"
#include "velmora/runtime/detail/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <optional>

namespace velmora::runtime {

class AsyncMutex {
  void unlock() noexcept;

 public:
  using Guard = detail::LockGuard<AsyncMutex, &AsyncMutex::unlock>;

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  void hand_over_locked() noexcept;

  detail::StateMutex mu_;
  bool locked_ = false;  // never false while someone waits
  detail::WaitQueue waiters_;
};

}  // namespace velmora::runtime

#pragma once

// A reader-writer lock for coroutines. Readers share, a writer is alone.
// Requests are served in arrival order, a run of readers at the head of the
// queue together, so a waiting writer holds back readers that come after it
// and is never starved.
//
//   auto r = co_await registry_lock.read();
//   auto w = co_await registry_lock.write();
//   if (auto r = registry_lock.try_read()) { ... }   // never waits
//
// try_read() and try_write() fail whenever they would have to wait, including
// when a writer is queued. Cancelled waits behave as with AsyncMutex. The
// lock must outlive its guards and waiters.

#include "velmora/runtime/detail/lock_guard.hpp"
#include "velmora/runtime/detail/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <mutex>
#include <optional>

namespace velmora::runtime {

class AsyncRwLock {
  void release_read() noexcept;
  void release_write() noexcept;

 public:
  using ReadGuard = detail::LockGuard<AsyncRwLock, &AsyncRwLock::release_read>;
  using WriteGuard = detail::LockGuard<AsyncRwLock, &AsyncRwLock::release_write>;

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<ReadGuard> read();
  boost::asio::awaitable<WriteGuard> write();
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

 private:
  enum Role : int { reader = 0, writer = 1 };

  boost::asio::awaitable<void> acquire(Role role);
  void release_locked(Role role) noexcept;
  void grant_locked() noexcept;

  detail::StateMutex mu_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  detail::WaitQueue waiters_;
};

}  // namespace velmora::runtime

#pragma once

// The waiting machinery shared by every primitive of this library. A primitive
// keeps its state behind a StateMutex and parks the coroutines that cannot go
// on yet in a WaitQueue; whoever changes the state wakes them. Checking the
// state and joining the queue happen under the same mutex, so no wake-up falls
// between the two.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora::runtime::detail {

// A wake can destroy the woken coroutine inside the call: once its executor
// has shut down, Asio drops the resumption there and then. What that frame
// held (its own Parked guard, another endpoint of the same primitive) comes
// back for the mutex on the waking thread, so the mutex is recursive. Every
// wake is issued with the state whole, which is all such a re-entry may see.
using StateMutex = std::recursive_mutex;

class Waiter;
using WaiterPtr = std::shared_ptr<Waiter>;

// A FIFO of parked coroutines. It has no lock of its own: every member is
// called with the owner's mutex held.
class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;
  ~WaitQueue();

  bool empty() const noexcept { return head_ == nullptr; }

  // Queues a waiter that resumes on `ex`. `tag` belongs to the owner (a
  // reader or a writer, say).
  WaiterPtr push(const boost::asio::any_io_executor& ex, int tag = 0);

  // Takes the first waiter out; null when the queue is empty.
  WaiterPtr pop() noexcept;

  // The tag of the first waiter; the queue must not be empty.
  int front_tag() const noexcept;

  // Takes `w` out if it is still queued and tells whether it was.
  bool remove(const WaiterPtr& w) noexcept;

  void wake_one() noexcept;
  void wake_all() noexcept;

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// Resumes the coroutine suspended on `w` (later, on its own executor). Safe
// from any thread; a wake-up that arrives before the coroutine suspends is
// kept, a second one is absorbed.
void wake(const WaiterPtr& w) noexcept;

// Suspends until `w` is woken (true) or the wait is cancelled (false).
boost::asio::awaitable<bool> suspend(WaiterPtr w);

// Throws the error a cancelled wait ends with (operation_aborted), the same
// one Asio's own operations end with.
[[noreturn]] void throw_cancelled();

// Guards a queued waiter. Unless dismissed, its destructor (run when the wait
// is cancelled or the waiting coroutine is destroyed) takes the waiter out of
// the queue and calls `on_abandon(woken)` with the mutex held; `woken` is true
// when a waker had taken it out already, so that the wake-up (or the
// ownership it carried) can be handed on instead of being lost.
template <class OnAbandon>
class Parked {
 public:
  Parked(StateMutex& mu, WaitQueue& q, WaiterPtr w, OnAbandon on_abandon)
      : mu_(&mu), q_(&q), w_(std::move(w)), on_abandon_(std::move(on_abandon)) {}
  Parked(const Parked&) = delete;
  Parked& operator=(const Parked&) = delete;
  ~Parked() {
    if (!w_) return;
    std::lock_guard lock(*mu_);
    const bool woken = !q_->remove(w_);
    on_abandon_(woken);
  }
  void dismiss() noexcept { w_.reset(); }

 private:
  StateMutex* mu_;
  WaitQueue* q_;
  WaiterPtr w_;
  OnAbandon on_abandon_;
};

// Waits until `attempt`, called with `mu` held, returns a value, and returns
// that value. Between attempts the caller sleeps on `q`; whoever may have
// made an attempt succeed wakes the queue. A cancelled wait throws
// operation_aborted and hands a wake-up it had already received to the next
// waiter.
template <class Attempt>
auto wait_until(StateMutex& mu, WaitQueue& q, Attempt attempt)
    -> boost::asio::awaitable<typename std::invoke_result_t<Attempt&>::value_type> {
  using Value = typename std::invoke_result_t<Attempt&>::value_type;
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    std::optional<Value> result;
    WaiterPtr w;
    {
      std::lock_guard lock(mu);
      result = attempt();
      if (!result) w = q.push(ex);
    }
    if (result) co_return std::move(*result);
    auto pass_on = [&q](bool woken) {
      if (woken) q.wake_one();
    };
    Parked<decltype(pass_on)> parked(mu, q, w, pass_on);
    const bool woken = co_await suspend(w);
    if (!woken) throw_cancelled();
    parked.dismiss();
  }
}

}  // namespace velmora::runtime::detail

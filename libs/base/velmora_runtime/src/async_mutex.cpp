#include "velmora/runtime/async_mutex.hpp"

namespace velmora::runtime {

namespace asio = boost::asio;

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto ex = co_await asio::this_coro::executor;
  detail::WaiterPtr w;
  {
    std::lock_guard lock(mu_);
    if (locked_) {
      w = waiters_.push(ex);
    } else {
      locked_ = true;
    }
  }
  if (!w) co_return Guard(this);

  // A wake-up means the lock has been handed to us. If we stop waiting after
  // that, the lock goes on to the next waiter.
  auto on_abandon = [this](bool woken) {
    if (woken) hand_over_locked();
  };
  detail::Parked<decltype(on_abandon)> parked(mu_, waiters_, w, on_abandon);
  const bool woken = co_await detail::suspend(w);
  if (!woken) detail::throw_cancelled();
  parked.dismiss();
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mu_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void AsyncMutex::unlock() noexcept {
  std::lock_guard lock(mu_);
  hand_over_locked();
}

void AsyncMutex::hand_over_locked() noexcept {
  if (auto next = waiters_.pop()) {
    detail::wake(next);
  } else {
    locked_ = false;
  }
}

}  // namespace velmora::runtime

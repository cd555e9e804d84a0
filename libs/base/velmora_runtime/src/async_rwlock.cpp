#include "velmora/runtime/async_rwlock.hpp"

namespace velmora::runtime {

namespace asio = boost::asio;

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  co_await acquire(reader);
  co_return ReadGuard(this);
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  co_await acquire(writer);
  co_return WriteGuard(this);
}

asio::awaitable<void> AsyncRwLock::acquire(Role role) {
  auto ex = co_await asio::this_coro::executor;
  detail::WaiterPtr w;
  {
    std::lock_guard lock(mu_);
    const bool free_now = !writer_ && waiters_.empty() && (role == reader || readers_ == 0);
    if (!free_now) {
      w = waiters_.push(ex, role);
    } else if (role == reader) {
      ++readers_;
    } else {
      writer_ = true;
    }
  }
  if (!w) co_return;

  // Woken means granted: give the grant back. Leaving the queue unwoken may
  // unblock those behind (readers queued after a writer that gave up).
  auto on_abandon = [this, role](bool woken) {
    if (woken) {
      release_locked(role);
    } else {
      grant_locked();
    }
  };
  detail::Parked<decltype(on_abandon)> parked(mu_, waiters_, w, on_abandon);
  const bool woken = co_await detail::suspend(w);
  if (!woken) detail::throw_cancelled();
  parked.dismiss();
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  std::lock_guard lock(mu_);
  if (writer_ || !waiters_.empty()) return std::nullopt;
  ++readers_;
  return ReadGuard(this);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  std::lock_guard lock(mu_);
  if (writer_ || readers_ != 0 || !waiters_.empty()) return std::nullopt;
  writer_ = true;
  return WriteGuard(this);
}

void AsyncRwLock::release_read() noexcept {
  std::lock_guard lock(mu_);
  release_locked(reader);
}

void AsyncRwLock::release_write() noexcept {
  std::lock_guard lock(mu_);
  release_locked(writer);
}

void AsyncRwLock::release_locked(Role role) noexcept {
  if (role == reader) {
    --readers_;
  } else {
    writer_ = false;
  }
  grant_locked();
}

void AsyncRwLock::grant_locked() noexcept {
  // A woken waiter can be destroyed inside the wake and grant again from
  // there, a writer included, so every turn looks at the writer afresh.
  while (!writer_ && !waiters_.empty()) {
    if (waiters_.front_tag() == writer) {
      if (readers_ == 0) {
        writer_ = true;
        detail::wake(waiters_.pop());
      }
      return;
    }
    ++readers_;
    detail::wake(waiters_.pop());
  }
}

}  // namespace velmora::runtime

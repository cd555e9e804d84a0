#pragma once

// Fan-out of values to every subscribed receiver through a ring of fixed
// capacity, as used for terminal output chunks.
//
//   auto [tx, rx] = broadcast<Chunk>(1024);
//   auto log_rx = tx.subscribe();        // sees values sent from now on
//   tx.send(chunk);                      // never waits; returns the receiver count
//   auto r = co_await rx.recv();         // expected<Chunk, RecvError>
//   if (!r && r.error().kind == RecvError::Kind::lagged) { /* r.error().skipped lost */ }
//
// A receiver that falls more than `capacity` values behind gets
// RecvError::lagged with the exact number of values it missed, then goes on
// from the oldest value still held. Receivers see RecvError::closed once
// every sender is gone and they have read everything. Each value is held
// only until every receiver has read it (or until it is overwritten).

#include "velmora/runtime/channel_error.hpp"
#include "velmora/runtime/detail/endpoint_ref.hpp"
#include "velmora/runtime/detail/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::runtime {

namespace detail {

template <class T>
struct BroadcastState {
  struct Slot {
    std::optional<T> value;
    std::size_t unread = 0;  // receivers yet to read it
  };

  explicit BroadcastState(std::size_t capacity) : slots(capacity) {}

  Slot& slot(std::uint64_t seq) { return slots[seq % slots.size()]; }
  // Sequence number of the oldest value still in the ring.
  std::uint64_t oldest() const { return tail > slots.size() ? tail - slots.size() : 0; }

  StateMutex mu;
  std::vector<Slot> slots;
  std::uint64_t tail = 0;  // sequence number the next value gets
  std::size_t senders = 1;
  std::size_t receivers = 0;
  WaitQueue waiting;
  // Called by the sender after each value, outside the lock.
  std::vector<std::shared_ptr<const std::function<void()>>> notified;
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  using Result = std::expected<T, RecvError>;

  BroadcastReceiver() = default;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
      : state_(std::move(state)), next_(next) {}
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), next_(other.next_), notify_(std::move(other.notify_)) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::exchange(other.state_, nullptr);
      next_ = other.next_;
      notify_ = std::move(other.notify_);
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  // The next value, RecvError::lagged(n) after falling behind, or
  // RecvError::closed at the end.
  boost::asio::awaitable<Result> recv() {
    auto state = state_;
    assert(state && "recv on an empty BroadcastReceiver");
    auto result = co_await detail::wait_until(state->mu, state->waiting, [this] { return poll(); });
    co_return result;
  }

  // Has `notify` called on the sender's thread after every value sent from
  // now on and once the last sender is gone, for a receiver that takes
  // values as they come instead of waiting to be woken; kept until this
  // receiver is released. It must not wait for the sender.
  void notify_on_send(std::function<void()> notify) {
    assert(state_ && "notify_on_send on an empty BroadcastReceiver");
    std::lock_guard lock(state_->mu);
    notify_ = std::make_shared<const std::function<void()>>(std::move(notify));
    state_->notified.push_back(notify_);
  }

  // RecvError::empty when nothing new has been sent yet.
  Result try_recv() {
    assert(state_ && "try_recv on an empty BroadcastReceiver");
    std::lock_guard lock(state_->mu);
    if (auto r = poll()) return std::move(*r);
    return std::unexpected(RecvError::empty());
  }

 private:
  // Runs with the state's mutex held.
  std::optional<Result> poll() {
    auto& s = *state_;
    const std::uint64_t oldest = s.oldest();
    if (next_ < oldest) {
      const std::uint64_t missed = oldest - next_;
      next_ = oldest;
      return Result(std::unexpected(RecvError::lagged(missed)));
    }
    if (next_ < s.tail) {
      auto& slot = s.slot(next_++);
      assert(slot.value && slot.unread > 0);
      if (--slot.unread == 0) {
        // The last reader takes the value instead of copying it.
        Result v(std::move(*slot.value));
        slot.value.reset();
        return v;
      }
      return Result(*slot.value);
    }
    if (s.senders == 0) return Result(std::unexpected(RecvError::closed()));
    return std::nullopt;
  }

  void release() noexcept {
    auto state = std::exchange(state_, nullptr);
    if (!state) return;
    std::vector<T> unread_here;  // values only this receiver still held; destroyed unlocked
    std::lock_guard lock(state->mu);
    if (notify_) {
      std::erase(state->notified, notify_);
      notify_.reset();
    }
    for (std::uint64_t seq = std::max(next_, state->oldest()); seq < state->tail; ++seq) {
      auto& slot = state->slot(seq);
      if (--slot.unread == 0) {
        unread_here.push_back(std::move(*slot.value));
        slot.value.reset();
      }
    }
    --state->receivers;
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_ = 0;
  std::shared_ptr<const std::function<void()>> notify_;
};

template <class T>
class BroadcastSender {
 public:
  BroadcastSender() = default;
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}

  // Publishes `value` to every current receiver without waiting and returns
  // how many there are; with none the value is dropped. Callable from any
  // thread, inside the runtime or not.
  std::size_t send(T value) {
    assert(state_ && "send on an empty BroadcastSender");
    auto& s = *state_;
    std::optional<T> overwritten;  // destroyed after the lock is released
    std::vector<std::shared_ptr<const std::function<void()>>> notified;
    std::size_t receivers = 0;
    {
      std::lock_guard lock(s.mu);
      if (s.receivers == 0) return 0;
      auto& slot = s.slot(s.tail++);
      overwritten.swap(slot.value);
      slot.value.emplace(std::move(value));
      slot.unread = s.receivers;
      receivers = s.receivers;
      notified = s.notified;
      if (notified.empty()) {
        s.waiting.wake_all();
        return receivers;
      }
    }
    // Those told here go first; the waiters are woken after them (a waiter
    // that parks meanwhile sees the value and does not park).
    for (const auto& n : notified) (*n)();
    std::lock_guard lock(s.mu);
    s.waiting.wake_all();
    return receivers;
  }

  // A new receiver that sees every value sent after this call.
  BroadcastReceiver<T> subscribe() const {
    assert(state_ && "subscribe on an empty BroadcastSender");
    std::lock_guard lock(state_->mu);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_.shared(), state_->tail);
  }

  std::size_t receiver_count() const {
    assert(state_ && "receiver_count on an empty BroadcastSender");
    std::lock_guard lock(state_->mu);
    return state_->receivers;
  }

 private:
  struct Role {
    static void join(detail::BroadcastState<T>& s) noexcept {
      std::lock_guard lock(s.mu);
      ++s.senders;
    }
    static void leave(detail::BroadcastState<T>& s) noexcept {
      std::vector<std::shared_ptr<const std::function<void()>>> notified;
      {
        std::lock_guard lock(s.mu);
        if (--s.senders != 0) return;
        s.waiting.wake_all();
        notified = s.notified;
      }
      for (const auto& n : notified) (*n)();
    }
  };

  detail::EndpointRef<detail::BroadcastState<T>, Role> state_;
};

// A broadcast channel whose ring holds `capacity` (at least 1) values, with
// its first receiver.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
  assert(capacity > 0 && "a broadcast ring needs room for one value");
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity);
  state->receivers = 1;
  return {BroadcastSender<T>(state), BroadcastReceiver<T>(state, 0)};
}

}  // namespace velmora::runtime

#pragma once

// Multi-producer, single-consumer queues.
//
//   auto [tx, rx] = channel<Job>(64);          // bounded: send waits while full
//   auto [tx, rx] = unbounded_channel<Job>();  // send never waits
//   co_await tx.send(job);                     // expected<void, SendError<Job>>
//   while (auto job = co_await rx.recv()) ...  // RecvError::closed at the end
//
// Senders are copied to add producers. The receiver sees "closed" once every
// sender is gone and the queue is drained; senders see "closed" (and get
// their value back) once the receiver is gone.

#include "velmora/runtime/channel_error.hpp"
#include "velmora/runtime/detail/endpoint_ref.hpp"
#include "velmora/runtime/detail/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <cassert>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::runtime {

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  StateMutex mu;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaitQueue receiving;  // the receiver, when it waits
  WaitQueue sending;    // senders waiting for room
};

}  // namespace detail

template <class T>
class Sender {
 public:
  using Result = std::expected<void, SendError<T>>;

  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // Queues `value`, waiting while a bounded channel is full. Waiting senders
  // are served in arrival order.
  boost::asio::awaitable<Result> send(T value) {
    auto state = state_.shared();
    assert(state && "send on an empty Sender");
    bool first_try = true;
    auto result = co_await detail::wait_until(state->mu, state->sending, [&]() -> std::optional<Result> {
      auto& s = *state;
      if (!s.receiver_alive) return Result(std::unexpected(SendError<T>{SendError<T>::Kind::closed, std::move(value)}));
      // A newcomer queues behind senders already waiting; a woken one was
      // woken for the room it now finds.
      if (s.items.size() < s.capacity && (!first_try || s.sending.empty())) {
        s.items.push_back(std::move(value));
        s.receiving.wake_one();
        return Result();
      }
      first_try = false;
      return std::nullopt;
    });
    co_return result;
  }

  // Queues `value` without waiting; SendError::full when there is no room.
  Result try_send(T value) {
    assert(state_ && "try_send on an empty Sender");
    auto& s = *state_;
    std::lock_guard lock(s.mu);
    if (!s.receiver_alive) return std::unexpected(SendError<T>{SendError<T>::Kind::closed, std::move(value)});
    if (s.items.size() >= s.capacity || !s.sending.empty()) {
      return std::unexpected(SendError<T>{SendError<T>::Kind::full, std::move(value)});
    }
    s.items.push_back(std::move(value));
    s.receiving.wake_one();
    return {};
  }

  // Runs `f` with the queue's lock held when nothing is queued, no sender
  // waits and the receiver is still there, and tells whether it ran: what
  // `f` does is ordered after every value the receiver has taken and before
  // every value sent after it.
  template <class F>
  bool run_if_empty(F&& f) {
    assert(state_ && "run_if_empty on an empty Sender");
    auto& s = *state_;
    std::lock_guard lock(s.mu);
    if (!s.receiver_alive || !s.items.empty() || !s.sending.empty()) return false;
    std::forward<F>(f)();
    return true;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return !state_->receiver_alive;
  }

 private:
  struct Role {
    static void join(detail::ChannelState<T>& s) noexcept {
      std::lock_guard lock(s.mu);
      ++s.senders;
    }
    static void leave(detail::ChannelState<T>& s) noexcept {
      std::lock_guard lock(s.mu);
      if (--s.senders == 0) s.receiving.wake_all();
    }
  };

  detail::EndpointRef<detail::ChannelState<T>, Role> state_;
};

template <class T>
class Receiver {
 public:
  using Result = std::expected<T, RecvError>;

  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // The next value; RecvError::closed once every sender is gone and the
  // queue is empty.
  boost::asio::awaitable<Result> recv() {
    auto state = state_.shared();
    assert(state && "recv on an empty Receiver");
    auto result = co_await detail::wait_until(state->mu, state->receiving, [&state] { return poll(*state); });
    co_return result;
  }

  // The same, calling `on_take` with the queue's lock held as a value is
  // taken (see Sender::run_if_empty).
  template <class F>
  boost::asio::awaitable<Result> recv(F on_take) {
    auto state = state_.shared();
    assert(state && "recv on an empty Receiver");
    auto result = co_await detail::wait_until(state->mu, state->receiving, [&state, &on_take] {
      auto r = poll(*state);
      if (r && *r) on_take();
      return r;
    });
    co_return result;
  }

  // RecvError::empty when nothing is queued but senders remain.
  Result try_recv() {
    assert(state_ && "try_recv on an empty Receiver");
    std::lock_guard lock(state_->mu);
    if (auto r = poll(*state_)) return std::move(*r);
    return std::unexpected(RecvError::empty());
  }

 private:
  static std::optional<Result> poll(detail::ChannelState<T>& s) {
    if (!s.items.empty()) {
      Result v(std::move(s.items.front()));
      s.items.pop_front();
      s.sending.wake_one();
      return v;
    }
    if (s.senders == 0) return Result(std::unexpected(RecvError::closed()));
    return std::nullopt;
  }

  struct Role {
    static void leave(detail::ChannelState<T>& s) noexcept {
      std::deque<T> undelivered;  // destroyed after the lock is released
      std::lock_guard lock(s.mu);
      s.receiver_alive = false;
      undelivered.swap(s.items);
      s.sending.wake_all();
    }
  };

  detail::EndpointRef<detail::ChannelState<T>, Role> state_;
};

// A channel holding at most `capacity` (at least 1) queued values.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  assert(capacity > 0 && "a bounded channel needs room for one value");
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return channel<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace velmora::runtime

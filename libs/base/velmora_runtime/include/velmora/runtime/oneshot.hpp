#pragma once

// A single value handed from one side to the other, as used by prompt
// responders: the waiting task holds the receiver, the answering command the
// sender. A receiver whose sender is dropped unsent ends its wait with
// RecvError::closed.
//
//   auto [tx, rx] = oneshot<Answer>();
//   pending.emplace(id, std::move(tx));
//   auto answer = co_await rx.recv();   // expected<Answer, RecvError>

#include "velmora/runtime/channel_error.hpp"
#include "velmora/runtime/detail/endpoint_ref.hpp"
#include "velmora/runtime/detail/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::runtime {

namespace detail {

template <class T>
struct OneshotState {
  StateMutex mu;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitQueue waiters;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  // Delivers `value` and spends the sender. When the receiver is gone (or
  // the sender was spent already) the value comes back in the error.
  std::expected<void, SendError<T>> send(T value) {
    auto state = state_.detach();
    if (!state) return std::unexpected(SendError<T>{SendError<T>::Kind::closed, std::move(value)});
    std::lock_guard lock(state->mu);
    state->sender_alive = false;
    if (!state->receiver_alive) return std::unexpected(SendError<T>{SendError<T>::Kind::closed, std::move(value)});
    state->value.emplace(std::move(value));
    state->waiters.wake_all();
    return {};
  }

  // True when a send could no longer be delivered.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return !state_->receiver_alive;
  }

 private:
  struct Role {
    static void leave(detail::OneshotState<T>& s) noexcept {
      std::lock_guard lock(s.mu);
      s.sender_alive = false;
      s.waiters.wake_all();
    }
  };

  detail::EndpointRef<detail::OneshotState<T>, Role> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  // Waits for the value; RecvError::closed once the sender is gone without
  // sending (or the value was taken already).
  boost::asio::awaitable<std::expected<T, RecvError>> recv() {
    auto state = state_.shared();
    if (!state) co_return std::unexpected(RecvError::closed());
    auto result = co_await detail::wait_until(state->mu, state->waiters, [&state] { return poll(*state); });
    co_return result;
  }

  // RecvError::empty while the sender may still send.
  std::expected<T, RecvError> try_recv() {
    if (!state_) return std::unexpected(RecvError::closed());
    std::lock_guard lock(state_->mu);
    if (auto r = poll(*state_)) return std::move(*r);
    return std::unexpected(RecvError::empty());
  }

 private:
  static std::optional<std::expected<T, RecvError>> poll(detail::OneshotState<T>& s) {
    if (s.value) {
      std::expected<T, RecvError> v(std::move(*s.value));
      s.value.reset();
      return v;
    }
    if (!s.sender_alive) return std::expected<T, RecvError>(std::unexpected(RecvError::closed()));
    return std::nullopt;
  }

  struct Role {
    static void leave(detail::OneshotState<T>& s) noexcept {
      std::optional<T> undelivered;  // destroyed after the lock is released
      std::lock_guard lock(s.mu);
      s.receiver_alive = false;
      undelivered.swap(s.value);
    }
  };

  detail::EndpointRef<detail::OneshotState<T>, Role> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace velmora::runtime

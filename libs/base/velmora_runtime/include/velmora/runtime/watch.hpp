#pragma once

// A cell holding the latest value of something, with receivers that can
// read it at any time and wait for it to change.
//
//   auto [tx, rx] = watch<NetworkState>(NetworkState::unknown);
//   tx.send(NetworkState::online);
//   while (co_await rx.changed()) use(*rx.borrow());
//
// borrow() returns an immutable snapshot that stays valid however long it is
// kept. changed() waits for a value newer than the last one this receiver was
// told about; several sends in between count as one change. It ends with
// RecvError::closed once the sender is gone and no change is left unseen.

#include "velmora/runtime/channel_error.hpp"
#include "velmora/runtime/detail/endpoint_ref.hpp"
#include "velmora/runtime/detail/wait_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <cassert>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora::runtime {

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::make_shared<const T>(std::move(initial))) {}

  StateMutex mu;
  std::shared_ptr<const T> value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  WaitQueue waiting;
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<const T> borrow() const {
    assert(state_ && "borrow on an empty WatchReceiver");
    std::lock_guard lock(state_->mu);
    return state_->value;
  }

  // Waits until the value changes after the last change this receiver saw.
  boost::asio::awaitable<std::expected<void, RecvError>> changed() {
    auto state = state_;
    assert(state && "changed on an empty WatchReceiver");
    auto result = co_await detail::wait_until(
        state->mu, state->waiting, [this]() -> std::optional<std::expected<void, RecvError>> {
          auto& s = *state_;
          if (s.version != seen_) {
            seen_ = s.version;
            return std::expected<void, RecvError>();
          }
          if (!s.sender_alive) return std::expected<void, RecvError>(std::unexpected(RecvError::closed()));
          return std::nullopt;
        });
    co_return result;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  // Replaces the value and wakes every receiver waiting in changed(). The
  // value is kept even when no receiver exists yet.
  void send(T value) {
    assert(state_ && "send on an empty WatchSender");
    auto next = std::make_shared<const T>(std::move(value));
    std::lock_guard lock(state_->mu);
    next.swap(state_->value);  // the old value is released after unlocking
    ++state_->version;
    state_->waiting.wake_all();
  }

  std::shared_ptr<const T> borrow() const {
    assert(state_ && "borrow on an empty WatchSender");
    std::lock_guard lock(state_->mu);
    return state_->value;
  }

  // A receiver that counts the current value as seen.
  WatchReceiver<T> subscribe() const {
    assert(state_ && "subscribe on an empty WatchSender");
    std::lock_guard lock(state_->mu);
    return WatchReceiver<T>(state_.shared(), state_->version);
  }

 private:
  struct Role {
    static void leave(detail::WatchState<T>& s) noexcept {
      std::lock_guard lock(s.mu);
      s.sender_alive = false;
      s.waiting.wake_all();
    }
  };

  detail::EndpointRef<detail::WatchState<T>, Role> state_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace velmora::runtime

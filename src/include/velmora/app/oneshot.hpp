#pragma once

// A one-shot channel: the sender delivers at most one value; the waiting side
// gets the value, or std::nullopt once the sender is gone unanswered. Sending
// never waits. The sender can tell whether the waiting side is still there.
//
// Small on purpose, to be replaced by the shared runtime's one-shot channel.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace velmora::app {

namespace detail {

template <class T>
struct OneshotState {
  // Carries only the wake-up; the value itself stays here, under the mutex.
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::shared_ptr<Channel> channel;  // made when the receiver starts waiting

  // Called with the lock held once the outcome is settled.
  void settle() {
    if (channel) channel->try_send(boost::system::error_code());
  }
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { drop(); }

  // False when the waiting side is already gone (the value is discarded).
  bool send(T value) && {
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
    if (state->receiver_gone) return false;
    state->value = std::move(value);
    state->settle();
    return true;
  }

 private:
  void drop() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
    state->settle();
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) = delete;
  ~OneshotReceiver() {
    if (!state_) return;
    // The wake-up channel belongs to the waiter's executor, which may end
    // with the waiter; it must not outlive it inside the sender's state.
    std::shared_ptr<typename detail::OneshotState<T>::Channel> channel;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    channel = std::move(state_->channel);
  }

  // The value, or std::nullopt when the sender went away without one. Call once.
  boost::asio::awaitable<std::optional<T>> wait() {
    auto state = state_;
    std::shared_ptr<typename detail::OneshotState<T>::Channel> channel;
    {
      std::lock_guard lock(state->mutex);
      if (state->sender_gone) co_return std::move(state->value);
      channel = std::make_shared<typename detail::OneshotState<T>::Channel>(co_await boost::asio::this_coro::executor,
                                                                             1);
      state->channel = channel;
    }
    co_await channel->async_receive(boost::asio::use_awaitable);
    std::lock_guard lock(state->mutex);
    co_return std::move(state->value);
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace velmora::app

#pragma once

// The bounded, ordered queue between a session's callers and the thread that
// feeds its far end: callers push from tasks (waiting for room without
// blocking a runtime thread) or try without waiting; the thread pops,
// blocking. close() lets the thread drain what is queued and then see the
// end; stop() is the thread's own end: what is queued is dropped and every
// push from then on fails.
//
//   InputQueue<Message> queue(256);
//   const bool queued = co_await queue.push(Write{bytes});   // false: ended
//   while (auto message = queue.pop()) handle(*message);   // on the thread

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/runtime/oneshot.hpp"

namespace velmora::session {

template <class T>
class InputQueue {
 public:
  enum class Push { queued, full, ended };

  explicit InputQueue(std::size_t capacity) : capacity_(capacity) {}

  // Queues `item` only when there is room now.
  Push try_push(T&& item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || stopped_) return Push::ended;
      if (items_.size() >= capacity_) return Push::full;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return Push::queued;
  }

  // Waits while the queue is full; false once it was closed or stopped.
  boost::asio::awaitable<bool> push(T item) {
    while (true) {
      runtime::OneshotReceiver<bool> room;
      {
        std::lock_guard lock(mutex_);
        if (closed_ || stopped_) co_return false;
        if (items_.size() < capacity_) {
          items_.push_back(std::move(item));
          ready_.notify_one();
          co_return true;
        }
        auto [tx, rx] = runtime::oneshot<bool>();
        waiting_.push_back(std::move(tx));
        room = std::move(rx);
      }
      [[maybe_unused]] auto woken = co_await room.recv();
    }
  }

  // Blocks for the next item; nothing once closed and drained, or stopped.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return stopped_ || closed_ || !items_.empty(); });
    if (stopped_ || items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    if (!waiting_.empty()) {
      [[maybe_unused]] auto sent = waiting_.front().send(true);
      waiting_.erase(waiting_.begin());
    }
    return item;
  }

  // No more pushes; what is queued is still popped. `last`, when given, is
  // queued first if there is room for it.
  void close(std::optional<T> last = std::nullopt) {
    std::vector<runtime::OneshotSender<bool>> woken;
    {
      std::lock_guard lock(mutex_);
      if (last && !closed_ && !stopped_ && items_.size() < capacity_) items_.push_back(std::move(*last));
      closed_ = true;
      woken.swap(waiting_);
    }
    ready_.notify_all();
  }

  // The consumer is gone: drops what is queued and fails every push.
  void stop() {
    std::vector<runtime::OneshotSender<bool>> woken;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      items_.clear();
      woken.swap(waiting_);
    }
    ready_.notify_all();
  }

  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  std::vector<runtime::OneshotSender<bool>> waiting_;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace velmora::session

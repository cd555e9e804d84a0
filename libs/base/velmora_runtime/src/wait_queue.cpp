#include "velmora/runtime/detail/wait_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace velmora::runtime::detail {

namespace asio = boost::asio;
using boost::system::error_code;

// The wake-up signal is an Asio channel, and a wake closes it: a wake that
// comes before the coroutine suspends stays, a second one is absorbed,
// cancellation of a pending receive is Asio's own, and the channel service
// destroys receives still pending when their execution context shuts down.
// Closing, unlike sending, never reaches for a receive that shutdown has
// already destroyed.
class Waiter {
 public:
  Waiter(const asio::any_io_executor& ex, int tag) : signal(ex), tag(tag) {}

  asio::experimental::concurrent_channel<void(error_code)> signal;
  const int tag;
  // Guarded by the owner's mutex. `self` keeps a queued waiter alive.
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  WaiterPtr self;
};

WaitQueue::~WaitQueue() {
  while (pop()) {}
}

WaiterPtr WaitQueue::push(const asio::any_io_executor& ex, int tag) {
  auto w = std::make_shared<Waiter>(ex, tag);
  w->self = w;
  w->prev = tail_;
  if (tail_ != nullptr) {
    tail_->next = w.get();
  } else {
    head_ = w.get();
  }
  tail_ = w.get();
  return w;
}

WaiterPtr WaitQueue::pop() noexcept {
  if (head_ == nullptr) return nullptr;
  Waiter* w = head_;
  head_ = w->next;
  if (head_ != nullptr) {
    head_->prev = nullptr;
  } else {
    tail_ = nullptr;
  }
  w->next = nullptr;
  return std::move(w->self);
}

int WaitQueue::front_tag() const noexcept { return head_->tag; }

bool WaitQueue::remove(const WaiterPtr& w) noexcept {
  if (!w || !w->self) return false;
  if (w->prev != nullptr) {
    w->prev->next = w->next;
  } else {
    head_ = w->next;
  }
  if (w->next != nullptr) {
    w->next->prev = w->prev;
  } else {
    tail_ = w->prev;
  }
  w->prev = nullptr;
  w->next = nullptr;
  w->self.reset();
  return true;
}

void WaitQueue::wake_one() noexcept {
  if (auto w = pop()) wake(w);
}

void WaitQueue::wake_all() noexcept {
  while (auto w = pop()) wake(w);
}

void wake(const WaiterPtr& w) noexcept { w->signal.close(); }

asio::awaitable<bool> suspend(WaiterPtr w) {
  auto [ec] = co_await w->signal.async_receive(asio::as_tuple(asio::use_awaitable));
  co_return ec == asio::experimental::error::channel_closed;
}

void throw_cancelled() { throw boost::system::system_error(asio::error::operation_aborted); }

}  // namespace velmora::runtime::detail

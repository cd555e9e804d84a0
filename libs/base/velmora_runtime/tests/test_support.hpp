#pragma once

#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>
#include <utility>

// ASSERT_* returns, which a coroutine cannot; this ends the coroutine instead.
#define CO_ASSERT_TRUE(cond)                  \
  if (!(cond)) {                              \
    ADD_FAILURE() << "expected true: " #cond; \
    co_return;                                \
  }
#define CO_ASSERT_FALSE(cond) CO_ASSERT_TRUE(!(cond))

namespace velmora::runtime::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Bounds every wait that should end quickly; only a hang ever reaches it.
inline constexpr std::chrono::seconds k_watchdog{60};

// Runs a coroutine lambda with the closure kept alive in the outer frame, so
// that it may be spawned and outlive the expression that made it.
template <class F>
auto task(F f) -> std::invoke_result_t<F&> {
  using Awaitable = std::invoke_result_t<F&>;
  using T = typename Awaitable::value_type;
  if constexpr (std::is_void_v<T>) {
    co_await f();
  } else {
    T value = co_await f();
    co_return value;
  }
}

// Lets every other ready handler of the executor run once.
inline asio::awaitable<void> yield() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
}

// Yields until `done()` holds, at most `rounds` times; tells whether it held.
template <class Pred>
asio::awaitable<bool> yield_until(Pred done, int rounds = 1000) {
  for (int i = 0; i < rounds; ++i) {
    if (done()) co_return true;
    co_await yield();
  }
  co_return done();
}

// True when the caller runs on the strand `ex` names (the executor a task
// sees as its own).
inline bool on_own_strand(const asio::any_io_executor& ex) {
  const auto* strand = ex.target<asio::strand<asio::any_io_executor>>();
  return strand != nullptr && strand->running_in_this_thread();
}

// Waits (bounded) for a task spawned on a multi-threaded runtime and returns
// its result; a task that hangs fails the test instead of hanging it.
template <class T>
TaskResult<T> finish(TaskHandle<T>& h) {
  if (!h.wait_for(k_watchdog)) {
    h.abort();
    return std::unexpected(TaskError{TaskError::Kind::failed, "watchdog: the task did not finish"});
  }
  return block_on(h.join());
}

}  // namespace velmora::runtime::test

#pragma once

// Threads for work that blocks (file I/O, capture indexing, inventory load
// and save), kept off the runtime's workers.
//
//   Result<Inventory> inv = co_await pool.spawn_blocking([path] { return load(path); });
//
// The caller resumes on its own executor with the function's value, or with
// its exception rethrown. A job cannot be cancelled once running: an aborted
// caller stops waiting and the job's value is dropped.

#include "velmora/runtime/oneshot.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace velmora::runtime {

namespace detail {

template <class R>
struct BlockingOutcome {
  std::optional<R> value;
  std::exception_ptr error;
};

template <>
struct BlockingOutcome<void> {
  std::exception_ptr error;
};

}  // namespace detail

class BlockingPool {
 public:
  // `threads` 0 means one per hardware thread, at least 4.
  explicit BlockingPool(unsigned threads = 0);
  // Drops the jobs not started yet and waits for the running ones.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread. After shutdown the job is destroyed unrun.
  void post(std::move_only_function<void()> job);

  // Stops taking jobs, drops the queued ones and joins the threads.
  void shutdown();

  unsigned thread_count() const noexcept;

  // Runs `fn` on a pool thread and resumes the caller with its result.
  template <class F>
  auto spawn_blocking(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<R>, "a blocking job returns a value");
    auto [tx, rx] = oneshot<detail::BlockingOutcome<R>>();
    post([fn = std::move(fn), tx = std::move(tx)]() mutable {
      detail::BlockingOutcome<R> outcome;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
        } else {
          outcome.value.emplace(fn());
        }
      } catch (...) {
        outcome.error = std::current_exception();
      }
      (void)tx.send(std::move(outcome));
    });
    auto received = co_await rx.recv();
    if (!received) throw std::runtime_error("the blocking pool shut down before the job ran");
    if (received->error) std::rethrow_exception(received->error);
    if constexpr (std::is_void_v<R>) {
      co_return;
    } else {
      co_return std::move(*received->value);
    }
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::runtime

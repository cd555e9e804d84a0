#pragma once

// Usage, in short:
//   Runtime rt;                                        // N worker threads (N = hardware threads, at least 2)
//   auto h = spawn(rt.executor(), session_reader());   // TaskHandle; abort(), join(), join_for(2s), wait_for(2s)
//   auto bytes = co_await rt.blocking_pool().spawn_blocking([&] { return read_file(p); });
//   AppState s = block_on(build_app_state());           // start-up work on a temporary single-threaded runtime
//   auto [tx, rx] = oneshot<Answer>();  channel<T>(n);  unbounded_channel<T>();
//   auto [out, rx] = broadcast<Chunk>(1024);  rx.recv() -> value | RecvError::lagged(n) | RecvError::closed
//   auto [cell, w] = watch<State>(init);  co_await w.changed();  w.borrow();
//   AsyncMutex m;  auto g = co_await m.lock();   AsyncRwLock l;  co_await l.read();  l.try_write();
// Waits honour cancellation: an aborted task stops at the wait with operation_aborted and leaves no trace.
// Receives give std::expected<T, RecvError>; sends give the value back in SendError<T> when they fail.

#include "velmora/runtime/blocking_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora::runtime {

// The one shared multi-threaded runtime: an io_context run by worker threads
// named "velmora-rt-N", and a blocking pool beside it.
class Runtime {
 public:
  // `workers` 0 means one per hardware thread; never fewer than 2.
  explicit Runtime(unsigned workers = 0);
  // Stops and joins; handlers still queued and tasks still suspended are
  // destroyed (their handles report aborted).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() const;
  BlockingPool& blocking_pool() noexcept;
  unsigned worker_count() const noexcept;

  // Stops the workers and joins them. Idempotent. Never call it (or destroy
  // the runtime) on one of its own threads.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {

// Runs `work` on a fresh single-threaded io_context in the calling thread
// until it completes; rethrows what it threw.
void run_to_completion(boost::asio::awaitable<void> work);

template <class T>
boost::asio::awaitable<void> store_result(std::optional<T>& out, boost::asio::awaitable<T> work) {
  T value = co_await std::move(work);
  out.emplace(std::move(value));
}

}  // namespace detail

// Runs `work` to completion on a temporary single-threaded runtime in the
// calling thread and returns its value (or rethrows). Tasks it spawned on its
// own executor and that are still running when it completes are destroyed.
// Not for use on a runtime worker thread.
template <class T>
T block_on(boost::asio::awaitable<T> work) {
  if constexpr (std::is_void_v<T>) {
    detail::run_to_completion(std::move(work));
  } else {
    std::optional<T> result;
    detail::run_to_completion(detail::store_result<T>(result, std::move(work)));
    return std::move(*result);
  }
}

}  // namespace velmora::runtime

#pragma once

// Spawned tasks and their handles.
//
//   auto h = spawn(rt.executor(), reader_loop());
//   h.abort();                                  // cooperative
//   if (!co_await h.join_for(std::chrono::seconds(2))) { /* still running */ }
//   TaskResult<void> r = co_await h.join();     // value, or aborted/failed
//
// A task runs on its own strand of the executor it was spawned on, so it is
// one sequential line of work however many threads run the executor. abort()
// emits terminal cancellation into the task's cancellation slot: the
// operation it is suspended in (a timer, a socket, a channel receive, a lock
// wait) ends with operation_aborted, and so does every later co_await, unless
// the task turns that off with this_coro::reset_cancellation_state or
// throw_if_cancelled. A task that ends with an exception after abort() is
// reported as aborted; one that returns a value anyway reports that value.
// Dropping a handle detaches the task: it keeps running. A handle may outlive
// its runtime: a task still suspended when the runtime is destroyed is
// destroyed with it and reports aborted.

#include "velmora/runtime/detail/wait_queue.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace boost::asio {
class cancellation_signal;
}

namespace velmora::runtime {

// How a task ended without a value.
struct TaskError {
  enum class Kind : unsigned char {
    aborted,  // abort() was called and the task stopped
    failed,   // the task threw; `message` is the exception's text
  };

  Kind kind = Kind::failed;
  std::string message;

  bool aborted() const noexcept { return kind == Kind::aborted; }
  friend bool operator==(const TaskError&, const TaskError&) = default;
};

template <class T>
using TaskResult = std::expected<T, TaskError>;

namespace detail {

// The part of a task's shared state that does not depend on its value type.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  TaskCore();
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;
  virtual ~TaskCore();

  void abort();
  bool is_finished() const noexcept { return finished_.load(std::memory_order_acquire); }
  bool wait_for(std::chrono::steady_clock::duration limit);
  boost::asio::awaitable<void> wait_finished();
  boost::asio::awaitable<bool> wait_finished_for(std::chrono::steady_clock::duration limit);

  // Called once, on the task's strand, when the body has ended (`error` null
  // on success), or when the runtime shuts down before that.
  void finish(std::exception_ptr error);
  void abandon();

 protected:
  // The error the task ended with, if any; valid once finished.
  std::optional<TaskError> error_locked() const { return error_; }
  StateMutex mu_;

 private:
  friend void start_task(const std::shared_ptr<TaskCore>&, const boost::asio::any_io_executor&,
                         boost::asio::awaitable<void>);

  std::atomic<bool> finished_{false};
  bool abort_requested_ = false;  // guarded by mu_
  std::optional<TaskError> error_;
  boost::asio::any_io_executor strand_;  // dropped once finished
  std::unique_ptr<boost::asio::cancellation_signal> signal_;
  WaitQueue joiners_;
  std::condition_variable_any finished_cv_;  // any: the mutex is recursive
};

template <class T>
class TaskState : public TaskCore {
 public:
  void store(T value) { value_.emplace(std::move(value)); }

  TaskResult<T> take() {
    std::lock_guard lock(mu_);
    if (auto e = error_locked()) return std::unexpected(std::move(*e));
    if (!value_) return std::unexpected(TaskError{TaskError::Kind::failed, "the task's result was already taken"});
    T v = std::move(*value_);
    value_.reset();
    return v;
  }

 private:
  std::optional<T> value_;  // written by the task before finish(), read after
};

template <>
class TaskState<void> : public TaskCore {
 public:
  TaskResult<void> take() {
    std::lock_guard lock(mu_);
    if (auto e = error_locked()) return std::unexpected(std::move(*e));
    return {};
  }
};

// Spawns `body` on a fresh strand of `ex` with `core`'s cancellation slot.
void start_task(const std::shared_ptr<TaskCore>& core, const boost::asio::any_io_executor& ex,
                boost::asio::awaitable<void> body);

template <class T>
boost::asio::awaitable<void> run_and_store(std::shared_ptr<TaskState<T>> state, boost::asio::awaitable<T> body) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(body);
  } else {
    T value = co_await std::move(body);
    state->store(std::move(value));
  }
}

}  // namespace detail

template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;

  // False for a default-constructed or moved-from handle.
  bool valid() const noexcept { return state_ != nullptr; }

  // Asks the task to stop at its next suspension point; returns at once.
  void abort() const { state_->abort(); }

  bool is_finished() const noexcept { return state_->is_finished(); }

  // Waits for the task and takes its result. The value can be taken once;
  // a second join reports a failure.
  boost::asio::awaitable<TaskResult<T>> join() {
    auto state = state_;
    co_await state->wait_finished();
    co_return state->take();
  }

  // Waits at most `limit` and tells whether the task has finished. Returns
  // at the limit even when the task ignores cancellation.
  boost::asio::awaitable<bool> join_for(std::chrono::steady_clock::duration limit) {
    auto state = state_;
    const bool finished = co_await state->wait_finished_for(limit);
    co_return finished;
  }

  // Blocks the calling thread at most `limit`; for threads outside the
  // runtime (never call it on a runtime worker).
  bool wait_for(std::chrono::steady_clock::duration limit) const { return state_->wait_for(limit); }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `body` on `ex` (a fresh strand of it) and returns its handle.
template <class T>
TaskHandle<T> spawn(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> body) {
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::start_task(state, ex, detail::run_and_store<T>(state, std::move(body)));
  return TaskHandle<T>(std::move(state));
}

}  // namespace velmora::runtime

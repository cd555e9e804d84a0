#include "velmora/runtime/task.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace velmora::runtime::detail {

namespace asio = boost::asio;

namespace {

using Strand = asio::strand<asio::any_io_executor>;

// A task spawned from inside another task gets its own strand of the
// underlying executor, not one nested in the parent's (which would serialise
// the two).
asio::any_io_executor fresh_strand(const asio::any_io_executor& ex) {
  if (const auto* s = ex.target<Strand>()) return asio::make_strand(s->get_inner_executor());
  return asio::make_strand(ex);
}

TaskError classify(const std::exception_ptr& error, bool abort_requested) {
  if (abort_requested) return TaskError{TaskError::Kind::aborted, "the task was aborted"};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return TaskError{TaskError::Kind::failed, e.what()};
  } catch (...) {
    return TaskError{TaskError::Kind::failed, "the task failed with an unknown exception"};
  }
}

// co_spawn's completion handler. If Asio destroys it unrun (the execution
// context shut down with the task still suspended), the task counts as
// aborted, so that joiners and wait_for return.
//
// It names its cancellation slot itself rather than through
// bind_cancellation_slot: with no associated executor, the hook co_spawn
// leaves in the task's signal keeps no executor, and the task state may
// outlive the runtime.
class Completion {
 public:
  using cancellation_slot_type = asio::cancellation_slot;

  Completion(std::shared_ptr<TaskCore> core, asio::cancellation_slot slot) : core_(std::move(core)), slot_(slot) {}
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }
  Completion(Completion&&) noexcept = default;
  Completion& operator=(Completion&&) = delete;
  Completion(const Completion&) = delete;
  ~Completion() {
    if (core_) core_->abandon();
  }
  void operator()(std::exception_ptr error) {
    auto core = std::move(core_);
    core->finish(std::move(error));
  }

 private:
  std::shared_ptr<TaskCore> core_;
  asio::cancellation_slot slot_;
};

}  // namespace

TaskCore::TaskCore() : signal_(std::make_unique<asio::cancellation_signal>()) {}

TaskCore::~TaskCore() = default;

void start_task(const std::shared_ptr<TaskCore>& core, const asio::any_io_executor& ex, asio::awaitable<void> body) {
  core->strand_ = fresh_strand(ex);
  asio::co_spawn(core->strand_, std::move(body), Completion(core, core->signal_->slot()));
}

void TaskCore::abort() {
  asio::any_io_executor strand;
  {
    std::lock_guard lock(mu_);
    if (finished_.load(std::memory_order_relaxed) || abort_requested_) return;
    abort_requested_ = true;
    strand = strand_;
  }
  // The slot belongs to the task's strand; emit there, never from this thread.
  asio::post(strand, [self = shared_from_this()] {
    if (!self->is_finished()) self->signal_->emit(asio::cancellation_type::terminal);
  });
}

void TaskCore::finish(std::exception_ptr error) {
  std::lock_guard lock(mu_);
  if (finished_.load(std::memory_order_relaxed)) return;
  if (error) error_ = classify(error, abort_requested_);
  strand_ = asio::any_io_executor();
  finished_.store(true, std::memory_order_release);
  joiners_.wake_all();
  finished_cv_.notify_all();
}

void TaskCore::abandon() {
  std::lock_guard lock(mu_);
  if (finished_.load(std::memory_order_relaxed)) return;
  error_ = TaskError{TaskError::Kind::aborted, "the runtime shut down before the task finished"};
  strand_ = asio::any_io_executor();
  finished_.store(true, std::memory_order_release);
  joiners_.wake_all();
  finished_cv_.notify_all();
}

bool TaskCore::wait_for(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mu_);
  return finished_cv_.wait_for(lock, limit, [this] { return finished_.load(std::memory_order_relaxed); });
}

asio::awaitable<void> TaskCore::wait_finished() {
  co_await wait_until(mu_, joiners_, [this]() -> std::optional<bool> {
    if (finished_.load(std::memory_order_relaxed)) return true;
    return std::nullopt;
  });
}

asio::awaitable<bool> TaskCore::wait_finished_for(std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  WaiterPtr w;
  {
    std::lock_guard lock(mu_);
    if (!finished_.load(std::memory_order_relaxed)) w = joiners_.push(ex);
  }
  if (!w) co_return true;
  // The deadline wakes the same waiter; whichever comes second is absorbed.
  // The waiter may still be queued afterwards, so it always leaves the queue
  // here, and a finish that reached it needs no handing on: finish wakes all.
  auto leave = [](bool) {};
  Parked<decltype(leave)> parked(mu_, joiners_, w, leave);
  asio::steady_timer deadline(ex, limit);
  deadline.async_wait([w](boost::system::error_code ec) {
    if (!ec) wake(w);
  });
  const bool woken = co_await suspend(w);
  deadline.cancel();
  if (!woken) throw_cancelled();
  co_return is_finished();
}

}  // namespace velmora::runtime::detail

#include "velmora/runtime/runtime.hpp"

#include "thread_name.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "velmora/core/log.hpp"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora::runtime {

namespace asio = boost::asio;

namespace {

unsigned worker_threads(unsigned requested) {
  if (requested == 0) requested = std::thread::hardware_concurrency();
  return std::max(requested, 2U);
}

}  // namespace

struct Runtime::Impl {
  explicit Impl(unsigned workers) : size(workers), ctx(static_cast<int>(workers)), work(asio::make_work_guard(ctx)) {}

  bool on_worker_thread() const {
    const auto self = std::this_thread::get_id();
    return std::any_of(threads.begin(), threads.end(), [self](const std::thread& t) { return t.get_id() == self; });
  }

  const unsigned size;
  // Outlives the context, shut down before it goes (jobs that end wake
  // waiters living on it): a task the context destroys may still hand the
  // pool a last job, which it then drops unrun.
  BlockingPool pool;
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::mutex stop_mu;
  std::vector<std::thread> threads;
};

Runtime::Runtime(unsigned workers) : impl_(std::make_unique<Impl>(worker_threads(workers))) {
  impl_->threads.reserve(impl_->size);
  for (unsigned i = 0; i < impl_->size; ++i) {
    impl_->threads.emplace_back([ctx = &impl_->ctx, i] {
      detail::name_this_thread("velmora-rt-" + std::to_string(i));
      // A handler that throws is a bug, but it must not take the whole
      // runtime down with it.
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (const std::exception& e) {
          VLOG_ERROR("velmora_runtime", "a handler threw: {}", e.what());
        } catch (...) {
          VLOG_ERROR("velmora_runtime", "a handler threw an unknown exception");
        }
      }
    });
  }
}

Runtime::~Runtime() {
  stop();
  impl_->pool.shutdown();
}

asio::any_io_executor Runtime::executor() const { return impl_->ctx.get_executor(); }

BlockingPool& Runtime::blocking_pool() noexcept { return impl_->pool; }

unsigned Runtime::worker_count() const noexcept { return impl_->size; }

void Runtime::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->stop_mu);
    assert(!impl_->on_worker_thread() && "a runtime cannot stop itself from one of its workers");
    threads.swap(impl_->threads);
  }
  impl_->work.reset();
  impl_->ctx.stop();
  for (auto& t : threads) t.join();
}

namespace detail {

void run_to_completion(asio::awaitable<void> work) {
  asio::io_context ctx(1);
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(ctx, std::move(work), [&](std::exception_ptr e) {
    error = std::move(e);
    done = true;
    ctx.stop();
  });
  ctx.run();
  if (error) std::rethrow_exception(error);
  if (!done) throw std::runtime_error("the start-up work stopped before it completed");
}

}  // namespace detail

}  // namespace velmora::runtime

/*
 * Runs jobs on a fixed set of threads that share one queue, so jobs are taken in the order they
 * were posted. One mutex guards the queue and the stop flag, and jobs run outside it. Shutdown
 * drops jobs not yet started, lets running ones end and joins the threads.
 */
#include "velmora/runtime/blocking_pool.hpp"

#include "thread_name.hpp"

#include "velmora/core/log.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::runtime {

struct BlockingPool::Impl {
  void work() {
    for (;;) {
      std::move_only_function<void()> job;
      {
        std::unique_lock lock(mu);
        ready.wait(lock, [this] { return stopping || !jobs.empty(); });
        // Checked before the queue is touched, because shutdown empties it and front() would have
        // nothing to return.
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      try {
        job();
      } catch (const std::exception& e) {
        VLOG_ERROR("velmora_runtime", "a blocking job threw: {}", e.what());
      } catch (...) {
        VLOG_ERROR("velmora_runtime", "a blocking job threw an unknown exception");
      }
    }
  }

  std::mutex mu;
  std::condition_variable ready;
  std::deque<std::move_only_function<void()>> jobs;
  bool stopping = false;
  std::vector<std::thread> threads;
  unsigned size = 0;
};

BlockingPool::BlockingPool(unsigned threads) : impl_(std::make_unique<Impl>()) {
  // hardware_concurrency() may return 0 when the count is unknown; the floor then gives 4 threads,
  // while 16 cores give 16. An explicit request of 1 stays 1.
  if (threads == 0) threads = std::max(std::thread::hardware_concurrency(), 4U);
  impl_->size = threads;
  impl_->threads.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([impl = impl_.get(), i] {
      detail::name_this_thread("velmora-blk-" + std::to_string(i));
      impl->work();
    });
  }
}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;  // `job` is destroyed unrun on return
    impl_->jobs.push_back(std::move(job));
  }
  impl_->ready.notify_one();
}

void BlockingPool::shutdown() {
  // Swapped out under the lock, so that jobs are destroyed and threads joined without holding it.
  // A second call finds both empty.
  std::deque<std::move_only_function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    dropped.swap(impl_->jobs);
    threads.swap(impl_->threads);
  }
  impl_->ready.notify_all();
  // Dropped before the join: a running job may be waiting on what a dropped
  // one would release (its awaiting caller learns that it will not run).
  dropped.clear();
  for (auto& t : threads) t.join();
}

unsigned BlockingPool::thread_count() const noexcept { return impl_->size; }

}  // namespace velmora::runtime

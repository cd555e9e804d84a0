/*
 * Runs posted jobs on a fixed set of Asio threads kept behind a private Impl.
 */
#include "velmora/auth/blocking_pool.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <utility>

namespace velmora::auth {

struct BlockingPool::Impl {
  // A pool without threads would never run a job, so zero becomes one.
  explicit Impl(unsigned threads) : pool(threads == 0 ? 1 : threads) {}
  boost::asio::thread_pool pool;
};

BlockingPool::BlockingPool(unsigned threads) : impl_(std::make_unique<Impl>(threads)) {}

BlockingPool::~BlockingPool() {
  // Must precede join(), which would otherwise wait for the queued jobs too.
  impl_->pool.stop();
  impl_->pool.join();
}

void BlockingPool::post(std::move_only_function<void()> job) {
  // Asio wants copyable handlers; the job itself may only move.
  auto shared = std::make_shared<std::move_only_function<void()>>(std::move(job));
  boost::asio::post(impl_->pool, [shared] { (*shared)(); });
}

}  // namespace velmora::auth

/*
 * Lets one side hold back a reader and later let it go. A reader either blocks in wait_released or
 * registers a hook that release runs.
 */
#include "velmora/session/output_pace.hpp"

#include <utility>

namespace velmora::session {

void OutputPace::hold() {
  std::lock_guard lock(mutex_);
  // A hold after close is ignored, since nothing might ever lift it.
  if (!closed_) holding_ = true;
}

void OutputPace::release() {
  std::unique_lock lock(mutex_);
  // Hooks run only when a hold really ends, not on repeated releases.
  if (!holding_) return;
  holding_ = false;
  auto hooks = hooks_;
  lock.unlock();
  released_.notify_all();
  // Outside the lock: a hook may ask whether a hold is on.
  for (const auto& hook : hooks) hook();
}

void OutputPace::close() {
  {
    std::lock_guard lock(mutex_);
    // Set before release, so no hold can slip in behind it.
    closed_ = true;
  }
  release();
}

bool OutputPace::holding() const {
  std::lock_guard lock(mutex_);
  return holding_;
}

void OutputPace::on_release(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hooks_.push_back(std::move(hook));
}

void OutputPace::wait_released() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return !holding_; });
}

void OutputPace::count_held(std::function<std::size_t()> held) {
  std::lock_guard lock(mutex_);
  held_ = std::move(held);
}

std::size_t OutputPace::held() const {
  std::function<std::size_t()> held;
  {
    std::lock_guard lock(mutex_);
    // Copied out so the callback runs without the mutex.
    held = held_;
  }
  return held ? held() : 0;
}

}  // namespace velmora::session

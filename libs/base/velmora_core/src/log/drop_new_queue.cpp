/*
 * Hands lines from many threads to one writer thread through a bounded queue that refuses and
 * counts new lines when full or closed. Closing lets the thread write what is queued, then joins
 * it.
 */
#include "velmora/core/log/drop_new_queue.hpp"

#include <utility>

namespace velmora::core {

DropNewQueue::DropNewQueue(std::size_t capacity, Writer write)
    : capacity_(capacity), write_(std::move(write)), thread_([this] { run(); }) {}

DropNewQueue::~DropNewQueue() { close(); }

bool DropNewQueue::try_push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || lines_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
  return true;
}

void DropNewQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_one();
  // Serialises concurrent closers, so just one joins and the others return after the thread has
  // ended.
  std::lock_guard join(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

std::uint64_t DropNewQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void DropNewQueue::run() {
  std::vector<std::string> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return closed_ || !lines_.empty(); });
      if (lines_.empty()) return;  // closed and drained
      // Swapping empties the queue at once, and the slow write runs without the lock.
      batch.swap(lines_);
    }
    write_(batch);
    batch.clear();
  }
}

}  // namespace velmora::core

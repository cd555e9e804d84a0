#pragma once

#include <utility>

namespace velmora::runtime::detail {

// One hold on an async lock, given back when destroyed or on unlock(). Only
// `Lock` makes them.
template <class Lock, void (Lock::*Release)() noexcept>
class [[nodiscard]] LockGuard {
 public:
  LockGuard() = default;
  LockGuard(LockGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  LockGuard& operator=(LockGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { unlock(); }

  // Releases early; the guard is empty afterwards.
  void unlock() noexcept {
    if (auto* lock = std::exchange(lock_, nullptr)) (lock->*Release)();
  }
  bool owns_lock() const noexcept { return lock_ != nullptr; }

 private:
  friend Lock;
  explicit LockGuard(Lock* lock) noexcept : lock_(lock) {}
  Lock* lock_ = nullptr;
};

}  // namespace velmora::runtime::detail

#pragma once

// Resolved secrets kept in memory for a fixed lifetime, keyed by the whole
// SecretRef. Every value removed or replaced is wiped; a hit hands out a
// copy of its own. The lock is held only for the map operation itself.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "velmora/auth/secret_ref_support.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/inventory/secret_ref.hpp"

namespace velmora::auth {

class SecretCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The monotonic clock; tests hand in their own.
  using Clock = std::function<TimePoint()>;

  static constexpr std::chrono::seconds k_lifetime{60};

  explicit SecretCache(std::chrono::nanoseconds lifetime = k_lifetime, Clock clock = {});

  // A copy of the value while its entry is alive. An entry read at or after
  // its expiry is removed and gives nothing.
  std::optional<core::SecretString> get(const inventory::SecretRef& ref);
  // Replaces an entry for an equal reference.
  void insert(inventory::SecretRef ref, core::SecretString value);
  void forget(const inventory::SecretRef& ref);
  // Removes every entry whose expiry is at or before now.
  void evict_expired();

  std::size_t size() const;
  std::chrono::nanoseconds lifetime() const noexcept { return lifetime_; }

 private:
  struct Entry {
    core::SecretString value;
    TimePoint expires_at;
  };

  TimePoint now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

  std::chrono::nanoseconds lifetime_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<inventory::SecretRef, Entry, SecretRefHash> entries_;
};

}  // namespace velmora::auth

/*
 * Keeps resolved secrets in memory for a fixed lifetime, keyed by the reference they came from.
 * One mutex guards the map; get hands out a clone and drops an entry it finds expired, while
 * evict_expired removes those nobody asks for.
 */
#include "velmora/auth/cache.hpp"

#include <utility>

namespace velmora::auth {

SecretCache::SecretCache(std::chrono::nanoseconds lifetime, Clock clock)
    : lifetime_(lifetime), clock_(std::move(clock)) {}

std::optional<core::SecretString> SecretCache::get(const inventory::SecretRef& ref) {
  std::lock_guard lock(mutex_);
  const auto instant = now();
  const auto found = entries_.find(ref);
  if (found == entries_.end()) return std::nullopt;
  // An entry inserted at 0 s with a 10 s lifetime is a hit just before 10 s and a miss at 10 s;
  // evict_expired draws the same line.
  if (found->second.expires_at > instant) return found->second.value.clone();
  entries_.erase(found);
  return std::nullopt;
}

void SecretCache::insert(inventory::SecretRef ref, core::SecretString value) {
  const auto expires_at = now() + lifetime_;
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(ref), Entry{std::move(value), expires_at});
}

void SecretCache::forget(const inventory::SecretRef& ref) {
  std::lock_guard lock(mutex_);
  entries_.erase(ref);
}

void SecretCache::evict_expired() {
  const auto instant = now();
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [instant](const auto& entry) { return entry.second.expires_at <= instant; });
}

std::size_t SecretCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace velmora::auth

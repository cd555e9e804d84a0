/*
 * Finds a managed state by name, with a scan because the map is keyed by type, and aborts for a
 * missing one.
 */
#include "velmora/bridge/state_registry.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmora::bridge {

namespace detail {
void state_missing(std::string_view state_name) {
  // A string_view may lack a terminating null, so its length is passed.
  std::fprintf(stderr, "state %.*s is not managed: register it before asking for it\n",
               static_cast<int>(state_name.size()), state_name.data());
  std::abort();
}
}  // namespace detail

bool StateRegistry::contains(std::string_view state_name) const {
  std::lock_guard lock(mutex_);
  for (const auto& [type, entry] : by_type_) {
    if (entry.name == state_name) return true;
  }
  return false;
}

}  // namespace velmora::bridge

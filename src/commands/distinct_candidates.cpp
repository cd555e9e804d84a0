/*
 * Hands out the first queued candidate not given out before and records it in the set; skipped
 * duplicates leave the queue for good.
 */
#include "velmora/commands/distinct_candidates.hpp"

namespace velmora::commands {

std::optional<std::string> find_first_match(std::deque<std::string>& remaining, std::set<std::string>& handed_out) {
  while (!remaining.empty()) {
    std::string candidate = std::move(remaining.front());
    remaining.pop_front();
    if (handed_out.insert(candidate).second) return candidate;
  }
  return std::nullopt;
}

}  // namespace velmora::commands

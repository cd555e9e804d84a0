/*
 * Two small helpers over lists of strings: one filters ids, the other draws names not yet used
 * from a queue.
 */
#include "velmora/commands/list_helpers.hpp"

#include <algorithm>

namespace velmora::commands {

std::vector<std::string> retain_unknown_names(std::vector<std::string> ids, const std::vector<std::string>& deleted) {
  std::erase_if(ids, [&](const std::string& id) { return std::find(deleted.begin(), deleted.end(), id) != deleted.end(); });
  return ids;
}

std::optional<std::string> find_first_match(std::deque<std::string>& remaining, std::set<std::string>& handed_out) {
  while (!remaining.empty()) {
    std::string candidate = std::move(remaining.front());
    remaining.pop_front();
    // A name already in the set fails to insert and is dropped from the queue.
    if (handed_out.insert(candidate).second) return candidate;
  }
  return std::nullopt;
}

}  // namespace velmora::commands

#pragma once

// Small list steps the command layer shares. Each consumes its input, keeps
// its order, compares texts exactly and never fails.

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::commands {

// The ids of `ids` that are not among `deleted`, in their order.
std::vector<std::string> retain_unknown_names(std::vector<std::string> ids, const std::vector<std::string>& deleted);

// The next candidate not handed out yet, taken from the front of `remaining`;
// candidates already in `handed_out` are dropped on the way, and the one
// returned is added to it. Repeated calls yield every distinct candidate once,
// in order of first occurrence, then none.
std::optional<std::string> find_first_match(std::deque<std::string>& remaining, std::set<std::string>& handed_out);

}  // namespace velmora::commands

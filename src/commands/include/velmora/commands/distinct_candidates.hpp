#pragma once

// Hands out the candidates of a queue one at a time, each distinct text once.

#include <deque>
#include <optional>
#include <set>
#include <string>

namespace velmora::commands {

// The next candidate not handed out yet, taken from the front of `remaining`;
// candidates already in `handed_out` are dropped on the way, and the one
// returned is added to it. Repeated calls yield every distinct candidate once,
// in order of first occurrence, then none.
std::optional<std::string> find_first_match(std::deque<std::string>& remaining, std::set<std::string>& handed_out);

}  // namespace velmora::commands

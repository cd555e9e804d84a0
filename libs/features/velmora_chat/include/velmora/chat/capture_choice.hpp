#pragma once

// Which open capture an agent's capture query is about, and the errors of a
// capture query in the words the model reads.

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/chat/system_prompt.hpp"

namespace velmora::chat {

namespace capture_error {
struct NoSuchCapture {
  std::string id;
};
struct Ambiguous {
  std::string message;
};
struct NoCaptures {};
struct Filter {
  std::string message;
};
struct NotFound {
  std::string message;
};
struct Disabled {};
}  // namespace capture_error

using CaptureQueryError = std::variant<capture_error::NoSuchCapture, capture_error::Ambiguous, capture_error::NoCaptures,
                                       capture_error::Filter, capture_error::NotFound, capture_error::Disabled>;

std::string capture_query_error_text(const CaptureQueryError& error);

// The named capture (an empty name is a name), else the only open one.
std::expected<std::string, CaptureQueryError> resolve_capture_id(const std::optional<std::string>& requested,
                                                                 const std::vector<AgentCaptureEntry>& open);

}  // namespace velmora::chat

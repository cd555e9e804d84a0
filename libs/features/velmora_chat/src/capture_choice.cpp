/*
 * Picks the capture a query is about and words the errors of such queries. An id that is given
 * must be open; without one, the choice succeeds only when a single capture is open.
 */
#include "velmora/chat/capture_choice.hpp"

namespace velmora::chat {

std::string capture_query_error_text(const CaptureQueryError& error) {
  struct Text {
    std::string operator()(const capture_error::NoSuchCapture& e) const {
      return "no capture is open with id `" + e.id + "`";
    }
    std::string operator()(const capture_error::Ambiguous& e) const { return e.message; }
    std::string operator()(const capture_error::NoCaptures&) const { return "no captures are open"; }
    std::string operator()(const capture_error::Filter& e) const { return "filter error: " + e.message; }
    std::string operator()(const capture_error::NotFound& e) const { return e.message; }
    std::string operator()(const capture_error::Disabled&) const {
      return "the assistant's access to packet captures is disabled on this installation";
    }
  };
  return std::visit(Text{}, error);
}

std::expected<std::string, CaptureQueryError> resolve_capture_id(const std::optional<std::string>& requested,
                                                                 const std::vector<AgentCaptureEntry>& open) {
  if (requested) {
    for (const auto& entry : open) {
      if (entry.capture_id == *requested) return *requested;
    }
    // A wrong id does not fall back to the only open capture, so a query cannot silently read
    // another one.
    return std::unexpected(capture_error::NoSuchCapture{*requested});
  }
  if (open.size() == 1) return open.front().capture_id;
  if (open.empty()) return std::unexpected(capture_error::NoCaptures{});
  std::string labels;
  for (const auto& entry : open) {
    if (!labels.empty()) labels += ", ";
    labels += entry.capture_id + " (" + entry.name + ")";
  }
  // Lists the ids to choose from: captures c1 named "lan" and c2 named "wan" give "c1 (lan), c2
  // (wan)" at the end of the message.
  return std::unexpected(capture_error::Ambiguous{"several captures are open — name one with capture_id: " + labels});
}

}  // namespace velmora::chat

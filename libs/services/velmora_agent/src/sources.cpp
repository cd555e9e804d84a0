/*
 * Reshapes session and capture entries into summary rows, filtered pointers and display labels,
 * and provides a capture source whose query fails with a fixed message.
 */
#include "velmora/agent/sources.hpp"

namespace velmora::agent {

std::string_view session_kind_text(SessionKind kind) {
  switch (kind) {
    case SessionKind::ssh: return "ssh";
    case SessionKind::console: return "console";
    case SessionKind::api: return "api";
  }
  return "ssh";
}

std::expected<CaptureAnswer, std::string> NoCaptures::query(const std::optional<std::string>& /*capture_id*/,
                                                            const CaptureQueryWire& /*query*/) const {
  return std::unexpected(std::string("no packet capture is open"));
}

// Takes the entries by value so their strings can be moved into the rows. A listed_id, when set,
// stands in for session_id.
std::vector<OpenSessionSummary> open_session_rows(std::vector<OpenSessionEntry> entries) {
  std::vector<OpenSessionSummary> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    out.push_back({e.listed_id ? std::move(*e.listed_id) : std::move(e.session_id), std::move(e.device_id),
                   std::string(inventory::device_vendor_text(e.vendor)), std::string(session_kind_text(e.kind)),
                   std::move(e.opened_at)});
  }
  return out;
}

// The returned pointers borrow from entries, so they hold only while that vector is alive and not
// reallocated. Sessions without API endpoints are left out.
std::vector<const OpenSessionEntry*> collect_api_sessions(const std::vector<OpenSessionEntry>& entries) {
  std::vector<const OpenSessionEntry*> out;
  for (const auto& e : entries) {
    if (!e.api_endpoints.empty()) out.push_back(&e);
  }
  return out;
}

std::vector<std::string> collect_capture_labels(const std::vector<OpenCaptureEntry>& captures) {
  std::vector<std::string> out;
  out.reserve(captures.size());
  for (const auto& c : captures) out.push_back(c.capture_id + " (" + c.name + ")");
  return out;
}

}  // namespace velmora::agent

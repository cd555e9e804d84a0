/*
 * Turns session, capture and prompt lists into rows, labels, line views and JSON blocks. The
 * functions share no state and keep the order of their input. Some results point into the argument
 * instead of copying it, so the caller has to keep that argument alive; matching_line_positions
 * takes lines in the form split_lines returns.
 */
#include "velmora/agent/helpers.hpp"

namespace velmora::agent {

std::string_view session_kind_text(SessionKind kind) {
  switch (kind) {
    case SessionKind::ssh: return "ssh";
    case SessionKind::console: return "console";
    case SessionKind::api: return "api";
  }
  // Reached only by a value outside the enumerators.
  return "ssh";
}

std::expected<CaptureAnswer, std::string> NoCaptures::query(const std::optional<std::string>& /*capture_id*/,
                                                            const CaptureQueryWire& /*query*/) const {
  return std::unexpected(std::string("no packet capture is open"));
}

// Takes the list by value so that the strings can be moved into the rows.
std::vector<OpenSessionSummary> open_session_rows(std::vector<OpenSessionEntry> entries) {
  std::vector<OpenSessionSummary> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    // A listed id, when set, takes the place of the session id.
    out.push_back({e.listed_id ? std::move(*e.listed_id) : std::move(e.session_id), std::move(e.device_id),
                   std::string(inventory::device_vendor_text(e.vendor)), std::string(session_kind_text(e.kind)),
                   std::move(e.opened_at)});
  }
  return out;
}

// The pointers refer to elements of `entries` and dangle once that vector is changed or destroyed.
std::vector<const OpenSessionEntry*> collect_api_sessions(const std::vector<OpenSessionEntry>& entries) {
  std::vector<const OpenSessionEntry*> out;
  for (const auto& e : entries) {
    if (!e.api_endpoints.empty()) out.push_back(&e);
  }
  return out;
}

// "a\r\nb\n" gives "a" and "b": the second search starts at 3, and the next start, 5, equals the
// size and ends the loop.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t nl = text.find('\n', from);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t len = end - from;
    // The length check keeps an empty line from looking at the byte before its own start. A
    // carriage return at the end of a text without a final line feed is kept.
    if (nl != std::string_view::npos && len > 0 && text[end - 1] == '\r') --len;
    lines.push_back(text.substr(from, len));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return lines;
}

std::vector<std::size_t> matching_line_positions(const std::vector<std::string_view>& lines, std::string_view needle) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(needle) != std::string_view::npos) out.push_back(i);
  }
  return out;
}

std::vector<std::string> collect_capture_labels(const std::vector<OpenCaptureEntry>& captures) {
  std::vector<std::string> out;
  out.reserve(captures.size());
  for (const auto& c : captures) out.push_back(c.capture_id + " (" + c.name + ")");
  return out;
}

nlohmann::json collect_message_blocks(const std::vector<llm::SystemPart>& parts) {
  auto out = nlohmann::json::array();
  for (const auto& p : parts) {
    // A cache flag on an empty part is dropped along with it.
    if (p.text.empty()) continue;
    nlohmann::json block = {{"type", "text"}, {"text", p.text}};
    if (p.cache) block["cache_control"] = {{"type", "ephemeral"}};
    out.push_back(std::move(block));
  }
  return out;
}

}  // namespace velmora::agent

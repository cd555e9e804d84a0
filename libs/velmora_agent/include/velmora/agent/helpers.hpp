#pragma once

// Small list operations of the agent engine and the system prompt builder.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/agent/sources.hpp"
#include "velmora/agent/tool_call.hpp"
#include "velmora/llm/provider.hpp"

namespace velmora::agent {

// The rows of the list_open_sessions result, one per entry, same order.
std::vector<OpenSessionSummary> open_session_rows(std::vector<OpenSessionEntry> entries);

// The entries that have API endpoints.
std::vector<const OpenSessionEntry*> collect_api_sessions(const std::vector<OpenSessionEntry>& entries);

// The snapshot entries (anything with a `vendor` member) whose vendor is in
// `vendors`, in snapshot order.
template <class Entry>
std::vector<const Entry*> policies_of_session_vendors(const std::vector<Entry>& snapshot,
                                                      const std::vector<inventory::DeviceVendor>& vendors) {
  std::vector<const Entry*> out;
  for (const auto& e : snapshot) {
    for (const auto& v : vendors) {
      if (v == e.vendor) {
        out.push_back(&e);
        break;
      }
    }
  }
  return out;
}

// The vendors of `vendors` that no snapshot entry has, in the order given.
template <class Entry>
std::vector<inventory::DeviceVendor> vendors_without_policy(const std::vector<inventory::DeviceVendor>& vendors,
                                                            const std::vector<Entry>& snapshot) {
  std::vector<inventory::DeviceVendor> out;
  for (const auto& v : vendors) {
    bool found = false;
    for (const auto& e : snapshot) found = found || e.vendor == v;
    if (!found) out.push_back(v);
  }
  return out;
}

// Splits at each line feed; a carriage return before it is dropped; a final
// line feed opens no empty line; the empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Ascending positions of the lines that contain `needle` (every line for an
// empty needle).
std::vector<std::size_t> matching_line_positions(const std::vector<std::string_view>& lines, std::string_view needle);

// "<capture id> (<name>)" per entry.
std::vector<std::string> collect_capture_labels(const std::vector<OpenCaptureEntry>& captures);

// Text content blocks of a Messages-format request; empty parts give none,
// flagged parts carry "cache_control".
nlohmann::json collect_message_blocks(const std::vector<llm::SystemPart>& parts);

}  // namespace velmora::agent

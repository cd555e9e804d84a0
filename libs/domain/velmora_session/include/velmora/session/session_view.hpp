#pragma once

// The agent's view of open sessions of every kind: what a listing shows of
// one session and what a scrollback read returns.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/core/scrollback.hpp"
#include "velmora/inventory/device.hpp"

namespace velmora::session {

enum class SessionKind : std::uint8_t { ssh, console, api };

// One listed session; the fields only other kinds fill stay empty.
struct SessionSummary {
  std::optional<std::size_t> scrollback_bytes;  // absent when the scrollback was busy
  inventory::DeviceVendor vendor;
  std::string session_id;
  std::string device_id;
  std::string opened_at;  // RFC 3339, UTC
  std::vector<std::pair<std::string, std::string>> api_endpoints;
  std::optional<std::string> alias;
  std::optional<std::uint32_t> commands_this_chat;
  SessionKind kind = SessionKind::ssh;
};

struct ScrollbackRead {
  std::string text;  // invalid UTF-8 replaced by U+FFFD
  bool at_capacity = false;
  bool from_api_session = false;
};

// RFC 3339 in UTC ("...Z", a fraction only when not zero); nothing for a
// year outside 0 to 9999, which that form cannot write.
std::optional<std::string> format_open_time(std::chrono::system_clock::time_point time);
// The same, or the empty text where it cannot be written.
std::string rfc3339_or_empty(std::chrono::system_clock::time_point time);

// The whole scrollback as text; at capacity when either cap is reached.
ScrollbackRead read_scrollback(const core::Scrollback& scrollback);

// Sorted by session id, byte by byte.
void sort_by_session_id(std::vector<SessionSummary>& summaries);

}  // namespace velmora::session

#pragma once

// What the agent reads, through interfaces the host implements: the open
// sessions with their scrollback, and the open packet captures; and the rows
// and labels the agent builds from them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/agent/tool_call.hpp"
#include "velmora/inventory/device.hpp"

namespace velmora::agent {

enum class SessionKind : unsigned char { ssh, console, api };

// "ssh", "console" or "api".
std::string_view session_kind_text(SessionKind kind);

// One open session as the host hands it to the agent.
struct OpenSessionEntry {
  std::string session_id;
  std::string device_id;
  inventory::DeviceVendor vendor;
  SessionKind kind = SessionKind::ssh;
  std::string opened_at;  // already formatted (RFC 3339)
  std::vector<std::pair<std::string, std::string>> api_endpoints;
  // The session's label in the chat (s1, s2, …), shown in place of the id.
  std::optional<std::string> listed_id;
  // Bytes the scrollback holds; none when unknown (API sessions, a busy ring).
  std::optional<std::uint64_t> scrollback_bytes;
  // Commands the agent ran on the session in the listing chat.
  std::optional<std::uint32_t> commands_this_chat;
};

struct ScrollbackRead {
  std::string text;
  bool at_cap = false;    // the ring has reached its line or byte cap
  bool keep_hex = false;  // redact without the "hex-blob" rule (controller API history)
};

// The open sessions the agent may see. Both calls are short and blocking.
class ScrollbackSource {
 public:
  virtual ~ScrollbackSource() = default;
  // By session id or label; none when no such session is open.
  virtual std::optional<ScrollbackRead> read(std::string_view session_id_or_alias) const = 0;
  virtual std::vector<OpenSessionEntry> list() const = 0;
};

struct OpenCaptureEntry {
  std::string capture_id;
  std::string name;
};

struct CaptureAnswer {
  std::optional<std::uint64_t> total_matched;
  std::string text;
  bool truncated = false;
};

// The open packet captures the agent may query. Both calls are short and
// blocking; the source decides itself whether the agent may read captures.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  virtual std::vector<OpenCaptureEntry> list() const = 0;
  // The error is a text for the model.
  virtual std::expected<CaptureAnswer, std::string> query(const std::optional<std::string>& capture_id,
                                                          const CaptureQueryWire& query) const = 0;
};

// The capture source while no capture registry exists: nothing is open.
class NoCaptures final : public CaptureSource {
 public:
  std::vector<OpenCaptureEntry> list() const override { return {}; }
  std::expected<CaptureAnswer, std::string> query(const std::optional<std::string>& capture_id,
                                                  const CaptureQueryWire& query) const override;
};

// The rows of the list_open_sessions result, one per entry, same order.
std::vector<OpenSessionSummary> open_session_rows(std::vector<OpenSessionEntry> entries);

// The entries that have API endpoints.
std::vector<const OpenSessionEntry*> collect_api_sessions(const std::vector<OpenSessionEntry>& entries);

// "<capture id> (<name>)" per entry.
std::vector<std::string> collect_capture_labels(const std::vector<OpenCaptureEntry>& captures);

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

}  // namespace velmora::agent

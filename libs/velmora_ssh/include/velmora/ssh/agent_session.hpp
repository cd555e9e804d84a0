#pragma once

// The SSH sessions as the agent sees them: a listing and a scrollback read
// that never wait for the session registry, so that connecting and closing
// sessions always win over the agent's reads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/inventory/device.hpp"
#include "velmora/runtime/async_rwlock.hpp"
#include "velmora/ssh/session.hpp"

namespace velmora::ssh {

struct SshSessionEntry {
  std::string device_id;
  std::shared_ptr<SshSession> session;
};

// Session id (exact text) to entry; connecting and closing take the write
// lock.
struct SshSessionRegistry {
  runtime::AsyncRwLock lock;
  std::map<std::string, SshSessionEntry> sessions;
};

enum class SessionKind : std::uint8_t { ssh, console, api };

// One listed session; the fields only other kinds fill stay empty here.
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

// Never waits and never fails.
SessionSummary summarize_ssh_session(const std::string& session_id, const SshSessionEntry& entry);

// Sorted by session id, byte by byte; empty while a writer holds or waits
// for the registry.
std::vector<SessionSummary> list_ssh_sessions(SshSessionRegistry& registry);

// Nothing when the id is unknown or the registry is busy.
std::optional<ScrollbackRead> read_ssh_scrollback(SshSessionRegistry& registry, const std::string& session_id);

}  // namespace velmora::ssh

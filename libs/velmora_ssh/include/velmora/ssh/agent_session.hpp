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
#include "velmora/session/session_view.hpp"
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

using session::ScrollbackRead;
using session::SessionKind;
using session::SessionSummary;

// Never waits and never fails.
SessionSummary summarize_ssh_session(const std::string& session_id, const SshSessionEntry& entry);

// Sorted by session id, byte by byte; empty while a writer holds or waits
// for the registry.
std::vector<SessionSummary> list_ssh_sessions(SshSessionRegistry& registry);

// Nothing when the id is unknown or the registry is busy.
std::optional<ScrollbackRead> read_ssh_scrollback(SshSessionRegistry& registry, const std::string& session_id);

}  // namespace velmora::ssh

#pragma once

// The SSH session registry: session id (exact text) to the open session, its
// output forwarder and the connection it runs on. Every insertion, lookup,
// listing and removal takes the mutex whole and holds it for that one map
// operation; the agent's views only try it.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/runtime/async_mutex.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/session_view.hpp"
#include "velmora/ssh/session.hpp"

namespace velmora::ssh {

struct SshSessionEntry {
  std::string device_id;
  std::shared_ptr<SshSession> session;
  runtime::TaskHandle<void> forwarder;
  // Holding it keeps the connection alive while the session is registered.
  std::shared_ptr<SshConnection> connection;
};

struct SshSessionRegistry {
  runtime::AsyncMutex mutex;
  std::unordered_map<std::string, SshSessionEntry> sessions;
};

using session::ScrollbackRead;
using session::SessionKind;
using session::SessionSummary;

// One listing row; never waits (an absent byte count when the scrollback is busy).
SessionSummary summarize_ssh_session(const std::string& session_id, const SshSessionEntry& entry);

// One row per session that has not ended, in map order; the caller holds the
// registry's mutex.
std::vector<SessionSummary> collect_ssh_listing(const SshSessionRegistry& registry);

// Sorted by session id, byte by byte; empty while the registry is busy.
std::vector<SessionSummary> list_ssh_sessions(SshSessionRegistry& registry);

// Nothing when the id is unknown or the registry is busy.
std::optional<ScrollbackRead> read_ssh_scrollback(SshSessionRegistry& registry, const std::string& session_id);

}  // namespace velmora::ssh

/*
 * Lists the open SSH sessions of a registry and reads one session's scrollback by its id. Both
 * entry points only try the registry's lock and give an empty result when another holder has it,
 * so neither waits.
 */
#include "velmora/ssh/agent_session.hpp"

#include "velmora/core/rfc3339.hpp"

namespace velmora::ssh {

SessionSummary summarize_ssh_session(const std::string& session_id, const SshSessionEntry& entry) {
  SessionSummary summary;
  summary.scrollback_bytes = entry.session->scrollback()->try_len();
  summary.vendor = entry.session->vendor();
  summary.session_id = session_id;
  summary.device_id = entry.device_id;
  summary.opened_at = session::rfc3339_or_empty(entry.session->opened_at());
  summary.kind = SessionKind::ssh;
  return summary;
}

std::vector<SessionSummary> collect_ssh_listing(const SshSessionRegistry& registry) {
  std::vector<SessionSummary> out;
  out.reserve(registry.sessions.size());
  for (const auto& [id, entry] : registry.sessions) {
    if (!entry.session->closed()) out.push_back(summarize_ssh_session(id, entry));
  }
  return out;
}

std::vector<SessionSummary> list_ssh_sessions(SshSessionRegistry& registry) {
  const auto guard = registry.mutex.try_lock();
  // An empty list can mean no open session or a registry in use; the caller cannot tell the two
  // apart.
  if (!guard) return {};
  auto out = collect_ssh_listing(registry);
  session::sort_by_session_id(out);
  return out;
}

std::optional<ScrollbackRead> read_ssh_scrollback(SshSessionRegistry& registry, const std::string& session_id) {
  const auto guard = registry.mutex.try_lock();
  if (!guard) return std::nullopt;
  const auto found = registry.sessions.find(session_id);
  if (found == registry.sessions.end()) return std::nullopt;
  // Closed sessions are not filtered out here, so output stays readable by id after the listing
  // has dropped its session.
  return session::read_scrollback(*found->second.session->scrollback());
}

}  // namespace velmora::ssh

/*
 * Keeps terminals by session id, with one mutex guarding the map. The awaitable methods wait for
 * that lock, while the try_ methods give up at once when it is taken, so an empty answer from them
 * can also mean a busy registry. Lookups hand out the fields of an entry rather than the entry
 * itself, and listings pass through summarize and sort_by_session_id. take and try_take_all remove
 * entries and give them to the caller.
 */
#include "velmora/session/terminal_registry.hpp"

#include <algorithm>

namespace velmora::session {
namespace {

namespace asio = boost::asio;

FoundTerminal found_from(const TerminalEntry& entry) {
  return FoundTerminal{entry.session, entry.kind, entry.device_id, entry.vendor, entry.display_name, entry.page_marks};
}

// Local shells never reach the agent's views, which have no kind for them.
SessionKind view_kind(TerminalKind kind) {
  // Any kind but console comes out as ssh, so a local shell has to be filtered out by the caller's
  // kinds.
  return kind == TerminalKind::console ? SessionKind::console : SessionKind::ssh;
}

SessionSummary summarize(const std::string& session_id, const TerminalEntry& entry) {
  SessionSummary summary;
  summary.scrollback_bytes = entry.session->scrollback()->try_len();
  summary.vendor = entry.vendor;
  summary.session_id = session_id;
  summary.device_id = entry.display_name;
  summary.opened_at = rfc3339_or_empty(entry.opened_at);
  summary.kind = view_kind(entry.kind);
  return summary;
}

}  // namespace

asio::awaitable<void> TerminalRegistry::add(std::string session_id, TerminalEntry entry) {
  auto guard = co_await mutex_.lock();
  // An entry already stored under this id is overwritten.
  sessions_.insert_or_assign(std::move(session_id), std::move(entry));
}

asio::awaitable<std::optional<FoundTerminal>> TerminalRegistry::find(const std::string& session_id) {
  auto guard = co_await mutex_.lock();
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) co_return std::nullopt;
  co_return found_from(it->second);
}

asio::awaitable<std::optional<TerminalEntry>> TerminalRegistry::take(const std::string& session_id,
                                                                     std::optional<TerminalKind> kind) {
  auto guard = co_await mutex_.lock();
  const auto it = sessions_.find(session_id);
  // Without a kind the id alone decides; with one, a mismatch leaves the entry where it is.
  if (it == sessions_.end() || (kind && it->second.kind != *kind)) co_return std::nullopt;
  // Moved out first, since erase destroys the stored entry.
  std::optional<TerminalEntry> entry(std::move(it->second));
  sessions_.erase(it);
  co_return entry;
}

asio::awaitable<std::shared_ptr<TerminalSession>> TerminalRegistry::replace(
    const std::string& session_id, std::shared_ptr<TerminalSession> fresh, runtime::TaskHandle<void> forwarder,
    std::optional<std::chrono::system_clock::time_point> opened_at) {
  auto guard = co_await mutex_.lock();
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) {
    // No entry can own the new forwarder, so it is stopped here rather than left running.
    if (forwarder.valid()) forwarder.abort();
    co_return nullptr;
  }
  auto& entry = it->second;
  // The old forwarder is stopped before its handle is overwritten, while the handle can still
  // reach it.
  if (entry.forwarder.valid()) entry.forwarder.abort();
  entry.forwarder = std::move(forwarder);
  if (opened_at) entry.opened_at = *opened_at;
  // The old session goes back to the caller, so its last reference is not dropped here under the
  // lock.
  co_return std::exchange(entry.session, std::move(fresh));
}

asio::awaitable<void> TerminalRegistry::visit(
    TerminalKind kind, const std::function<void(const std::string&, const TerminalEntry&)>& visit) {
  auto guard = co_await mutex_.lock();
  for (const auto& [id, entry] : sessions_) {
    // The callback runs with the lock held and gets references into the map, so it should be brief
    // and keep neither of them.
    if (entry.kind == kind) visit(id, entry);
  }
}

std::vector<SessionSummary> TerminalRegistry::try_list(TerminalKinds kinds) const {
  std::vector<SessionSummary> out;
  const auto guard = mutex_.try_lock();
  if (!guard) return out;
  out.reserve(sessions_.size());
  for (const auto& [id, entry] : sessions_) {
    // A closed session can still have an entry until someone takes it; the list leaves it out.
    if (!kinds.contains(entry.kind) || entry.session->status().state == SessionState::closed) continue;
    out.push_back(summarize(id, entry));
  }
  sort_by_session_id(out);
  return out;
}

std::optional<bool> TerminalRegistry::try_any_open(TerminalKinds kinds) const {
  const auto guard = mutex_.try_lock();
  // nullopt says the lock was busy, which a caller can tell apart from false.
  if (!guard) return std::nullopt;
  return std::ranges::any_of(sessions_, [&](const auto& item) {
    return kinds.contains(item.second.kind) && item.second.session->status().state != SessionState::closed;
  });
}

std::optional<ScrollbackRead> TerminalRegistry::try_read(const std::string& session_id, TerminalKinds kinds) const {
  const auto guard = mutex_.try_lock();
  if (!guard) return std::nullopt;
  const auto it = sessions_.find(session_id);
  // An id whose kind is not in kinds reads just like an unknown one.
  if (it == sessions_.end() || !kinds.contains(it->second.kind)) return std::nullopt;
  return read_scrollback(*it->second.session->scrollback());
}

std::optional<FoundTerminal> TerminalRegistry::try_find(const std::string& session_id) const {
  const auto guard = mutex_.try_lock();
  if (!guard) return std::nullopt;
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  return found_from(it->second);
}

std::vector<std::pair<std::string, TerminalEntry>> TerminalRegistry::try_take_all() {
  std::vector<std::pair<std::string, TerminalEntry>> out;
  const auto guard = mutex_.try_lock();
  if (!guard) return out;
  out.reserve(sessions_.size());
  // The ids are copied because map keys are const; the entries are moved, and clear then removes
  // the emptied ones.
  for (auto& [id, entry] : sessions_) out.emplace_back(id, std::move(entry));
  sessions_.clear();
  return out;
}

}  // namespace velmora::session

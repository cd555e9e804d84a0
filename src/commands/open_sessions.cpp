/*
 * Gathers open SSH, console and API sessions into one view for listing and reading, and finds the
 * consoles to reopen after a re-plug. The two collect functions for consoles take no lock, so
 * their caller must hold the map's mutex. OpenSessionsSource only tries the console and SSH
 * listing locks, and a busy map adds nothing to the answer.
 */
#include "velmora/commands/open_sessions.hpp"

#include <algorithm>
#include <utility>

#include "velmora/console/session.hpp"

namespace velmora::commands {

std::vector<session::SessionSummary> collect_console_listing(const TerminalMap& consoles) {
  std::vector<session::SessionSummary> out;
  out.reserve(consoles.sessions.size());
  for (const auto& [id, entry] : consoles.sessions) {
    // A closed session can still be in the map; it is left out here.
    if (entry.session->status().state == session::SessionState::closed) continue;
    session::SessionSummary summary;
    summary.scrollback_bytes = entry.session->scrollback()->try_len();
    summary.vendor = entry.vendor;
    summary.session_id = id;
    summary.device_id = entry.label;
    summary.opened_at = session::rfc3339_or_empty(entry.opened_at);
    summary.kind = session::SessionKind::console;
    out.push_back(std::move(summary));
  }
  return out;
}

std::vector<ConsoleReopen> collect_console_reconnects(const TerminalMap& consoles, std::string_view port_path) {
  std::vector<ConsoleReopen> out;
  for (const auto& [id, entry] : consoles.sessions) {
    const auto port = std::dynamic_pointer_cast<console::ConsoleSession>(entry.session);
    // A console that is still being read is left alone, and several ids on the same port can all
    // be returned.
    if (port && port->port_path() == port_path && port->reader_ended()) {
      out.push_back({id, entry.vendor, port->params()});
    }
  }
  return out;
}

OpenSessionsSource::OpenSessionsSource(std::shared_ptr<SshContext> ssh, std::shared_ptr<ConsoleState> consoles,
                                       std::shared_ptr<ApiSessionSource> api)
    : ssh_(std::move(ssh)), consoles_(std::move(consoles)), api_(std::move(api)) {}

// Asks SSH first, then the consoles, then the API source if there is one. A busy console map is
// passed over, so nullopt does not prove that the id is unknown.
std::optional<session::ScrollbackRead> OpenSessionsSource::read(const std::string& session_id) {
  if (auto found = ssh::read_ssh_scrollback(ssh_->registry, session_id)) return found;
  if (auto guard = consoles_->consoles.mutex.try_lock()) {
    const auto it = consoles_->consoles.sessions.find(session_id);
    if (it != consoles_->consoles.sessions.end()) return session::read_scrollback(*it->second.session->scrollback());
  }
  if (api_) return api_->read(session_id);
  return std::nullopt;
}

std::vector<session::SessionSummary> OpenSessionsSource::list() {
  std::vector<session::SessionSummary> out;
  if (auto guard = ssh_->registry.mutex.try_lock()) out = ssh::collect_ssh_listing(ssh_->registry);
  session::sort_by_session_id(out);
  std::vector<session::SessionSummary> consoles;
  if (auto guard = consoles_->consoles.mutex.try_lock()) consoles = collect_console_listing(consoles_->consoles);
  session::sort_by_session_id(consoles);
  std::vector<session::SessionSummary> api;
  if (api_) api = api_->collect_api_listing();
  session::sort_by_session_id(api);
  out.insert(out.end(), std::make_move_iterator(consoles.begin()), std::make_move_iterator(consoles.end()));
  out.insert(out.end(), std::make_move_iterator(api.begin()), std::make_move_iterator(api.end()));
  // Each part is sorted on its own, but joined end to end they need not be in order, so the whole
  // list is sorted again.
  session::sort_by_session_id(out);
  return out;
}

}  // namespace velmora::commands

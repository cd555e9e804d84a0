/*
 * Gives two views of the open sessions: the console sessions on one port whose reader has ended,
 * with the data to open them again, and a read and list source that joins terminal sessions with
 * API sessions. The API source may be null, and then only terminals are seen.
 */
#include "velmora/commands/kernel/open_sessions.hpp"

#include <iterator>
#include <utility>

#include "velmora/console/session.hpp"

namespace velmora::commands {

boost::asio::awaitable<std::vector<ConsoleReopen>> collect_console_reconnects(session::TerminalRegistry& registry,
                                                                              std::string_view port_path) {
  std::vector<ConsoleReopen> out;
  // The callback borrows `out` and `port_path` by reference, which holds because the visit is
  // awaited here. The text behind `port_path` must stay alive until the coroutine ends.
  co_await registry.visit(session::TerminalKind::console,
                          [&](const std::string& id, const session::TerminalEntry& entry) {
                            // The stored kind says what the session is.
                            const auto& port = static_cast<const console::ConsoleSession&>(*entry.session);
                            if (port.port_path() == port_path && port.reader_ended()) {
                              out.push_back({id, entry.vendor, port.params()});
                            }
                          });
  co_return out;
}

OpenSessionsSource::OpenSessionsSource(std::shared_ptr<session::TerminalRegistry> terminals,
                                       std::shared_ptr<ApiSessionSource> api)
    : terminals_(std::move(terminals)), api_(std::move(api)) {}

std::optional<session::ScrollbackRead> OpenSessionsSource::read(const std::string& session_id) {
  // Terminals are asked first; the API source sees only ids for which the registry gave nothing.
  if (auto found = terminals_->try_read(session_id, k_agent_session_kinds)) return found;
  if (api_) return api_->read(session_id);
  return std::nullopt;
}

std::vector<session::SessionSummary> OpenSessionsSource::list() {
  auto out = terminals_->try_list(k_agent_session_kinds);
  if (!api_) return out;
  auto api = api_->collect_api_listing();
  out.insert(out.end(), std::make_move_iterator(api.begin()), std::make_move_iterator(api.end()));
  // API entries were appended behind the terminals, so the joined list has to be sorted as a
  // whole.
  session::sort_by_session_id(out);
  return out;
}

}  // namespace velmora::commands

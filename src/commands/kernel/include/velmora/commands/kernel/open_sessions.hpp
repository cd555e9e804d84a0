#pragma once

// The agent's view of the open sessions: SSH sessions, serial console
// sessions and REST API sessions, listed together and read one at a time.
// Local shells are never part of it. The terminal registry is only tried,
// never waited for: a busy registry contributes nothing to that one call.
//
//   OpenSessionsSource source(terminals.registry, api);
//   for (const auto& s : source.list()) ...             // sorted by session id
//   if (auto read = source.read(id)) use(read->text);

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/console/records.hpp"
#include "velmora/session/session_view.hpp"
#include "velmora/session/terminal_registry.hpp"

namespace velmora::commands {

// Reads one session's scrollback and lists the open sessions.
class ScrollbackSource {
 public:
  virtual ~ScrollbackSource() = default;
  virtual std::optional<session::ScrollbackRead> read(const std::string& session_id) = 0;
  virtual std::vector<session::SessionSummary> list() = 0;
};

// The registered REST API sessions as the agent's view needs them; an
// implementation waits for its registry's lock and gives nothing when that
// lock is unusable. Reads set `from_api_session`.
class ApiSessionSource {
 public:
  virtual ~ApiSessionSource() = default;
  virtual std::vector<session::SessionSummary> collect_api_listing() = 0;
  virtual std::optional<session::ScrollbackRead> read(const std::string& session_id) = 0;
};

// A console session to open again when its port is plugged back in: its id,
// its vendor hint and the settings it was first opened with (port path and
// line settings).
struct ConsoleReopen {
  std::string session_id;
  inventory::DeviceVendor vendor;
  console::ConnectParams params;
};

// Every console session on `port_path` (compared byte for byte) whose reader
// has ended, in the registry's order; sessions still open on that port are
// left alone.
boost::asio::awaitable<std::vector<ConsoleReopen>> collect_console_reconnects(session::TerminalRegistry& registry,
                                                                              std::string_view port_path);

// The session kinds the agent may list, read and send commands to.
inline constexpr session::TerminalKinds k_agent_session_kinds{session::TerminalKind::ssh,
                                                              session::TerminalKind::console};

class OpenSessionsSource final : public ScrollbackSource {
 public:
  // `api` may be empty when no API session can exist.
  OpenSessionsSource(std::shared_ptr<session::TerminalRegistry> terminals, std::shared_ptr<ApiSessionSource> api);

  // Terminal sessions first, then API sessions.
  std::optional<session::ScrollbackRead> read(const std::string& session_id) override;
  // Sorted by session id byte by byte; an API session after a terminal
  // session of the same id.
  std::vector<session::SessionSummary> list() override;

 private:
  std::shared_ptr<session::TerminalRegistry> terminals_;
  std::shared_ptr<ApiSessionSource> api_;
};

}  // namespace velmora::commands

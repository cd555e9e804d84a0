#pragma once

// The agent's view of the open sessions: SSH sessions, serial console
// sessions and REST API sessions, listed together and read one at a time.
// Local shells are never part of it. The SSH registry and the console map
// are only tried, never waited for: a busy map contributes nothing to that
// one call.
//
//   OpenSessionsSource source(state.ssh, consoles, api);
//   for (const auto& s : source.list()) ...             // sorted by session id
//   if (auto read = source.read(id)) use(read->text);

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/commands/terminal_states.hpp"
#include "velmora/console/records.hpp"
#include "velmora/session/session_view.hpp"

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

// One row per console session in map order (the caller holds the map's
// mutex): the label as device id, the vendor hint, the size when the
// scrollback's lock is free at once.
std::vector<session::SessionSummary> collect_console_listing(const TerminalMap& consoles);

// A console session to open again when its port is plugged back in: its id,
// its vendor hint and the settings it was first opened with (port path and
// line settings).
struct ConsoleReopen {
  std::string session_id;
  inventory::DeviceVendor vendor;
  console::ConnectParams params;
};

// Every console session on `port_path` (compared byte for byte) whose reader
// has ended, in map order; sessions still open on that port are left alone.
// The caller holds the map's mutex.
std::vector<ConsoleReopen> collect_console_reconnects(const TerminalMap& consoles, std::string_view port_path);

class OpenSessionsSource final : public ScrollbackSource {
 public:
  // `api` may be empty when no API session can exist.
  OpenSessionsSource(std::shared_ptr<SshContext> ssh, std::shared_ptr<ConsoleState> consoles,
                     std::shared_ptr<ApiSessionSource> api);

  // SSH first, then consoles, then API sessions.
  std::optional<session::ScrollbackRead> read(const std::string& session_id) override;
  // Sorted by session id byte by byte; equal ids keep SSH, console, API.
  std::vector<session::SessionSummary> list() override;

 private:
  std::shared_ptr<SshContext> ssh_;
  std::shared_ptr<ConsoleState> consoles_;
  std::shared_ptr<ApiSessionSource> api_;
};

}  // namespace velmora::commands

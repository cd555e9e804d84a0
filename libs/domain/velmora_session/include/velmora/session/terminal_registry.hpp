#pragma once

// The open terminal sessions of every kind (SSH, serial console, local
// shell), keyed by session id (exact text). One mutex guards the map and is
// held for one map operation, never while a session writes, resizes or
// closes. The commands wait for it; the agent's views only try it, so a busy
// registry shows them nothing for that one call.
//
//   co_await registry.add(id, std::move(entry));          // forwarder started by the caller
//   auto found = co_await registry.find(id);              // session, kind, name, vendor
//   auto entry = co_await registry.take(id);              // the caller ends it
//   auto rows = registry.try_list({TerminalKind::ssh, TerminalKind::console});

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velmora/inventory/device.hpp"
#include "velmora/runtime/async_mutex.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/page_marks.hpp"
#include "velmora/session/session_view.hpp"
#include "velmora/session/terminal_session.hpp"

namespace velmora::session {

enum class TerminalKind : std::uint8_t { ssh, console, local };

// A set of session kinds: TerminalKinds{TerminalKind::ssh, TerminalKind::console}.
class TerminalKinds {
 public:
  constexpr TerminalKinds(std::initializer_list<TerminalKind> kinds) {
    for (const auto kind : kinds) bits_ = static_cast<std::uint8_t>(bits_ | bit(kind));
  }
  constexpr bool contains(TerminalKind kind) const { return (bits_ & bit(kind)) != 0; }

 private:
  static constexpr std::uint8_t bit(TerminalKind kind) {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(kind));
  }
  std::uint8_t bits_ = 0;
};

struct TerminalEntry {
  std::shared_ptr<TerminalSession> session;
  TerminalKind kind = TerminalKind::ssh;
  // The inventory device of an SSH session; empty for the other kinds.
  std::string device_id;
  inventory::DeviceVendor vendor;
  // The one name every view shows: the device id of an SSH session, the
  // cable's label, the shell's label.
  std::string display_name;
  std::chrono::system_clock::time_point opened_at;
  runtime::TaskHandle<void> forwarder;
  // What the pages report drawn of its output; kept when the session is replaced.
  std::shared_ptr<PageMarks> page_marks;
  // Whatever keeps the session's connection alive while it is registered
  // (an SSH session's connection); empty for kinds that need none.
  std::shared_ptr<void> keep_alive;
};

// What a lookup hands out: the session shared, the rest copied.
struct FoundTerminal {
  std::shared_ptr<TerminalSession> session;
  TerminalKind kind = TerminalKind::ssh;
  std::string device_id;
  inventory::DeviceVendor vendor;
  std::string display_name;
  std::shared_ptr<PageMarks> page_marks;
};

class TerminalRegistry {
 public:
  boost::asio::awaitable<void> add(std::string session_id, TerminalEntry entry);
  boost::asio::awaitable<std::optional<FoundTerminal>> find(const std::string& session_id);
  // Removes the entry (only one of `kind`, when given) and hands it over;
  // the caller stops its forwarder and closes the session.
  boost::asio::awaitable<std::optional<TerminalEntry>> take(const std::string& session_id,
                                                            std::optional<TerminalKind> kind = std::nullopt);
  // Puts a freshly opened session and its forwarder in place of a registered
  // one (the old forwarder is stopped) and returns the session replaced.
  // Null when the id is no longer registered: `forwarder` is then stopped
  // and the caller closes `fresh`.
  boost::asio::awaitable<std::shared_ptr<TerminalSession>> replace(
      const std::string& session_id, std::shared_ptr<TerminalSession> fresh, runtime::TaskHandle<void> forwarder,
      std::optional<std::chrono::system_clock::time_point> opened_at);
  // Calls `visit` for every entry of `kind`, in map order, under the lock.
  boost::asio::awaitable<void> visit(TerminalKind kind,
                                     const std::function<void(const std::string&, const TerminalEntry&)>& visit);

  // The agent's view. Sessions of `kinds` that have not ended, sorted by
  // session id byte by byte; empty while the registry is busy. A row's
  // device id is the session's display name.
  std::vector<SessionSummary> try_list(TerminalKinds kinds) const;
  // Nothing when the id is unknown, not of `kinds`, or the registry is busy.
  std::optional<ScrollbackRead> try_read(const std::string& session_id, TerminalKinds kinds) const;

  // Whether a session of `kinds` has not ended, without waiting: nothing
  // while the registry is busy (the quit check, which must not block).
  std::optional<bool> try_any_open(TerminalKinds kinds) const;

  // Without waiting: nothing while the registry is busy (tests, shutdown).
  std::optional<FoundTerminal> try_find(const std::string& session_id) const;
  // Empties the registry, entries in map order; nothing while it is busy.
  std::vector<std::pair<std::string, TerminalEntry>> try_take_all();

 private:
  mutable runtime::AsyncMutex mutex_;
  std::unordered_map<std::string, TerminalEntry> sessions_;
};

}  // namespace velmora::session

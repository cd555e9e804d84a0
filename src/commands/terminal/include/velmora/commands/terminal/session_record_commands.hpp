#pragma once

// What is kept of a terminal session of any kind: session logs
// (start_session_log, stop_session_log, list_session_logs, and the event
// "session-log:changed" when a log ends by itself) and session exports
// (export_session). Both are redacted before anything reaches the disk.
//
//   app.states().manage(std::make_shared<SessionLogState>());
//   register_session_record_commands(registry, runtime.blocking_pool());

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/records/session_export.hpp"
#include "velmora/runtime/async_mutex.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands {

// The active session logs, by session id; shared with their writer tasks.
struct SessionLogState {
  static constexpr std::string_view state_name = "SessionLogState";

  struct Active {
    // Tells this log from a later one of the same session.
    std::uint64_t token = 0;
    std::filesystem::path path;  // as the caller gave it
    runtime::TaskHandle<void> writer;
  };
  struct Logs {
    runtime::AsyncMutex mutex;
    std::map<std::string, Active> active;
    std::uint64_t next_token = 0;
  };
  std::shared_ptr<Logs> logs = std::make_shared<Logs>();
};

// Export encryption runs on `pool`: its key derivation takes about a second.
void register_session_record_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool);

// One row per active session log: its session id and its file, map order.
// The caller holds the table's lock.
std::vector<session::SessionLogInfo> collect_session_logs(const std::map<std::string, SessionLogState::Active>& active);

}  // namespace velmora::commands

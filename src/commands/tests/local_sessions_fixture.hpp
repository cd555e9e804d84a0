#pragma once

// Ends the local shells and console sessions a test opened: forwarders
// first, then each session (bounded by 2 s), and takes them out of the
// registry. Last the port watcher stops, which ends the tasks that follow
// its events, so the harness is not left waiting on them.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/terminal_states.hpp"
#include "velmora/console/session.hpp"
#include "velmora/localpty/session.hpp"
#include "velmora/runtime/runtime.hpp"

namespace velmora::commands::testing {

// The ids of the registered sessions of `kinds`.
inline std::vector<std::string> registered_ids(session::TerminalRegistry& registry,
                                               std::initializer_list<session::TerminalKind> kinds) {
  std::vector<std::string> ids;
  for (const auto kind : kinds) {
    runtime::block_on(registry.visit(kind,
                                     [&](const std::string& id, const session::TerminalEntry&) { ids.push_back(id); }));
  }
  return ids;
}

inline void close_local_sessions(TerminalsState& terminals, ConsoleState& consoles) {
  using namespace std::chrono_literals;
  using Kind = session::TerminalKind;
  auto& registry = *terminals.registry;
  for (const auto& id : registered_ids(registry, {Kind::console, Kind::local})) {
    auto entry = runtime::block_on(registry.take(id));
    if (!entry) continue;
    if (entry->forwarder.valid()) entry->forwarder.abort();
    // The stored kind says what the session is.
    if (entry->kind == Kind::local) std::static_pointer_cast<localpty::LocalPtySession>(entry->session)->close(2s);
    if (entry->kind == Kind::console) std::static_pointer_cast<console::ConsoleSession>(entry->session)->close(2s);
  }
  consoles.hotplug.reset();
}

// Stops the forwarders of the SSH sessions, which the tests run on another
// runtime than the harness, and waits for them: one still running would
// emit into the application the fixture destroys next.
inline void end_forwarders(session::TerminalRegistry& registry) {
  using namespace std::chrono_literals;
  runtime::block_on(registry.visit(session::TerminalKind::ssh,
                                   [](const std::string& id, const session::TerminalEntry& entry) {
                                     if (!entry.forwarder.valid()) return;
                                     entry.forwarder.abort();
                                     EXPECT_TRUE(entry.forwarder.wait_for(10s)) << "the forwarder of " << id;
                                   }));
}

}  // namespace velmora::commands::testing

#pragma once

// Ends the local shells and console sessions a test opened: forwarders
// first, then each session (bounded by 2 s), then the maps are emptied.
// Last the port watcher stops, which ends the tasks that follow its events,
// so the harness is not left waiting on them.

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "velmora/commands/terminal_states.hpp"
#include "velmora/console/session.hpp"
#include "velmora/localpty/session.hpp"

namespace velmora::commands::testing {

inline void close_local_sessions(ConsoleState& consoles, LocalShellState& locals) {
  using namespace std::chrono_literals;
  for (auto* map : {&consoles.consoles, &locals.shells}) {
    for (auto& [id, entry] : map->sessions) {
      entry.forwarder.abort();
      if (auto shell = std::dynamic_pointer_cast<localpty::LocalPtySession>(entry.session)) shell->close(2s);
      if (auto port = std::dynamic_pointer_cast<console::ConsoleSession>(entry.session)) port->close(2s);
    }
    map->sessions.clear();
  }
  consoles.hotplug.reset();
}

// Stops the forwarders of sessions that run on another runtime than the
// harness and waits for them: one still running would emit into the
// application the fixture destroys next.
template <class Sessions>
void end_forwarders(Sessions& sessions) {
  using namespace std::chrono_literals;
  for (auto& [id, entry] : sessions) entry.forwarder.abort();
  for (auto& [id, entry] : sessions) EXPECT_TRUE(entry.forwarder.wait_for(10s)) << "the forwarder of " << id;
}

}  // namespace velmora::commands::testing

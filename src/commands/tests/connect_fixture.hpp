#pragma once

// The managed states and commands that connect_device and the terminal
// commands need, built in a test harness the way set-up builds them: the
// inventory loaded from its file, the pinned host keys from
// known_hosts.toml beside it (the connect road's state), a credential
// registry for test keys and an empty registry of open sessions
// (h.states().get<TerminalsState>()).
//
//   bridge::testing::Harness h;
//   auto state = install_connect_states(h, dir / "inventory.toml");
//   auto reply = h.call("connect_device", {{"deviceId", "router"}});

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "sshd_fixture.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/connect_device.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/commands/terminal/terminal_states.hpp"
#include "velmora/connect/answers.hpp"
#include "velmora/connect/connect_state.hpp"
#include "velmora/ssh/host_key.hpp"

namespace velmora::commands::testing {

inline std::shared_ptr<connect::ConnectState> install_connect_states(bridge::testing::Harness& h,
                                                                     const std::filesystem::path& inventory_path) {
  auto known_hosts = ssh::KnownHostsStore::load(inventory_path.parent_path() / "known_hosts.toml");
  EXPECT_TRUE(known_hosts.has_value());
  std::shared_ptr<connect::ConnectState> state;
  if (known_hosts) {
    state = std::make_shared<connect::ConnectState>(*known_hosts);
    h.states().manage(state);
  }
  h.states().manage(std::make_shared<SecretsState>(ssh::testing::test_registry()));
  h.states().manage(std::make_shared<TerminalsState>());
  h.states().manage(std::make_shared<InventoryStore>(inventory_path, reload_inventory(inventory_path)));
  h.states().manage(std::make_shared<ConsoleState>());
  connect::register_connect_answers(h.registry());
  register_terminal_commands(h.registry());
  register_connect_commands(h.registry());
  return state;
}

}  // namespace velmora::commands::testing

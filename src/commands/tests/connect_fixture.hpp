#pragma once

// The managed states and commands that connect_device and the terminal
// commands need, built in a test harness the way set-up builds them: the
// inventory loaded from its file, the pinned host keys from
// known_hosts.toml beside it, a credential registry for test keys and an
// empty registry of open sessions (h.states().get<TerminalsState>()).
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
#include "velmora/commands/kernel/kernel_state.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/commands/kernel/ssh_connect.hpp"
#include "velmora/commands/kernel/ssh_prompts.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/connect_device.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/commands/terminal/terminal_states.hpp"
#include "velmora/ssh/host_key.hpp"

namespace velmora::commands::testing {

inline std::shared_ptr<KernelState> install_connect_states(bridge::testing::Harness& h,
                                                           const std::filesystem::path& inventory_path) {
  auto state = std::make_shared<KernelState>();
  auto known_hosts = ssh::KnownHostsStore::load(inventory_path.parent_path() / "known_hosts.toml");
  EXPECT_TRUE(known_hosts.has_value());
  if (known_hosts) state->ssh->known_hosts = *known_hosts;
  h.states().manage(state);
  h.states().manage(std::make_shared<SecretsState>(ssh::testing::test_registry()));
  h.states().manage(std::make_shared<TerminalsState>());
  h.states().manage(std::make_shared<InventoryStore>(inventory_path, reload_inventory(inventory_path)));
  h.states().manage(std::make_shared<ConsoleState>());
  register_ssh_prompt_commands(h.registry());
  register_weak_crypto_commands(h.registry());
  register_terminal_commands(h.registry());
  register_connect_commands(h.registry());
  return state;
}

}  // namespace velmora::commands::testing

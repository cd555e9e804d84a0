#pragma once

// The application's main managed state. Each subsystem adds its part here as
// it arrives; set-up builds it once.

#include <filesystem>
#include <memory>
#include <string_view>

#include "velmora/app/ssh_prompts.hpp"

#include "velmora/commands/inventory_commands.hpp"

namespace velmora::app {

struct AppState {
  static constexpr std::string_view state_name = "AppState";

  // Loads the inventory at `inventory_path`; a broken file leaves the store
  // in its error state rather than failing set-up.
  explicit AppState(const std::filesystem::path& inventory_path)
      : inventory(inventory_path, commands::reload_inventory(inventory_path)) {}

  commands::InventoryStore inventory;
  // Host-key and keyboard-interactive questions waiting for the page.
  std::shared_ptr<SshPromptTables> ssh_prompts = std::make_shared<SshPromptTables>();
};

}  // namespace velmora::app

#pragma once

// The application's main managed state. Each subsystem adds its part here as
// it arrives; set-up builds it once.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velmora/app/ssh_prompts.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/commands/inventory_commands.hpp"
#include "velmora/core/error.hpp"
#include "velmora/inventory/secret_ref.hpp"

namespace velmora::app {

struct AppState {
  static constexpr std::string_view state_name = "AppState";

  // Loads the inventory at `inventory_path`; a broken file leaves the store
  // in its error state rather than failing set-up.
  AppState(const std::filesystem::path& inventory_path, std::shared_ptr<auth::SecretRegistry> secrets)
      : inventory(inventory_path, commands::reload_inventory(inventory_path)), secrets(std::move(secrets)) {}

  const auth::SecretRegistry& secret_registry() const { return *secrets; }

  // The `secret` of the auth profile `name`, read under the inventory's read
  // lock; the inventory's error text while it could not be loaded.
  boost::asio::awaitable<Result<inventory::SecretRef>> profile_secret_ref(std::string name);

  commands::InventoryStore inventory;
  std::shared_ptr<auth::SecretRegistry> secrets;
  // Host-key and keyboard-interactive questions waiting for the page.
  std::shared_ptr<SshPromptTables> ssh_prompts = std::make_shared<SshPromptTables>();
};

}  // namespace velmora::app

#pragma once

// The application's main managed state: the credential registry and the SSH
// questions waiting for the page.

#include <memory>
#include <string_view>

#include "velmora/auth/registry.hpp"
#include "velmora/bridge/prompts.hpp"

namespace velmora::commands {

struct AppState {
  static constexpr std::string_view state_name = "AppState";

  explicit AppState(std::shared_ptr<auth::SecretRegistry> secrets) : secrets(std::move(secrets)) {}

  const auth::SecretRegistry& secret_registry() const { return *secrets; }

  std::shared_ptr<auth::SecretRegistry> secrets;
  std::shared_ptr<bridge::SshPromptTables> ssh_prompts = std::make_shared<bridge::SshPromptTables>();
};

}  // namespace velmora::commands

#pragma once

// The application's main managed state: the credential registry, the SSH
// questions waiting for the page, the open SSH sessions and the command
// policies of this start.

#include <memory>
#include <string_view>

#include "velmora/auth/registry.hpp"
#include "velmora/bridge/prompts.hpp"
#include "velmora/commands/policy_commands.hpp"
#include "velmora/commands/terminal_states.hpp"

namespace velmora::commands {

struct AppState {
  static constexpr std::string_view state_name = "AppState";

  explicit AppState(std::shared_ptr<auth::SecretRegistry> secrets) : secrets(std::move(secrets)) {}

  const auth::SecretRegistry& secret_registry() const { return *secrets; }

  std::shared_ptr<auth::SecretRegistry> secrets;
  std::shared_ptr<bridge::SshPromptTables> ssh_prompts = std::make_shared<bridge::SshPromptTables>();
  std::shared_ptr<SshContext> ssh = std::make_shared<SshContext>();
  // Built at set-up and never changed; read without a lock.
  std::shared_ptr<const PolicyTables> policies = std::make_shared<const PolicyTables>();
};

}  // namespace velmora::commands

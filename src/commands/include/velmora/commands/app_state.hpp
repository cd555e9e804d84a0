#pragma once

// The application's main managed state: the credential registry, the SSH
// questions waiting for the page, the pinned host keys, the open terminal
// sessions of every kind, the command policies of this start, and the
// controller API client with the registered API sessions and the
// certificates the user confirmed.

#include <memory>
#include <string_view>

#include "velmora/api/client.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/bridge/prompts.hpp"
#include "velmora/commands/api_registry.hpp"
#include "velmora/commands/cert_pins.hpp"
#include "velmora/commands/policy_commands.hpp"
#include "velmora/commands/terminal_states.hpp"
#include "velmora/session/terminal_registry.hpp"

namespace velmora::commands {

struct AppState {
  static constexpr std::string_view state_name = "AppState";

  explicit AppState(std::shared_ptr<auth::SecretRegistry> secrets) : secrets(std::move(secrets)) {}

  const auth::SecretRegistry& secret_registry() const { return *secrets; }

  std::shared_ptr<auth::SecretRegistry> secrets;
  std::shared_ptr<bridge::SshPromptTables> ssh_prompts = std::make_shared<bridge::SshPromptTables>();
  std::shared_ptr<SshContext> ssh = std::make_shared<SshContext>();
  std::shared_ptr<session::TerminalRegistry> terminals = std::make_shared<session::TerminalRegistry>();
  // Built at set-up and never changed; read without a lock.
  std::shared_ptr<const PolicyTables> policies = std::make_shared<const PolicyTables>();
  // The one controller API client with its certificate pins, and the
  // registered API sessions.
  std::shared_ptr<api::ApiClient> api_client = api::build_api_client();
  std::shared_ptr<ApiSessionRegistry> api_sessions = std::make_shared<ApiSessionRegistry>();
  // The certificates the user confirmed, which let a stored pin count again
  // after a restart.
  std::shared_ptr<ConfirmedCerts> confirmed_certs = std::make_shared<ConfirmedCerts>(ConfirmedCerts::default_path());
};

}  // namespace velmora::commands

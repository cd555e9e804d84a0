#pragma once

// The state every area shares: the credential registry, the open terminal
// sessions of every kind, the command policies of this start, and the one
// controller API client with the certificates the user confirmed. An area's
// own state is its own managed state beside this one.

#include <memory>
#include <string_view>

#include "velmora/api/client.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/commands/kernel/cert_pins.hpp"
#include "velmora/commands/kernel/policy_tables.hpp"
#include "velmora/session/terminal_registry.hpp"

namespace velmora::commands {

struct KernelState {
  static constexpr std::string_view state_name = "KernelState";

  explicit KernelState(std::shared_ptr<auth::SecretRegistry> secrets) : secrets(std::move(secrets)) {}

  const auth::SecretRegistry& secret_registry() const { return *secrets; }

  std::shared_ptr<auth::SecretRegistry> secrets;
  std::shared_ptr<session::TerminalRegistry> terminals = std::make_shared<session::TerminalRegistry>();
  // Built at set-up and never changed; read without a lock.
  std::shared_ptr<const PolicyTables> policies = std::make_shared<const PolicyTables>();
  // The one controller API client with its certificate pins (the API
  // sessions' and NetBox's requests), and the certificates the user
  // confirmed, which let a stored pin count again after a restart.
  std::shared_ptr<api::ApiClient> api_client = api::build_api_client();
  std::shared_ptr<ConfirmedCerts> confirmed_certs = std::make_shared<ConfirmedCerts>(ConfirmedCerts::default_path());
};

}  // namespace velmora::commands

#pragma once

// The credential registry every area resolves secrets through: device
// logins, API sessions, NetBox and the secret commands.

#include <memory>
#include <string_view>

#include "velmora/auth/registry.hpp"

namespace velmora::commands {

struct SecretsState {
  static constexpr std::string_view state_name = "SecretsState";

  explicit SecretsState(std::shared_ptr<auth::SecretRegistry> registry) : registry(std::move(registry)) {}

  const auth::SecretRegistry& secret_registry() const { return *registry; }

  std::shared_ptr<auth::SecretRegistry> registry;
};

}  // namespace velmora::commands

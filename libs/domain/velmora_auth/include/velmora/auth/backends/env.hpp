#pragma once

// Secrets read from the program's own environment at the time of the call.

#include "velmora/auth/secret_backend.hpp"

namespace velmora::auth {

class EnvBackend final : public SecretBackend {
 public:
  std::string_view name() const noexcept override { return "env"; }
  boost::asio::awaitable<SecretResult<core::SecretString>> resolve_value(inventory::SecretRef ref) override;
  boost::asio::awaitable<SecretResult<void>> enroll(inventory::SecretRef ref, core::SecretString value) override;
};

// The lookup itself, synchronous.
SecretResult<core::SecretString> read_env_secret(const inventory::SecretRef& ref);

}  // namespace velmora::auth

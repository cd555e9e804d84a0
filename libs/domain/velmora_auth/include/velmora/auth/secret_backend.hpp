#pragma once

// One credential backend: a fixed name, the SecretRef variant it handles,
// and the two asynchronous operations. Backends whose secrets never leave
// them (the agent, key files) refuse both with SecretError::Kind::unsupported.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velmora/auth/secret_error.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/inventory/secret_ref.hpp"

namespace velmora::auth {

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;

  // "ssh_agent", "ssh_key", "op", "keyring" or "env".
  virtual std::string_view name() const noexcept = 0;
  // True exactly for the variant of the backend's own name.
  bool handles(const inventory::SecretRef& ref) const noexcept { return ref.backend() == name(); }

  virtual boost::asio::awaitable<SecretResult<core::SecretString>> resolve_value(inventory::SecretRef ref) = 0;
  // The value is wiped whatever the outcome.
  virtual boost::asio::awaitable<SecretResult<void>> enroll(inventory::SecretRef ref, core::SecretString value) = 0;
};

}  // namespace velmora::auth

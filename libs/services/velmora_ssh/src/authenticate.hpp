#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "velmora/inventory/secret_ref.hpp"
#include "velmora/ssh/error.hpp"
#include "velmora/ssh/kbi.hpp"

struct ssh_session_struct;

namespace velmora::auth {
class SecretRegistry;
}

namespace velmora::ssh::detail {

struct AuthRequest {
  ssh_session_struct* session = nullptr;
  std::string user;
  std::string host;
  std::uint16_t port = 0;
  const inventory::SecretRef* secret = nullptr;
  auth::SecretRegistry* registry = nullptr;
  const std::function<void(bool)>* prompt_wait = nullptr;
  const KbiPromptFn* kbi_prompt = nullptr;
  bool legacy = false;
};

// One attempt with the one method the credential leads to (plus the
// keyboard-interactive fallback after a refused password). Nothing on
// success, else the error to report.
std::optional<SshConnectError> authenticate(const AuthRequest& request);

}  // namespace velmora::ssh::detail

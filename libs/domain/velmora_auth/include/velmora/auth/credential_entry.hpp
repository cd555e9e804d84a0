#pragma once

// One entry of the OS credential store (the Secret Service), addressed by a
// service and an account, for secrets the program keeps for itself (own model
// keys, endpoint tokens). Opening one touches nothing; each operation goes to
// the store and blocks. Texts are at most 2560 bytes in UTF-16, the limit the
// stores of every platform share.

#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/core/secret_string.hpp"

namespace velmora::auth {

class CredentialEntry {
 public:
  CredentialEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  // None when no entry exists.
  Result<std::optional<core::SecretString>> read() const;
  // Creates or replaces; on failure the old entry stays.
  Result<void> write(std::string_view secret) const;
  // A missing entry counts as removed.
  Result<void> remove() const;

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

 private:
  std::string service_;
  std::string account_;
};

}  // namespace velmora::auth

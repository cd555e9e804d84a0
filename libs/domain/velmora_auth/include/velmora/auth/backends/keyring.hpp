#pragma once

// Secrets kept in the desktop's Secret Service (gnome-keyring, KWallet's
// Secret Service, KeePassXC...) through libsecret. Every entry of this
// backend has the attributes service "velmora" and account = the
// reference's key, in the default collection.

#include <optional>
#include <string>
#include <string_view>

#include "velmora/auth/availability.hpp"
#include "velmora/auth/secret_backend.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/secret_string.hpp"

namespace velmora::runtime {
class BlockingPool;
}

namespace velmora::auth {

inline constexpr std::string_view k_keyring_service = "velmora";
inline constexpr std::string_view k_keyring_probe_value = "nmkhwfm-zzabvsq-afyza";

// The store's entry operations, blocking; errors carry the store's text.
// Without a service they use the backend's own service, "velmora".
namespace keyring_store {
Result<void> write(std::string_view service, std::string_view account, std::string_view secret);
Result<std::optional<core::SecretString>> read(std::string_view service, std::string_view account);
Result<void> remove(std::string_view service, std::string_view account);
Result<void> write(std::string_view account, std::string_view secret);
// Nothing when there is no such entry.
Result<std::optional<core::SecretString>> read(std::string_view account);
Result<void> remove(std::string_view account);
}  // namespace keyring_store

// "__velmora_keyring_probe_<pid>_<nanoseconds since 1970>".
std::string keyring_probe_account();

// Writes, reads back and deletes a probe entry. Blocking.
BackendAvailability probe_keyring();

class KeyringBackend final : public SecretBackend {
 public:
  KeyringBackend(BackendAvailability availability, runtime::BlockingPool& blocking);

  std::string_view name() const noexcept override { return "keyring"; }
  boost::asio::awaitable<SecretResult<core::SecretString>> resolve_value(inventory::SecretRef ref) override;
  boost::asio::awaitable<SecretResult<void>> enroll(inventory::SecretRef ref, core::SecretString value) override;

  const BackendAvailability& availability() const noexcept { return availability_; }

 private:
  BackendAvailability availability_;
  runtime::BlockingPool* blocking_;
};

}  // namespace velmora::auth

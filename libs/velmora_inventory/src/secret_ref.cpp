#include "velmora/inventory/secret_ref.hpp"

#include <array>

namespace velmora::inventory {

namespace {
constexpr std::array<std::string_view, 7> k_backends = {
    "keyring", "ssh_agent", "op", "env", "ssh_key", "encrypted_file", "prompt"};
constexpr std::array<std::string_view, 7> k_variant_names = {
    "Keyring", "SshAgent", "Op", "Env", "SshKey", "EncryptedFile", "Prompt"};
constexpr std::array<std::string_view, 5> k_schemes = {
    "none", "api_key", "bearer", "basic", "login_credentials"};
}  // namespace

bool secret_ref::operator==(const SshKey& a, const SshKey& b) {
  if (a.path != b.path) return false;
  if (!a.passphrase || !b.passphrase) return !a.passphrase && !b.passphrase;
  return *a.passphrase == *b.passphrase;
}

std::string_view SecretRef::backend() const noexcept { return k_backends[value.index()]; }

std::string_view SecretRef::variant_name() const noexcept {
  return k_variant_names[value.index()];
}

std::string_view AuthScheme::scheme() const noexcept { return k_schemes[value.index()]; }

}  // namespace velmora::inventory

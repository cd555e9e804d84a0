#pragma once

// Where a secret comes from (never the secret itself), and how an API request
// authenticates. Both are tagged records: `backend` and `scheme` hold the
// snake_case variant name in TOML and JSON.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velmora/core/error.hpp"

namespace velmora::inventory {

struct SecretRef;

namespace secret_ref {
struct Keyring {
  std::string key;
  friend bool operator==(const Keyring&, const Keyring&) = default;
};
struct SshAgent {
  std::optional<std::string> public_key_fingerprint;
  friend bool operator==(const SshAgent&, const SshAgent&) = default;
};
struct Op {
  std::string reference;
  friend bool operator==(const Op&, const Op&) = default;
};
struct Env {
  std::string var;
  friend bool operator==(const Env&, const Env&) = default;
};
// The passphrase reference is owned; copying an SshKey copies it.
struct SshKey {
  std::string path;
  std::shared_ptr<const SecretRef> passphrase;  // null when absent; never shared mutably
};
bool operator==(const SshKey& a, const SshKey& b);
struct EncryptedFile {
  std::string path;
  friend bool operator==(const EncryptedFile&, const EncryptedFile&) = default;
};
struct Prompt {
  friend bool operator==(const Prompt&, const Prompt&) = default;
};
}  // namespace secret_ref

// Variant order is fixed: it is the variant number readers report.
struct SecretRef {
  using Variant = std::variant<secret_ref::Keyring, secret_ref::SshAgent, secret_ref::Op,
                               secret_ref::Env, secret_ref::SshKey, secret_ref::EncryptedFile,
                               secret_ref::Prompt>;
  Variant value;

  // The tag text, which is also the name of the backend that handles it:
  // "keyring", "ssh_agent", "op", "env", "ssh_key", "encrypted_file", "prompt".
  std::string_view backend() const noexcept;
  // The variant's own name for diagnostics: "Keyring", "SshAgent", ...
  std::string_view variant_name() const noexcept;

  friend bool operator==(const SecretRef&, const SecretRef&) = default;
};

// Tag texts in variant order, the order in which unknown-variant texts list them.
inline constexpr std::array<std::string_view, 7> k_secret_ref_backends = {
    "keyring", "ssh_agent", "op", "env", "ssh_key", "encrypted_file", "prompt"};

// The variant number of a `backend` text (exact, case-sensitive), or
// "unknown variant `x`, expected one of `keyring`, ..., `prompt`".
Result<std::size_t> identify_secret_ref_variant(std::string_view tag);

inline constexpr std::string_view k_default_api_key_header = "X-API-KEY";

namespace auth_scheme {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct ApiKey {
  std::string header{k_default_api_key_header};
  std::string value_prefix;
  friend bool operator==(const ApiKey&, const ApiKey&) = default;
};
struct Bearer {
  friend bool operator==(const Bearer&, const Bearer&) = default;
};
struct Basic {
  std::string username;
  friend bool operator==(const Basic&, const Basic&) = default;
};
struct LoginCredentials {
  std::string username;
  friend bool operator==(const LoginCredentials&, const LoginCredentials&) = default;
};
}  // namespace auth_scheme

struct AuthScheme {
  using Variant = std::variant<auth_scheme::None, auth_scheme::ApiKey, auth_scheme::Bearer,
                               auth_scheme::Basic, auth_scheme::LoginCredentials>;
  // The default scheme: an API key in "X-API-KEY" without prefix.
  Variant value{auth_scheme::ApiKey{}};

  std::string_view scheme() const noexcept;  // "none", "api_key", ...

  friend bool operator==(const AuthScheme&, const AuthScheme&) = default;
};

inline constexpr std::array<std::string_view, 5> k_auth_schemes = {"none", "api_key", "bearer", "basic",
                                                                   "login_credentials"};

// The variant number of a `scheme` text, or the unknown-variant text.
Result<std::size_t> identify_auth_scheme_variant(std::string_view tag);

inline std::string_view default_api_key_header_name() { return k_default_api_key_header; }
// `api_key` with header "X-API-KEY" and an empty prefix: what every reader of
// an API session takes when its `auth` is absent.
inline AuthScheme default_auth_scheme() { return AuthScheme{}; }

}  // namespace velmora::inventory

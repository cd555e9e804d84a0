#pragma once

// Where a secret comes from (never the secret itself), and how an API request
// authenticates. Both are tagged unions declared by their alternatives
// (velmora/json/fields.hpp): `backend` and `scheme` hold the snake_case
// variant name in TOML and JSON, before the alternative's keys.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::inventory {

struct SecretRef;

namespace secret_ref {
struct Keyring {
  std::string key;
  static constexpr json::RecordInfo record{.name = "Keyring"};
  static constexpr auto fields() { return std::tuple{json::required("key", &Keyring::key)}; }
  friend bool operator==(const Keyring&, const Keyring&) = default;
};
struct SshAgent {
  std::optional<std::string> public_key_fingerprint;
  static constexpr json::RecordInfo record{.name = "SshAgent"};
  static constexpr auto fields() {
    return std::tuple{json::defaulted("public_key_fingerprint", &SshAgent::public_key_fingerprint)};
  }
  friend bool operator==(const SshAgent&, const SshAgent&) = default;
};
struct Op {
  std::string reference;
  static constexpr json::RecordInfo record{.name = "Op"};
  static constexpr auto fields() { return std::tuple{json::required("reference", &Op::reference)}; }
  friend bool operator==(const Op&, const Op&) = default;
};
struct Env {
  std::string var;
  static constexpr json::RecordInfo record{.name = "Env"};
  static constexpr auto fields() { return std::tuple{json::required("var", &Env::var)}; }
  friend bool operator==(const Env&, const Env&) = default;
};
// The passphrase reference is owned; copying an SshKey copies it.
struct SshKey {
  std::string path;
  std::shared_ptr<const SecretRef> passphrase;  // null when absent; never shared mutably
  static constexpr json::RecordInfo record{.name = "SshKey"};
  static constexpr auto fields() {
    return std::tuple{json::required("path", &SshKey::path).path_text(),
                      json::defaulted("passphrase", &SshKey::passphrase)};
  }
};
bool operator==(const SshKey& a, const SshKey& b);
struct EncryptedFile {
  std::string path;
  static constexpr json::RecordInfo record{.name = "EncryptedFile"};
  static constexpr auto fields() { return std::tuple{json::required("path", &EncryptedFile::path).path_text()}; }
  friend bool operator==(const EncryptedFile&, const EncryptedFile&) = default;
};
struct Prompt {
  static constexpr json::RecordInfo record{.name = "Prompt"};
  static constexpr auto fields() { return std::tuple{}; }
  friend bool operator==(const Prompt&, const Prompt&) = default;
};
}  // namespace secret_ref

// Variant order is fixed: it is the variant number readers report.
struct SecretRef {
  using Variant = std::variant<secret_ref::Keyring, secret_ref::SshAgent, secret_ref::Op, secret_ref::Env,
                               secret_ref::SshKey, secret_ref::EncryptedFile, secret_ref::Prompt>;
  Variant value;

  // The tag text, which is also the name of the backend that handles it:
  // "keyring", "ssh_agent", "op", "env", "ssh_key", "encrypted_file", "prompt".
  std::string_view backend() const noexcept;
  // The variant's own name for diagnostics: "Keyring", "SshAgent", ...
  std::string_view variant_name() const noexcept;

  // In variant order.
  static constexpr json::UnionInfo union_info{.name = "SecretRef", .tag = "backend"};
  static constexpr auto alternatives() {
    using namespace secret_ref;
    return std::tuple{json::held<Keyring>("keyring"), json::held<SshAgent>("ssh_agent"),
                      json::held<Op>("op"),           json::held<Env>("env"),
                      json::held<SshKey>("ssh_key"),  json::held<EncryptedFile>("encrypted_file"),
                      json::held<Prompt>("prompt")};
  }

  friend bool operator==(const SecretRef&, const SecretRef&) = default;
};

// Tag texts in variant order, the order in which unknown-variant texts list them.
inline constexpr auto k_secret_ref_backends = json::union_tags<SecretRef>();

// The variant number of a `backend` text (exact, case-sensitive), or
// "unknown variant, expected one of `keyring`, ..., `prompt`".
Result<std::size_t> identify_secret_ref_variant(std::string_view tag);

inline constexpr std::string_view k_default_api_key_header = "X-API-KEY";

namespace auth_scheme {
struct None {
  static constexpr json::RecordInfo record{.name = "None"};
  static constexpr auto fields() { return std::tuple{}; }
  friend bool operator==(const None&, const None&) = default;
};
struct ApiKey {
  std::string header{k_default_api_key_header};
  std::string value_prefix;
  static constexpr json::RecordInfo record{.name = "ApiKey"};
  static constexpr auto fields() {
    return std::tuple{json::defaulted("header", &ApiKey::header).written_always(),
                      json::defaulted("value_prefix", &ApiKey::value_prefix).left_out_when_default()};
  }
  friend bool operator==(const ApiKey&, const ApiKey&) = default;
};
struct Bearer {
  static constexpr json::RecordInfo record{.name = "Bearer"};
  static constexpr auto fields() { return std::tuple{}; }
  friend bool operator==(const Bearer&, const Bearer&) = default;
};
struct Basic {
  std::string username;
  static constexpr json::RecordInfo record{.name = "Basic"};
  static constexpr auto fields() { return std::tuple{json::required("username", &Basic::username)}; }
  friend bool operator==(const Basic&, const Basic&) = default;
};
struct LoginCredentials {
  std::string username;
  static constexpr json::RecordInfo record{.name = "LoginCredentials"};
  static constexpr auto fields() { return std::tuple{json::required("username", &LoginCredentials::username)}; }
  friend bool operator==(const LoginCredentials&, const LoginCredentials&) = default;
};
}  // namespace auth_scheme

struct AuthScheme {
  using Variant = std::variant<auth_scheme::None, auth_scheme::ApiKey, auth_scheme::Bearer, auth_scheme::Basic,
                               auth_scheme::LoginCredentials>;
  // The default scheme: an API key in "X-API-KEY" without prefix.
  Variant value{auth_scheme::ApiKey{}};

  std::string_view scheme() const noexcept;  // "none", "api_key", ...

  // In variant order.
  static constexpr json::UnionInfo union_info{.name = "AuthScheme", .tag = "scheme"};
  static constexpr auto alternatives() {
    using namespace auth_scheme;
    return std::tuple{json::held<None>("none"), json::held<ApiKey>("api_key"), json::held<Bearer>("bearer"),
                      json::held<Basic>("basic"), json::held<LoginCredentials>("login_credentials")};
  }

  friend bool operator==(const AuthScheme&, const AuthScheme&) = default;
};

inline constexpr auto k_auth_schemes = json::union_tags<AuthScheme>();

// The variant number of a `scheme` text, or the unknown-variant text.
Result<std::size_t> identify_auth_scheme_variant(std::string_view tag);

inline std::string_view default_api_key_header_name() { return k_default_api_key_header; }
// `api_key` with header "X-API-KEY" and an empty prefix: what every reader of
// an API session takes when its `auth` is absent.
inline AuthScheme default_auth_scheme() { return AuthScheme{}; }

}  // namespace velmora::inventory

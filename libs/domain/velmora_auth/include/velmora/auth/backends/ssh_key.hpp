#pragma once

// Private keys kept in files: OpenSSH, PEM (PKCS#1, SEC1, PKCS#8, plain or
// encrypted) decoded by libssh; PuTTY .ppk files are recognised and refused
// with advice. The backend hands out no value: load_ssh_key gives a decoded
// key for public-key authentication.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "velmora/auth/secret_backend.hpp"
#include "velmora/json/fields.hpp"

struct ssh_key_struct;

namespace velmora::auth {

class SecretRegistry;

// Key files larger than this are not read.
inline constexpr std::size_t k_max_key_file_size = 1024 * 1024;

// A decoded private key (libssh's ssh_key), freed with the object.
class LoadedKey {
 public:
  LoadedKey() noexcept = default;
  explicit LoadedKey(ssh_key_struct* key) noexcept : key_(key) {}
  LoadedKey(LoadedKey&& other) noexcept;
  LoadedKey& operator=(LoadedKey&& other) noexcept;
  LoadedKey(const LoadedKey&) = delete;
  LoadedKey& operator=(const LoadedKey&) = delete;
  ~LoadedKey();

  ssh_key_struct* get() const noexcept { return key_; }
  ssh_key_struct* release() noexcept;
  explicit operator bool() const noexcept { return key_ != nullptr; }
  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string type_name() const;

 private:
  ssh_key_struct* key_ = nullptr;
};

// "~" alone is $HOME; "~/" or "~\" followed by R is $HOME joined with R (R
// unchanged); anything else, or any path while HOME is unset, stays as is.
std::filesystem::path expand_key_path(std::string_view text);

// Reads (a regular file of at most 1 MiB, valid UTF-8) and decodes one key
// file. Blocking. The file text is wiped afterwards.
SecretResult<LoadedKey> load_private_key_file(std::string_view path_text, const core::SecretString* passphrase);

struct SshKeyStatus {
  enum class Status : unsigned char { unencrypted, encrypted, unparseable, unreadable };
  Status status = Status::unencrypted;
  std::string text;  // the hint (unparseable) or the detail (unreadable)

  static constexpr json::UnionInfo union_info{
      .name = "SshKeyStatus", .tag = "status", .tag_place = json::TagPlace::last};
  static constexpr auto alternatives() {
    using K = SshKeyStatus;
    return std::tuple{json::flat("unencrypted", &K::status, Status::unencrypted),
                      json::flat("encrypted", &K::status, Status::encrypted),
                      json::flat("unparseable", &K::status, Status::unparseable, json::required("hint", &K::text)),
                      json::flat("unreadable", &K::status, Status::unreadable, json::required("detail", &K::text))};
  }
  friend bool operator==(const SshKeyStatus&, const SshKeyStatus&) = default;
};

// {"status":"unencrypted"}, {"status":"unparseable","hint":...}, ...
std::string encode_ssh_key_status(const SshKeyStatus& status);

// Loads the file without a passphrase and says what came of it; the key is
// dropped at once. Blocking.
SshKeyStatus inspect_key_file(const SecretRegistry& registry, std::string_view path_text);

class SshKeyBackend final : public SecretBackend {
 public:
  std::string_view name() const noexcept override { return "ssh_key"; }
  boost::asio::awaitable<SecretResult<core::SecretString>> resolve_value(inventory::SecretRef ref) override;
  boost::asio::awaitable<SecretResult<void>> enroll(inventory::SecretRef ref, core::SecretString value) override;

  // Resolves the passphrase reference through the registry (cache first),
  // then reads and decodes the file on the registry's blocking pool.
  boost::asio::awaitable<SecretResult<LoadedKey>> load_ssh_key(const SecretRegistry& registry,
                                                               inventory::SecretRef ref) const;
};

}  // namespace velmora::auth

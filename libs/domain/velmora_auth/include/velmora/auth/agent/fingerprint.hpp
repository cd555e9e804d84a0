#pragma once

// OpenSSH key fingerprints: "SHA256:" or "SHA512:" and the unpadded Base64
// of the digest of a public key blob.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::auth::agent {

enum class HashAlgorithm : unsigned char { sha256, sha512 };

struct Fingerprint {
  HashAlgorithm algorithm = HashAlgorithm::sha256;
  std::string digest;  // 32 or 64 bytes

  std::string to_text() const;

  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

std::string_view hash_name(HashAlgorithm algorithm) noexcept;  // "SHA256", "SHA512"

Fingerprint fingerprint_of(std::string_view public_key_blob, HashAlgorithm algorithm);

// Exactly "SHA256" or "SHA512", a colon, and Base64 (padded or not) of a
// digest of that algorithm's length; nothing otherwise.
std::optional<Fingerprint> parse_fingerprint(std::string_view text);

}  // namespace velmora::auth::agent

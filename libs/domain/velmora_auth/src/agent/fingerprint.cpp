/*
 * Hashes public key blobs with SHA-256 or SHA-512 through OpenSSL and converts the result to and
 * from text: the hash name, a colon and base64. The digest is kept as raw bytes, so padded and
 * unpadded spellings of one fingerprint parse to equal values.
 */
#include "velmora/auth/agent/fingerprint.hpp"

#include <openssl/evp.h>

#include <cstddef>

#include "velmora/core/base64.hpp"

namespace velmora::auth::agent {
namespace {

std::size_t digest_size(HashAlgorithm algorithm) { return algorithm == HashAlgorithm::sha256 ? 32 : 64; }

}  // namespace

std::string_view hash_name(HashAlgorithm algorithm) noexcept {
  return algorithm == HashAlgorithm::sha256 ? "SHA256" : "SHA512";
}

std::string Fingerprint::to_text() const {
  std::string text(hash_name(algorithm));
  text += ':';
  text += core::base64_encode_unpadded(digest);
  return text;
}

Fingerprint fingerprint_of(std::string_view public_key_blob, HashAlgorithm algorithm) {
  std::string digest(digest_size(algorithm), '\0');
  unsigned int length = 0;
  const EVP_MD* md = algorithm == HashAlgorithm::sha256 ? EVP_sha256() : EVP_sha512();
  EVP_Digest(public_key_blob.data(), public_key_blob.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
             md, nullptr);
  digest.resize(length);
  return Fingerprint{algorithm, std::move(digest)};
}

// The hash name must match exactly, in upper case; text without a colon or with another name gives
// nothing.
std::optional<Fingerprint> parse_fingerprint(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto name = text.substr(0, colon);
  const auto encoded = text.substr(colon + 1);
  HashAlgorithm algorithm;
  if (name == "SHA256") {
    algorithm = HashAlgorithm::sha256;
  } else if (name == "SHA512") {
    algorithm = HashAlgorithm::sha512;
  } else {
    return std::nullopt;
  }
  // A trailing '=' selects the decoder: a 32-byte digest is 43 characters unpadded and 44 padded.
  auto digest = encoded.ends_with('=') ? core::base64_decode(encoded) : core::base64_decode_unpadded(encoded);
  // Valid base64 of the wrong length is refused too, such as a 64-byte digest labelled SHA256.
  if (!digest || digest->size() != digest_size(algorithm)) return std::nullopt;
  return Fingerprint{algorithm, std::move(*digest)};
}

}  // namespace velmora::auth::agent

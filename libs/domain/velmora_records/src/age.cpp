/*
 * Builds a complete passphrase-encrypted age file in memory and returns it as one string. A random
 * file key is sealed under a key that scrypt derives from the passphrase, and that file key then
 * yields two more keys through HKDF: one authenticates the text header, the other seals the
 * payload chunks. The order matters, because the header has to be finished before its MAC is
 * computed and the payload nonce has to exist before the payload key. A failed step returns an
 * error and no partial file.
 */
#include "velmora/records/age.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora/core/base64.hpp"
#include "velmora/core/random.hpp"

namespace velmora::records {
namespace {

// The chunk size is part of the format and is not written into the file, so another value would
// produce files that age readers cannot open.
constexpr std::size_t k_chunk_size = 64 * 1024;
constexpr std::size_t k_tag_size = crypto_aead_chacha20poly1305_ietf_ABYTES;
using Key = std::array<unsigned char, 32>;

// Zeroes key material when it goes out of scope.
template <std::size_t N>
struct Wiped {
  std::array<unsigned char, N> bytes{};
  // sodium_memzero is used because a compiler may drop a plain memset on memory that is about to
  // die.
  ~Wiped() { sodium_memzero(bytes.data(), bytes.size()); }
  unsigned char* data() { return bytes.data(); }
  std::size_t size() const { return N; }
};

std::string_view as_text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool hkdf_sha256(std::span<const unsigned char> ikm, std::span<const unsigned char> salt, std::string_view info,
                 std::span<unsigned char> out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be released before the
  // context is checked.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
  char digest[] = "SHA256";
  // No salt is the same as an empty one (a block of zeros), and OpenSSL
  // refuses an empty salt parameter.
  OSSL_PARAM params[5];
  // At most four parameters and the terminator are stored, which fills the array exactly; without
  // a salt one slot stays unused.
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(ikm.data()),
                                                  ikm.size());
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()),
                                                    salt.size());
  }
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

void put_random(std::span<unsigned char> out) { core::fill_random(std::as_writable_bytes(out)); }

}  // namespace

Result<std::string> encrypt_age_passphrase(std::string_view plaintext, std::string_view passphrase, int work_factor) {
  if (work_factor < 1 || work_factor > 30) return fail("scrypt work factor out of range");
  // A negative result is the only failure; sodium_init returns 1 when the library was already
  // started.
  if (sodium_init() < 0) return fail("the crypto library cannot start");

  Wiped<16> file_key;
  std::array<unsigned char, 16> salt{};
  put_random(file_key.bytes);
  put_random(salt);

  // The recipient stanza: the file key wrapped under a key derived from the
  // passphrase and a salt prefixed with the stanza's label.
  Wiped<32> wrap_key;
  {
    std::string scrypt_salt = "age-encryption.org/v1/scrypt";
    scrypt_salt.append(as_text(salt));
    const std::uint64_t n = std::uint64_t{1} << work_factor;
    // scrypt needs about 128 * 8 * n bytes. For work factor 18, n is 262144 and that is 256 MiB,
    // so the limit becomes 512 MiB plus 16 MiB. It has to be passed explicitly because OpenSSL's
    // default limit is far lower and would refuse the derivation.
    const std::uint64_t max_memory = n * 8 * 128 * 2 + (std::uint64_t{1} << 24);
    if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), reinterpret_cast<const unsigned char*>(scrypt_salt.data()),
                       scrypt_salt.size(), n, 8, 1, max_memory, wrap_key.data(), wrap_key.size()) != 1) {
      return fail("scrypt key derivation failed");
    }
  }
  std::array<unsigned char, 16 + k_tag_size> wrapped{};
  // The nonce can be fixed because the wrap key comes from a fresh random salt and seals this one
  // message only.
  const std::array<unsigned char, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> zero_nonce{};
  crypto_aead_chacha20poly1305_ietf_encrypt(wrapped.data(), nullptr, file_key.data(), file_key.size(), nullptr, 0,
                                            nullptr, zero_nonce.data(), wrap_key.data());

  std::string out;
  out.reserve(plaintext.size() + 256 + (plaintext.size() / k_chunk_size + 1) * k_tag_size);
  out += "age-encryption.org/v1\n-> scrypt ";
  out += core::base64_encode_unpadded(as_text(salt));
  out += ' ';
  out += std::to_string(work_factor);
  out += '\n';
  // 32 bytes encode to 43 characters: one body line, shorter than 64.
  out += core::base64_encode_unpadded(as_text(wrapped));
  // The MAC covers the header up to and including these dashes, so the space and the MAC itself
  // are appended only after it is computed.
  out += "\n---";

  Wiped<32> mac_key;
  Wiped<32> payload_key;
  std::array<unsigned char, 16> payload_nonce{};
  put_random(payload_nonce);
  if (!hkdf_sha256(file_key.bytes, {}, "header", mac_key.bytes) ||
      !hkdf_sha256(file_key.bytes, payload_nonce, "payload", payload_key.bytes)) {
    return fail("HKDF key derivation failed");
  }
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(out.data()), out.size(), mac_key.data());
  out += ' ';
  out += core::base64_encode_unpadded(as_text(mac));
  out += '\n';
  out += as_text(payload_nonce);

  // Payload: 64 KiB chunks, each sealed under a nonce of an 11-byte counter
  // and a last-chunk flag. Only an empty plaintext has an empty chunk.
  std::array<unsigned char, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
  std::uint64_t counter = 0;
  std::size_t pos = 0;
  do {
    // A plaintext of 65536 bytes gives one full chunk already flagged as last; 65537 bytes give a
    // full chunk and a last one of 1 byte.
    const std::size_t length = std::min(k_chunk_size, plaintext.size() - pos);
    const bool last = pos + length == plaintext.size();
    // The counter is stored big-endian and ends at byte 10: for 258, byte 9 is 1 and byte 10 is 2.
    // Bytes 0 to 2 stay zero.
    for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<unsigned char>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
    const std::size_t at = out.size();
    // Resizing may move the buffer, so the output pointer is taken only afterwards.
    out.resize(at + length + k_tag_size);
    crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data() + at), nullptr,
                                              reinterpret_cast<const unsigned char*>(plaintext.data() + pos), length,
                                              nullptr, 0, nullptr, nonce.data(), payload_key.data());
    pos += length;
    ++counter;
  } while (pos < plaintext.size());
  return out;
}

}  // namespace velmora::records

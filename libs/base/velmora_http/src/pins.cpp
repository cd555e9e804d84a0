/*
 * Builds the hook that decides on a server certificate: what chain verification already accepted
 * passes, and otherwise the leaf's SHA-256 must equal the one stored for that host. A refused
 * fingerprint goes into a second store under the same lowercased host key, where it can be looked
 * up afterwards.
 */
#include "velmora/http/pins.hpp"

#include <openssl/sha.h>
#include <openssl/x509.h>

#include <mutex>

namespace velmora::http {
namespace {

Fingerprint leaf_fingerprint(X509_STORE_CTX* context) {
  Fingerprint out{};
  X509* leaf = X509_STORE_CTX_get0_cert(context);
  // Starting from null makes i2d_X509 allocate the buffer, so it has to be released here.
  unsigned char* der = nullptr;
  const int n = leaf != nullptr ? i2d_X509(leaf, &der) : -1;
  if (n > 0) SHA256(der, static_cast<std::size_t>(n), out.data());
  OPENSSL_free(der);
  return out;
}

}  // namespace

std::string pin_host_key(std::string_view host) {
  std::string key(host);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

VerifyHook pin_aware_verifier(std::shared_ptr<PinStore> pins, std::shared_ptr<PinStore> rejected) {
  return [pins = std::move(pins), rejected = std::move(rejected)](bool preverified, X509_STORE_CTX* context,
                                                                  std::string_view host) {
    // Pins widen trust and never narrow it.
    if (preverified) return true;
    const std::string key = pin_host_key(host);
    const Fingerprint seen = leaf_fingerprint(context);
    {
      std::shared_lock lock(pins->mutex);
      const auto it = pins->entries.find(key);
      if (it != pins->entries.end() && it->second == seen) return true;
    }
    // The shared lock has ended by now, so the two locks are not held together.
    std::unique_lock lock(rejected->mutex);
    rejected->entries[key] = seen;
    return false;
  };
}

}  // namespace velmora::http

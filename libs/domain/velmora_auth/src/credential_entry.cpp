/*
 * Reads, writes and removes one keyring entry, named by its service and account, with checks
 * around keyring_store: text read back must be UTF-8, and a secret to be written must fit a limit
 * measured in UTF-16. Store failures get a common prefix.
 */
#include "velmora/auth/credential_entry.hpp"

#include "velmora/auth/backends/keyring.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::auth {
namespace {

constexpr std::size_t k_max_utf16_bytes = 2560;

// Counts UTF-16 units from the lead bytes alone: one each, or two for a four-byte sequence, which
// needs a surrogate pair. A letter and a four-byte emoji give 1 + 2 = 3 units, so 6 bytes.
std::size_t utf16_bytes(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    units += b >= 0xF0 ? 2 : 1;
  }
  return units * 2;
}

Error store_error(const Error& e) { return Error{"Platform secure storage failure: " + e.message}; }

}  // namespace

Result<std::optional<core::SecretString>> CredentialEntry::read() const {
  auto got = keyring_store::read(service_, account_);
  if (!got) return std::unexpected(store_error(got.error()));
  // An empty optional passes through unchecked.
  if (*got && !core::is_valid_utf8((*got)->expose())) return fail("Data is not UTF-8 encoded");
  return got;
}

Result<void> CredentialEntry::write(std::string_view secret) const {
  if (utf16_bytes(secret) > k_max_utf16_bytes) {
    return fail("Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  }
  auto done = keyring_store::write(service_, account_, secret);
  if (!done) return std::unexpected(store_error(done.error()));
  return {};
}

Result<void> CredentialEntry::remove() const {
  auto done = keyring_store::remove(service_, account_);
  if (!done) return std::unexpected(store_error(done.error()));
  return {};
}

}  // namespace velmora::auth

#pragma once

// What the credential code needs of a SecretRef beyond its record: the deep
// copy, the hash that goes with its equality, and the diagnostic form that
// error texts show (`Prompt`, `EncryptedFile { path: "/keys/a" }`).

#include <cstddef>
#include <string>

#include "velmora/inventory/secret_ref.hpp"

namespace velmora::auth {

// A copy that shares nothing with the original, the nested passphrase
// reference included.
inventory::SecretRef clone_secret_ref(const inventory::SecretRef& ref);

// Covers exactly the fields that equality compares.
std::size_t hash_secret_ref(const inventory::SecretRef& ref) noexcept;

struct SecretRefHash {
  std::size_t operator()(const inventory::SecretRef& ref) const noexcept { return hash_secret_ref(ref); }
};

// The variant name, then for a variant with fields " { name: value, ... }".
// Texts are quoted with backslash, double quote and control characters
// escaped; an optional field shows as None or Some(...).
std::string secret_ref_debug(const inventory::SecretRef& ref);

}  // namespace velmora::auth

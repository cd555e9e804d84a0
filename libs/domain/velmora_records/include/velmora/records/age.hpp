#pragma once

#include <string>
#include <string_view>

#include "velmora/core/error.hpp"

namespace velmora::records {

// The work factor (log2 of scrypt's N) of new files: about a second of key
// derivation, the same as the age tool's own default.
inline constexpr int k_default_age_work_factor = 18;

// Encrypts `plaintext` into a binary age v1 file with one scrypt
// (passphrase) recipient and 64 KiB payload chunks. The key derivation takes
// about a second and much memory: run it on a blocking pool.
Result<std::string> encrypt_age_passphrase(std::string_view plaintext, std::string_view passphrase,
                                           int work_factor = k_default_age_work_factor);

}  // namespace velmora::records

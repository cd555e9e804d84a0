/*
 * Copies, hashes and prints secret references according to the kind each one holds. An SSH key can
 * carry a passphrase reference of its own, so all three operations call themselves for it. A kind
 * without a branch here adds only its variant index to the hash and only its name to the printed
 * text.
 */
#include "velmora/auth/secret_ref_support.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

namespace velmora::auth {
namespace {

namespace sr = inventory::secret_ref;
using inventory::SecretRef;

// The old seed is shifted into the new one, so the result depends on the order of the calls and
// fields must be mixed in a fixed order.
void mix(std::size_t& seed, std::size_t value) noexcept {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hash_text(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }

// Backslash, double quote and control characters escaped, as a program's
// own debug output would show the text.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Unsigned, because as a signed char the bytes from 0x80 up would be negative and pass the <
    // 0x20 test; this way UTF-8 text is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof(buffer), "\\u{%x}", byte);
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string optional_text(const std::optional<std::string>& value) {
  return value ? "Some(" + quoted(*value) + ")" : "None";
}

}  // namespace

SecretRef clone_secret_ref(const SecretRef& ref) {
  if (const auto* key = std::get_if<sr::SshKey>(&ref.value)) {
    sr::SshKey copy{key->path, nullptr};
    // A plain copy would share the passphrase through its pointer; this makes a separate object at
    // every level.
    if (key->passphrase) copy.passphrase = std::make_shared<const SecretRef>(clone_secret_ref(*key->passphrase));
    return SecretRef{std::move(copy)};
  }
  return ref;
}

std::size_t hash_secret_ref(const SecretRef& ref) noexcept {
  // Starting from the variant index gives a keyring key and an environment variable of the same
  // name different seeds.
  std::size_t seed = ref.value.index();
  std::visit(
      [&seed](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, sr::Keyring>) {
          mix(seed, hash_text(v.key));
        } else if constexpr (std::is_same_v<T, sr::SshAgent>) {
          // The + 1 sets a present fingerprint whose hash is 0 apart from an absent one, which
          // mixes in 0; the passphrase below is treated alike.
          mix(seed, v.public_key_fingerprint ? hash_text(*v.public_key_fingerprint) + 1 : 0);
        } else if constexpr (std::is_same_v<T, sr::Op>) {
          mix(seed, hash_text(v.reference));
        } else if constexpr (std::is_same_v<T, sr::Env>) {
          mix(seed, hash_text(v.var));
        } else if constexpr (std::is_same_v<T, sr::SshKey>) {
          mix(seed, hash_text(v.path));
          mix(seed, v.passphrase ? hash_secret_ref(*v.passphrase) + 1 : 0);
        } else if constexpr (std::is_same_v<T, sr::EncryptedFile>) {
          mix(seed, hash_text(v.path));
        }
      },
      ref.value);
  return seed;
}

// For an environment variable API_KEY the variant name is followed by { var: "API_KEY" }. The text
// tells where a secret is kept, not its value.
std::string secret_ref_debug(const SecretRef& ref) {
  std::string out(ref.variant_name());
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, sr::Keyring>) {
          out += " { key: " + quoted(v.key) + " }";
        } else if constexpr (std::is_same_v<T, sr::SshAgent>) {
          out += " { public_key_fingerprint: " + optional_text(v.public_key_fingerprint) + " }";
        } else if constexpr (std::is_same_v<T, sr::Op>) {
          out += " { reference: " + quoted(v.reference) + " }";
        } else if constexpr (std::is_same_v<T, sr::Env>) {
          out += " { var: " + quoted(v.var) + " }";
        } else if constexpr (std::is_same_v<T, sr::SshKey>) {
          out += " { path: " + quoted(v.path) +
                 ", passphrase: " + (v.passphrase ? "Some(" + secret_ref_debug(*v.passphrase) + ")" : "None") + " }";
        } else if constexpr (std::is_same_v<T, sr::EncryptedFile>) {
          out += " { path: " + quoted(v.path) + " }";
        }
      },
      ref.value);
  return out;
}

}  // namespace velmora::auth

#pragma once

// Certificate pins as text: a SHA-256 fingerprint as 64 hexadecimal
// characters, and the host text under which a pin is kept; and the record of
// the pins the user confirmed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"

namespace boost::urls {
class url_view_base;
}

namespace velmora::commands {

using Sha256 = std::array<std::uint8_t, 32>;

// Exactly 64 characters 0-9, a-f, A-F, two per byte, high digit first;
// anything else (separators, blanks, prefixes, another length) is absent.
std::optional<Sha256> parse_sha256_hex(std::string_view text);
// 64 lower-case hexadecimal digits.
std::string format_sha256_hex(const Sha256& bytes);

// The URL's host as a pin key: a domain name with A-Z lower-cased, an IPv4
// address in dotted decimal, an IPv6 address in its compressed form
// (RFC 5952) without brackets.
std::string normalize_host(const boost::urls::url_view_base& url);

// The (host key, fingerprint) pairs the user confirmed, kept in
// api_certs.toml in the program's config folder (0600, written whole through a
// temporary file, its folder created 0700). The file is read at each question,
// so a fresh start sees every earlier confirmation.
class ConfirmedCerts {
 public:
  // No path: nothing is confirmed and recording fails.
  explicit ConfirmedCerts(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

  // <config dir>/api_certs.toml, none when there is no config folder.
  static std::optional<std::filesystem::path> default_path();

  // Replaces any earlier pair of the host.
  Result<void> record(const std::string& host, const Sha256& sha256);
  // An unreadable or unparsable file confirms nothing.
  bool confirms(const std::string& host, const Sha256& sha256) const;

 private:
  std::optional<std::filesystem::path> path_;
  mutable std::mutex mutex_;
};

}  // namespace velmora::commands

#pragma once

// Certificate pins as text: a SHA-256 fingerprint as 64 hexadecimal
// characters, and the host text under which a pin is kept.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace velmora::commands

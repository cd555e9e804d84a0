/*
 * Converts SHA-256 values to and from hex and brings URL hosts to one spelling for comparison.
 * Parsing accepts either letter case while formatting writes lowercase, so parsing and then
 * formatting gives a single form.
 */
#include "velmora/commands/cert_pins.hpp"

#include <boost/url/url_view_base.hpp>

namespace velmora::commands {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Requires exactly two digits per byte, with no separators or prefix. "3f" becomes 3 << 4 | 15,
// which is 63; one bad digit rejects the whole text.
std::optional<Sha256> parse_sha256_hex(std::string_view text) {
  Sha256 out{};
  if (text.size() != out.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

std::string format_sha256_hex(const Sha256& bytes) {
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Addresses are printed from their parsed value, so different spellings of one IPv6 address give
// the same text.
std::string normalize_host(const boost::urls::url_view_base& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().to_string();
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().to_string();
    default:
      return ascii_lower(url.host_name());
  }
}

}  // namespace velmora::commands

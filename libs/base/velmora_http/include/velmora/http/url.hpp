#pragma once

// http and https URLs read by the host rules of the WHATWG URL Standard, the
// rules browsers and Node's `URL` follow, so that the host a user reads in a
// URL is the one a request goes to:
//
//   "HTTP://127.1:8080/v1"      → host 127.0.0.1, port 8080, path /v1
//   "http://0x7f.1"             → host 127.0.0.1
//   "http://[::1]:1234/v1"      → host [::1]
//   "http://LocalHost./"        → host localhost. (letters lower-cased)
//   "http://%6c%6fcalhost"      → host localhost (escapes in a host decoded)
//   "http://[::1]@10.0.0.1/v1"  → host 10.0.0.1, user name "[::1]"
//   "http://127.0.0.1:1#@10.0.0.1" → host 127.0.0.1, fragment "@10.0.0.1"
//
// The authority ends at the first "/", "\", "?" or "#"; the host follows its
// last "@". Host names outside ASCII (which need IDNA) are refused, and a
// label starting "xn--" is taken as written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::http {

struct Url {
  enum class HostKind : unsigned char { name, ipv4, ipv6 };

  bool tls = false;  // https
  HostKind host_kind = HostKind::name;
  std::string host;                  // serialised: lower-case name, dotted IPv4, IPv6 in brackets
  std::optional<std::uint16_t> port;  // none when the URL names none or its scheme's default
  bool has_userinfo = false;         // an "@" in the authority, even with empty user and password
  std::string username;              // percent-encoded
  std::string password;              // percent-encoded
  std::string path = "/";            // percent-encoded, starting with "/"
  std::optional<std::string> query;     // without its "?"
  std::optional<std::string> fragment;  // without its "#"

  std::string_view scheme() const noexcept { return tls ? "https" : "http"; }
  std::uint16_t effective_port() const noexcept { return port ? *port : (tls ? 443 : 80); }
  // The host as a connection needs it: an IPv6 address without its brackets.
  std::string connect_host() const;
  // Host, and ":port" when the URL names a port other than the default.
  std::string authority() const;
  // The URL as the standard serialises it.
  std::string href() const;
  // The host as read is the name localhost, an address of 127.0.0.0/8 or ::1.
  // No name is looked up: "127.0.0.1.evil.example" is a name like any other.
  bool is_loopback() const noexcept;
  // Credentials go over HTTPS to any host and over plain HTTP only to loopback.
  bool may_carry_credentials() const noexcept { return tls || is_loopback(); }

  friend bool operator==(const Url&, const Url&) = default;
};

// The reason is a short text naming the fault ("the port is not a number",
// "only http and https URLs are supported", ...).
std::expected<Url, std::string> parse_url(std::string_view input);

// The text with the user name and password of its authority left out, for
// quoting a URL the user wrote in a message: "http://u:TOKEN@h/v1" →
// "http://h/v1". Works on text that does not parse as a URL too.
std::string without_userinfo(std::string_view text);
// The text without user name, password, query and fragment, which may each
// hold a secret ("https://u:PW@h/v1?key=K#t" → "https://h/v1"): what a
// message may quote of a URL. Works on text that does not parse too.
std::string quotable_url(std::string_view text);

}  // namespace velmora::http

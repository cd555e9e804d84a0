// Feeds arbitrary text to the URL reader. Beyond not crashing: what it reads
// serialises to a URL that reads back the same, and whether a host counts as
// loopback agrees with the system's own reading of the serialised host, so a
// host that is no loopback literal and not "localhost" never counts as one.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "velmora/http/url.hpp"

namespace {

using velmora::http::Url;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool loopback_by_the_system(const Url& url) {
  switch (url.host_kind) {
    case Url::HostKind::ipv4: {
      in_addr a{};
      check(::inet_pton(AF_INET, url.host.c_str(), &a) == 1);
      char text[INET_ADDRSTRLEN] = {};
      check(::inet_ntop(AF_INET, &a, text, sizeof text) != nullptr);
      check(url.host == text);
      return (ntohl(a.s_addr) >> 24) == 127;
    }
    case Url::HostKind::ipv6: {
      check(url.host.size() > 2 && url.host.front() == '[' && url.host.back() == ']');
      in6_addr a{};
      check(::inet_pton(AF_INET6, url.connect_host().c_str(), &a) == 1);
      return std::memcmp(&a, &in6addr_loopback, sizeof a) == 0;
    }
    case Url::HostKind::name: {
      // A name the C library would take for an address is an address.
      in_addr a{};
      check(::inet_aton(url.host.c_str(), &a) == 0);
      for (char c : url.host) {
        const auto b = static_cast<unsigned char>(c);
        check(b > 0x20 && b < 0x7f && !(c >= 'A' && c <= 'Z'));
        check(std::string_view("#%/:<>?@[\\]^|").find(c) == std::string_view::npos);
      }
      return url.host == "localhost";
    }
  }
  check(false);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = velmora::http::parse_url(text);
  if (!url) {
    check(!url.error().empty());
    return 0;
  }
  check(!url->host.empty());
  check(url->path.starts_with('/'));
  check(!url->port || *url->port != (url->tls ? 443 : 80));

  const bool loopback = loopback_by_the_system(*url);
  check(url->is_loopback() == loopback);
  check(url->may_carry_credentials() == (url->tls || loopback));

  const std::string href = url->href();
  const auto again = velmora::http::parse_url(href);
  check(again.has_value());
  check(again->scheme() == url->scheme());
  check(again->host_kind == url->host_kind);
  check(again->host == url->host);
  check(again->port == url->port);
  check(again->path == url->path);
  check(again->query == url->query);
  check(again->fragment == url->fragment);
  check(again->username == url->username);
  check(again->password == url->password);
  check(again->href() == href);
  return 0;
}

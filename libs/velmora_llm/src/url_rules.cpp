#include "velmora/llm/url_rules.hpp"

#include <string>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace velmora::llm {
namespace {

namespace urls = boost::urls;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_loopback(const urls::url_view& url) {
  if (!url.has_authority()) return false;
  switch (url.host_type()) {
    case urls::host_type::ipv4:
      return url.host_ipv4_address().to_bytes()[0] == 127;
    case urls::host_type::ipv6:
      return url.host_ipv6_address() == urls::ipv6_address::loopback();
    case urls::host_type::name:
      return equals_ignoring_ascii_case(url.host(), "localhost");
    default:
      return false;
  }
}

std::string quoted(std::string_view url) { return "`" + std::string(url) + "`"; }

}  // namespace

bool is_loopback_url(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  return parsed && is_loopback(*parsed);
}

Result<void> validate_ollama_base_url(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return fail("invalid Ollama base URL " + quoted(url) + ": " + parsed.error().message());
  const auto scheme = parsed->scheme_id();
  if (scheme != urls::scheme::http && scheme != urls::scheme::https) {
    return fail("refusing Ollama base URL " + quoted(url) + " — only http/https URLs are supported");
  }
  if (!is_loopback(*parsed)) {
    return fail("refusing non-loopback Ollama base URL " + quoted(url) +
                " — the built-in Ollama integration is loopback-only (add a custom endpoint for a remote server)");
  }
  return {};
}

Result<void> validate_endpoint_url(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return fail("invalid endpoint URL " + quoted(url) + ": " + parsed.error().message());
  const auto scheme = parsed->scheme_id();
  if (scheme == urls::scheme::https) return {};
  if (scheme == urls::scheme::http) {
    if (is_loopback(*parsed)) return {};
    return fail("refusing plain-HTTP endpoint " + quoted(url) +
                " on a non-loopback host — device output would cross the network unencrypted; use https (the OS "
                "trust store, including enterprise CAs, is honored)");
  }
  return fail("refusing endpoint " + quoted(url) + " — only http (loopback) or https URLs are supported");
}

}  // namespace velmora::llm

namespace velmora::llm {

bool is_https_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  return parsed && parsed->scheme_id() == boost::urls::scheme::https;
}

}  // namespace velmora::llm

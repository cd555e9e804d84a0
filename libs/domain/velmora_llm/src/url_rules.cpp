/*
 * Decides which base URLs a local or custom model server may have, and returns either the parsed
 * URL or a refusal worded for the user. read_base_url makes the shared checks, then
 * ollama_base_url and endpoint_url each add a rule about the host. The validate functions run the
 * same checks and drop the URL, so the two forms cannot disagree.
 */
#include "velmora/llm/url_rules.hpp"

#include <string>

namespace velmora::llm {
namespace {

std::string quoted(std::string_view url) { return "`" + http::quotable_url(url) + "`"; }

// The parse and the refusals every local base URL shares; `what` names the
// URL in refusals ("Ollama base URL", "endpoint"), `invalid_what` where it
// does not parse.
Result<http::Url> read_base_url(std::string_view url, std::string_view what, std::string_view invalid_what,
                                std::string_view no_scheme, std::string_view no_userinfo) {
  auto parsed = http::parse_url(url);
  if (!parsed) {
    // The scheme case is recognised by the exact error text of http::parse_url. If that wording
    // changes, such URLs fall through to the "invalid" message below.
    if (parsed.error() == "only http and https URLs are supported") {
      return fail("refusing " + std::string(what) + " " + quoted(url) + " \u2014 " + std::string(no_scheme));
    }
    return fail("invalid " + std::string(invalid_what) + " " + quoted(url) + ": " + parsed.error());
  }
  if (parsed->has_userinfo) {
    return fail("refusing " + std::string(what) + " " + quoted(url) + " \u2014 " + std::string(no_userinfo));
  }
  if (parsed->query || parsed->fragment) {
    return fail("refusing " + std::string(what) + " " + quoted(url) +
                " \u2014 a base URL takes no query or fragment (`?`, `#`)");
  }
  return std::move(*parsed);
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  auto parsed = http::parse_url(url);
  // A URL that does not parse counts as not loopback.
  return parsed && parsed->is_loopback();
}

Result<http::Url> ollama_base_url(std::string_view url) {
  auto parsed = read_base_url(url, "Ollama base URL", "Ollama base URL", "only http/https URLs are supported",
                              "a user name or password in the URL is not supported");
  if (!parsed) return parsed;
  if (!parsed->is_loopback()) {
    return fail("refusing non-loopback Ollama base URL " + quoted(url) +
                " \u2014 the built-in Ollama integration is loopback-only (add a custom endpoint for a remote server)");
  }
  return parsed;
}

Result<void> validate_ollama_base_url(std::string_view url) {
  auto parsed = ollama_base_url(url);
  // Only the error carries over, since the two Result types differ.
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

Result<http::Url> endpoint_url(std::string_view url) {
  auto parsed = read_base_url(url, "endpoint", "endpoint URL", "only http (loopback) or https URLs are supported",
                              "a user name or password in the URL is not supported; give the endpoint a token instead");
  if (!parsed) return parsed;
  // This check comes after the shared ones, so a URL with a user name is refused for that reason
  // first.
  if (!parsed->may_carry_credentials()) {
    return fail("refusing plain-HTTP endpoint " + quoted(url) +
                " on a non-loopback host \u2014 device output would cross the network unencrypted; use https (the OS "
                "trust store, including enterprise CAs, is honored)");
  }
  return parsed;
}

Result<void> validate_endpoint_url(std::string_view url) {
  auto parsed = endpoint_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

bool is_https_url(std::string_view url) {
  auto parsed = http::parse_url(url);
  // Looks at the scheme alone; the endpoint rules are not applied here.
  return parsed && parsed->tls;
}

// Strips every trailing slash before appending, so "/v1//" with "/chat" gives "/v1/chat". The path
// should bring its own leading slash, as none is added. The base is taken by value, which leaves
// the caller's URL unchanged.
http::Url with_path(http::Url base, std::string_view path) {
  while (!base.path.empty() && base.path.back() == '/') base.path.pop_back();
  base.path += path;
  return base;
}

}  // namespace velmora::llm

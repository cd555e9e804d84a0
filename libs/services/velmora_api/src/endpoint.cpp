/*
 * Builds the endpoint of an API controller from user or session input and resolves request paths
 * against it. endpoint_for_session picks a builder by the stored kind; the builders that take
 * input trim it, check it, parse it and end in endpoint_from_url, which demands a host, a trailing
 * slash and, except for generic endpoints, https. join_api_path then relies on that trailing slash
 * to keep a request under the base path. Failures come back as ApiError values, whose text has to
 * stay free of passwords. Whether credentials may travel to a URL is a separate question, answered
 * by check_credentials_transport.
 */
#include "velmora/api/endpoint.hpp"

#include "velmora/core/white_space.hpp"

namespace velmora::api {
namespace {

ApiError invalid_endpoint(std::string detail) { return {ApiError::Kind::invalid_endpoint, std::move(detail), {}}; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme of `text` lower-cased, when it starts with one ("x:").
std::optional<std::string> leading_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  std::string scheme;
  std::size_t i = 0;
  while (i < text.size() &&
         (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
    const char c = text[i++];
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (i == text.size() || text[i] != ':') return std::nullopt;
  return scheme;
}

// The URL standard reads a backslash as a slash in http and https URLs, so "\\other" must be
// recognised as naming a host too.
bool is_slash(char c) { return c == '/' || c == '\\'; }

}  // namespace

ApiEndpoint site_manager_endpoint() {
  // The parse result is dereferenced unchecked and endpoint_from_url is not run, so the constant
  // itself must be a valid https URL. It must also end in a slash, since connector_proxy_endpoint
  // appends "v1/..." to it directly.
  return {*http::parse_url(k_site_manager_base), inventory::ApiEndpointKind::site_manager};
}

ApiResult<ApiEndpoint> network_local_endpoint(std::string_view host) {
  const std::string h(core::trim_white_space(host));
  const auto bad = [&] {
    // What stood before an "@" may be a password: it is shown as "…".
    const auto at = h.rfind('@');
    // The last "@" is the split point because a password may hold one itself: "u:p@q@host" is
    // shown as "…@host".
    const std::string shown = at == std::string::npos ? http::quotable_url(h)
                                                      : "\u2026@" + http::quotable_url(h.substr(at + 1));
    return std::unexpected(invalid_endpoint("invalid controller host `" + shown + "`"));
  };
  if (h.empty()) return bad();
  // Only a name, an address and a port can pass, e.g. "[::1]:8443". A slash, "?", "#" or "@" would
  // otherwise change the meaning of the URL put together below.
  for (char c : h) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != ':' && c != '[' && c != ']') return bad();
  }
  auto url = http::parse_url("https://" + h);
  // The whole text may be quoted here because the loop has already turned away anything with an
  // "@".
  if (!url) return std::unexpected(invalid_endpoint("invalid controller host `" + h + "`: " + url.error()));
  if (url->has_userinfo || url->query || url->path != "/") return bad();
  // Set only after the check above, which needs to see the path that came from the input.
  url->path = "/proxy/network/integration/v1/";
  return endpoint_from_url(inventory::ApiEndpointKind::network_local, std::move(*url));
}

ApiResult<ApiEndpoint> connector_proxy_endpoint(std::string_view console_id) {
  const std::string_view c = core::trim_white_space(console_id);
  bool ok = !c.empty();
  // Without slashes, dots or percent signs the id stays a single path segment in the URL below.
  for (char ch : c) ok = ok && (is_alpha(ch) || is_digit(ch) || ch == '-');
  if (!ok) return std::unexpected(invalid_endpoint("invalid console id `" + std::string(console_id) + "`"));
  auto url = http::parse_url(std::string(k_site_manager_base) + "v1/connector/consoles/" + std::string(c) +
                             "/proxy/network/integration/v1/");
  if (!url) return std::unexpected(invalid_endpoint("invalid connector base: " + url.error()));
  return endpoint_from_url(inventory::ApiEndpointKind::connector_proxy, std::move(*url));
}

ApiResult<ApiEndpoint> check_base_url(std::string_view base_url) {
  const std::string t(core::trim_white_space(base_url));
  const auto scheme = leading_scheme(t);
  // Checked before parsing so that the message names only the scheme. Text without a scheme goes
  // on to the parser, which decides.
  if (scheme && *scheme != "http" && *scheme != "https") {
    return std::unexpected(invalid_endpoint("base URL must be http or https, got `" + *scheme + "`"));
  }
  auto url = http::parse_url(t);
  if (!url) {
    // Compares with the parser's exact wording; if that text changes, the error falls through to
    // the longer message below.
    if (url.error() == "the URL has no host") return std::unexpected(invalid_endpoint("base URL has no host"));
    return std::unexpected(invalid_endpoint("invalid base URL `" + http::quotable_url(t) + "`: " + url.error()));
  }
  if (url->has_userinfo) {
    return std::unexpected(invalid_endpoint("base URL must not embed credentials (use the auth scheme)"));
  }
  url->query.reset();
  url->fragment.reset();
  // Without the slash, joining "sites" to "/api" would replace the last segment and give "/sites".
  if (url->path.empty() || url->path.back() != '/') url->path += "/";
  return endpoint_from_url(inventory::ApiEndpointKind::generic, std::move(*url));
}

ApiResult<ApiEndpoint> endpoint_from_url(inventory::ApiEndpointKind kind, http::Url url) {
  const bool generic = kind == inventory::ApiEndpointKind::generic;
  // A generic endpoint may be plain http, for which check_credentials_transport decides whether
  // credentials may go along.
  if (!url.tls && !generic) {
    return std::unexpected(invalid_endpoint("endpoint must be https, got `http`"));
  }
  if (url.host.empty()) return std::unexpected(invalid_endpoint("endpoint has no host"));
  if (url.path.empty() || url.path.back() != '/') {
    return std::unexpected(invalid_endpoint("endpoint base path must end in `/`"));
  }
  return ApiEndpoint{std::move(url), kind};
}

ApiResult<ApiEndpoint> endpoint_for_session(const inventory::ApiSession& s) {
  using K = inventory::ApiEndpointKind;
  switch (s.kind) {
    case K::site_manager: return site_manager_endpoint();
    // A missing host becomes an empty one, which the builder refuses with its usual error.
    case K::network_local: return network_local_endpoint(s.host.value_or(""));
    case K::connector_proxy: return connector_proxy_endpoint(s.console_id.value_or(""));
    case K::generic: return check_base_url(s.base_url.value_or(""));
  }
  return std::unexpected(invalid_endpoint("unknown endpoint kind"));
}

ApiResult<http::Url> join_api_path(const http::Url& base, std::string_view path) {
  // Reference resolution by the URL standard's rules, written as an absolute
  // URL and read by the same parser as every request URL.
  std::string absolute;
  // A path may be a full URL with its own host; it is accepted here and compared with the base's
  // origin further down.
  if (leading_scheme(path)) {
    absolute = std::string(path);
  } else if (path.size() >= 2 && is_slash(path[0]) && is_slash(path[1])) {
    absolute = std::string(base.scheme()) + ":" + std::string(path);
  } else {
    absolute = std::string(base.scheme()) + "://" + base.authority();
    if (path.empty()) {
      absolute += base.path;
      if (base.query) absolute += "?" + *base.query;
    } else if (is_slash(path[0])) {
      absolute += path;
    } else if (path[0] == '?') {
      absolute += base.path + std::string(path);
    } else if (path[0] == '#') {
      absolute += base.path;
      if (base.query) absolute += "?" + *base.query;
      absolute += path;
    } else {
      // Keeps the base up to its last slash: "/api/v1/" and "sites" give "/api/v1/sites".
      absolute += base.path.substr(0, base.path.rfind('/') + 1) + std::string(path);
    }
  }
  auto url = http::parse_url(absolute);
  if (!url) return std::unexpected(ApiError{ApiError::Kind::invalid_path, http::quotable_url(path), url.error()});
  if (url->tls != base.tls || url->host != base.host || url->effective_port() != base.effective_port()) {
    return std::unexpected(ApiError{ApiError::Kind::escapes_host, endpoint_origin_text(base),
                                    endpoint_origin_text(*url)});
  }
  // Runs on the parsed path, where "../" is already resolved. The prefix test needs the base's
  // trailing slash, or "/api" would also admit "/apix". Any "%" or ";" in the path is refused,
  // even a plain "%20", because a server may decode "%2e%2e" or drop parameters after this check.
  // The query is not searched.
  if (!url->path.starts_with(base.path) || url->path.find_first_of("%;") != std::string::npos) {
    return std::unexpected(ApiError{ApiError::Kind::escapes_base, base.path, {}});
  }
  return std::move(*url);
}

ApiResult<void> check_credentials_transport(const http::Url& url) {
  if (url.may_carry_credentials()) return {};
  return std::unexpected(ApiError{ApiError::Kind::cleartext_credentials, origin_serialization(url), {}});
}

// The port is written even when the URL leaves it out, so two origins that differ only by port
// look different in the escapes_host message.
std::string endpoint_origin_text(const http::Url& url) {
  return std::string(url.scheme()) + "://" + url.host + ":" + std::to_string(url.effective_port());
}

std::string origin_serialization(const http::Url& url) { return std::string(url.scheme()) + "://" + url.authority(); }

}  // namespace velmora::api

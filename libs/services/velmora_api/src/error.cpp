/*
 * Turns an ApiError into the one sentence shown to the user. What first and second hold depends on
 * the kind: a detail, a path, a host or an origin, so the code that creates an error and its case
 * here must agree.
 */
#include "velmora/api/error.hpp"

#include <fmt/format.h>

namespace velmora::api {

std::string format_api_error(const ApiError& e) {
  using K = ApiError::Kind;
  // There is no default case, so a compiler can warn when a new kind has no text.
  switch (e.kind) {
    case K::invalid_endpoint: return "invalid API endpoint: " + e.first;
    case K::invalid_path: return fmt::format("request path `{}` is not a valid URL reference: {}", e.first, e.second);
    case K::escapes_host:
      return fmt::format("request escapes the controller host (endpoint {}, resolved {})", e.first, e.second);
    case K::escapes_base: return fmt::format("request path escapes the controller's API base `{}`", e.first);
    case K::invalid_method: return fmt::format("invalid HTTP method `{}`", e.first);
    case K::invalid_header: return fmt::format("invalid request header `{}`", e.first);
    // The value is left out on purpose of the text, since it is the key itself that was refused.
    case K::invalid_key_value: return "the API key is not a valid HTTP header value";
    case K::timed_out: return "API request timed out";
    case K::nothing_listening:
      // {0} repeats the host. Port 443 is fixed in the wording, so this kind and no_response fit
      // only connections to that port.
      return fmt::format(
          "nothing is listening on {0}:443 \u2014 did you mean {0}:8443? Self-hosted controllers commonly serve their "
          "API on 8443 (UniFi Network Application, Cisco vManage); UniFi OS consoles use 443. Add the port to the "
          "controller host.",
          e.first);
    case K::no_response:
      return fmt::format(
          "no response from {0}:443 \u2014 if the controller serves its API on 8443, add the port to the controller "
          "host ({0}:8443). Otherwise this machine cannot reach {0}:443 \u2014 check the firewall / cloud security "
          "group / VPN. Velmora connects directly and ignores any HTTP proxy.",
          e.first);
    case K::transport: return "HTTP transport error: " + e.first;
    case K::cleartext_credentials:
      return fmt::format(
          "credentials are sent only over HTTPS or to a loopback address; {} is plain HTTP to another host", e.first);
  }
  // Reached only when kind holds a value outside the enumeration.
  return "HTTP transport error: " + e.first;
}

}  // namespace velmora::api

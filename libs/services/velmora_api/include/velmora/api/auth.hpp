#pragma once

// A session's auth scheme with its secret resolved into one request header,
// the credential templates {{username}} / {{password}}, and the agent's
// read-only check.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmora/api/endpoint.hpp"
#include "velmora/core/error.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/http/client.hpp"

namespace velmora::api {

struct NoAuth {};
struct ApiKeyAuth {
  std::string value_prefix;
  core::SecretString secret;
  std::string header;
};
struct BearerAuth {
  core::SecretString secret;
};
struct BasicAuth {
  std::string username;
  core::SecretString secret;
};
using ResolvedAuth = std::variant<NoAuth, ApiKeyAuth, BearerAuth, BasicAuth>;

// An RFC 9110 token.
bool is_header_token(std::string_view name);
// "cookie", "authtoken", "x-auth-token" or "authorization", whole, any case.
bool is_session_auth_header(std::string_view name);
// A name that may carry a credential: one holding, in any case, auth, token,
// key, cookie, session, secret, pass, pwd, pin, otp, sign, credential, bearer
// or access. Such a header goes only where `http::Url::may_carry_credentials`
// allows.
bool is_credential_header(std::string_view name);

// The header the auth sets: Authorization for bearer and basic, the key
// header for an API key, none without auth.
std::optional<std::string> auth_header_name(const ResolvedAuth& auth);
// The header's value; none without auth.
std::optional<core::SecretString> auth_header_value(const ResolvedAuth& auth);
// The name parsed with blanks trimmed; a name that is not a token wipes the
// secret and fails with invalid_header quoting it as given.
ApiResult<ResolvedAuth> api_key_auth(std::string_view header, std::string_view value_prefix, core::SecretString secret);

// Refuses a placeholder whose words name a secret anywhere in a URL path.
Result<void> check_placeholder_placement(std::string_view path);

struct PlaceholderUse {
  bool username = false;
  bool password = false;
};
Result<PlaceholderUse> find_credential_placeholders(std::string_view path, const std::vector<http::Header>& headers,
                                                    const std::optional<std::string>& body);
void substitute_request_credentials(std::string_view username, const core::SecretString* password,
                                    std::vector<http::Header>& headers, std::optional<std::string>& body);

inline constexpr std::string_view k_get_only = "investigate-only: the agent may issue GET requests only";
// The joined URL of an agent request: GET only, inside the endpoint's base.
Result<http::Url> check_agent_request(const ApiEndpoint& endpoint, std::string_view method, std::string_view path);

}  // namespace velmora::api

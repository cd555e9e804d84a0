/*
 * Turns a session's auth scheme into one header name and value, tells which header names count as
 * credentials, and fills the username and password templates of a request. Templates take two
 * steps: find_credential_placeholders refuses a secret in the path and reports which values are
 * needed, then substitute_request_credentials writes them into header values and body in place. An
 * agent's request passes through check_agent_request, which lets GET through and hands the path to
 * join_api_path. Names are compared by folding ASCII letters alone, so the locale plays no part.
 */
#include "velmora/api/auth.hpp"

#include <array>

#include "velmora/core/base64.hpp"
#include "velmora/core/white_space.hpp"

namespace velmora::api {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Compared with whole lower-cased words, so an entry with a capital or a separator in it could not
// match.
constexpr std::array<std::string_view, 11> k_sensitive_words = {
    "pwd", "psk", "otp", "pin", "privkey", "passwd", "secret", "password", "passphrase", "credential", "credentials"};

// Splits the name into words at blanks, "-", "." and "_", and before a capital that follows a
// lower-case letter or digit. "userPIN" gives "user" and "pin" and hits; "passwordless" stays one
// word and does not.
bool names_a_secret(std::string_view name) {
  std::string spaced;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char prev = i > 0 ? name[i - 1] : '\0';
    if (c >= 'A' && c <= 'Z' && ((prev >= 'a' && prev <= 'z') || (prev >= '0' && prev <= '9'))) spaced += ' ';
    spaced += c;
  }
  std::string word;
  // Clears the word after each test so the next one starts empty; two separators in a row give an
  // empty word, which is no hit.
  const auto check = [&] {
    const bool hit = !word.empty() &&
                     std::find(k_sensitive_words.begin(), k_sensitive_words.end(), word) != k_sensitive_words.end();
    word.clear();
    return hit;
  };
  for (char c : spaced) {
    if (c == ' ' || c == '-' || c == '.' || c == '_') {
      if (check()) return true;
    } else {
      word += lower(c);
    }
  }
  // The last word has no separator behind it and is tested here.
  return check();
}

// The search resumes behind the inserted text, so a replacement that holds `from` itself is not
// expanded again. `from` must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Blanks, colons, control characters and bytes beyond ASCII fail, as does an empty name. The
// client applies the same test to the request method.
bool is_header_token(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_session_auth_header(std::string_view name) {
  return equals_ignoring_case(name, "cookie") || equals_ignoring_case(name, "authtoken") ||
         equals_ignoring_case(name, "x-auth-token") || equals_ignoring_case(name, "authorization");
}

bool is_credential_header(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // Pieces of the names services give their credential headers, matched
  // anywhere in the name: Authorization, X-API-Key, apikey, X-Vault-Token,
  // X-Session-Id, X-Hub-Signature-256, X-Pin, Pwd, X-Otp, X-Access-Code,
  // Bearer, ... A few harmless names are caught too, which only keeps them
  // off plain HTTP to another host.
  constexpr std::string_view words[] = {"auth", "token", "key", "cookie", "session",    "secret", "pass",
                                        "pwd",  "pin",   "otp", "sign",   "credential", "bearer", "access"};
  for (std::string_view word : words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Bearer and basic share the last return. A scheme added to the variant would land there too but
// get no value from auth_header_value, so both functions need the new case.
std::optional<std::string> auth_header_name(const ResolvedAuth& auth) {
  if (std::holds_alternative<NoAuth>(auth)) return std::nullopt;
  if (const auto* key = std::get_if<ApiKeyAuth>(&auth)) return key->header;
  return std::string("Authorization");
}

std::optional<core::SecretString> auth_header_value(const ResolvedAuth& auth) {
  if (const auto* key = std::get_if<ApiKeyAuth>(&auth)) {
    // Prefix and key are joined without a blank: "Token" and "abc" give "Tokenabc", so a prefix
    // that needs a blank must bring it.
    std::string value = key->value_prefix;
    value += key->secret.expose();
    return core::SecretString(std::move(value));
  }
  if (const auto* bearer = std::get_if<BearerAuth>(&auth)) {
    std::string value = "Bearer ";
    value += bearer->secret.expose();
    return core::SecretString(std::move(value));
  }
  if (const auto* basic = std::get_if<BasicAuth>(&auth)) {
    // User "ann" with password "pw" makes "ann:pw", sent as "Basic YW5uOnB3".
    std::string pair = basic->username + ":";
    pair += basic->secret.expose();
    const core::SecretString held(std::move(pair));
    std::string value = "Basic " + core::base64_encode(held.expose());
    return core::SecretString(std::move(value));
  }
  return std::nullopt;
}

ApiResult<ResolvedAuth> api_key_auth(std::string_view header, std::string_view value_prefix, core::SecretString secret) {
  const std::string_view name = core::trim_white_space(header);
  if (!is_header_token(name)) {
    // Moved into a local so the key ends with this block; a parameter may live on until the
    // caller's full expression ends.
    core::SecretString wiped = std::move(secret);
    return std::unexpected(ApiError{ApiError::Kind::invalid_header, std::string(header), {}});
  }
  return ApiKeyAuth{std::string(value_prefix), std::move(secret), std::string(name)};
}

// In "a/{{pin}}" the braces open at 2 and close at 7, so the name is the 3 characters from 4. An
// opening without a closing ends the scan without an error.
Result<void> check_placeholder_placement(std::string_view path) {
  std::size_t from = 0;
  while (true) {
    const auto open = path.find("{{", from);
    if (open == std::string_view::npos) return {};
    const auto close = path.find("}}", open + 2);
    if (close == std::string_view::npos) return {};
    const auto name = path.substr(open + 2, close - open - 2);
    if (names_a_secret(name)) {
      return fail("a credential must not be placed in a URL path \u2014 move {{" + std::string(name) +
                  "}} into the request body or a header");
    }
    from = close + 2;
  }
}

Result<PlaceholderUse> find_credential_placeholders(std::string_view path, const std::vector<http::Header>& headers,
                                                    const std::optional<std::string>& body) {
  if (auto placed = check_placeholder_placement(path); !placed) return std::unexpected(placed.error());
  PlaceholderUse use;
  // Flags only go from false to true, so a hit in one text survives the texts after it.
  const auto look = [&](std::string_view text) {
    use.username = use.username || text.find("{{username}}") != std::string_view::npos;
    use.password = use.password || text.find("{{password}}") != std::string_view::npos;
  };
  if (body) look(*body);
  for (const auto& h : headers) look(h.value);
  return use;
}

// A null password leaves {{password}} as written. Filling comes before build_request_headers in a
// send, so a control character brought into a header value by a credential is still refused there.
void substitute_request_credentials(std::string_view username, const core::SecretString* password,
                                    std::vector<http::Header>& headers, std::optional<std::string>& body) {
  const auto fill = [&](std::string& text) {
    replace_all(text, "{{username}}", username);
    if (password != nullptr) replace_all(text, "{{password}}", password->expose());
  };
  for (auto& h : headers) fill(h.value);
  if (body) fill(*body);
}

// The method is tested first and untrimmed, so " GET" is refused before the path is looked at.
Result<http::Url> check_agent_request(const ApiEndpoint& endpoint, std::string_view method, std::string_view path) {
  if (!equals_ignoring_case(method, "GET")) return fail(std::string(k_get_only));
  auto joined = join_api_path(endpoint.base, path);
  if (!joined) return fail(format_api_error(joined.error()));
  return std::move(*joined);
}

}  // namespace velmora::api

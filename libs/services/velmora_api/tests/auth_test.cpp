// Auth headers, credential templates and the agent's GET-only check.
#include <gtest/gtest.h>

#include "velmora/api/auth.hpp"
#include "velmora/api/client.hpp"

namespace velmora::api {
namespace {

std::string value_of(const ResolvedAuth& auth) {
  auto v = auth_header_value(auth);
  return v ? std::string(v->expose()) : std::string("<none>");
}

TEST(ApiAuth, EachSchemeSetsItsOneHeader) {
  EXPECT_EQ(auth_header_name(ResolvedAuth{NoAuth{}}), std::nullopt);
  const ResolvedAuth bearer = BearerAuth{core::SecretString("tok")};
  EXPECT_EQ(auth_header_name(bearer), "Authorization");
  EXPECT_EQ(value_of(bearer), "Bearer tok");
  const ResolvedAuth basic = BasicAuth{"admin", core::SecretString("pw")};
  // The Base64 form of "admin:pw".
  EXPECT_EQ(value_of(basic), "Basic YWRtaW46cHc=");
  // Spaces around the header name are trimmed, but the prefix keeps its trailing space, which
  // separates it from the key in "Key k1".
  auto key = api_key_auth(" X-API-KEY ", "Key ", core::SecretString("k1"));
  ASSERT_TRUE(key);
  EXPECT_EQ(auth_header_name(*key), "X-API-KEY");
  EXPECT_EQ(value_of(*key), "Key k1");
  // A space inside the name cannot be trimmed away, and a header name must be a single token.
  auto bad = api_key_auth("X API", "", core::SecretString("k1"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(format_api_error(bad.error()), "invalid request header `X API`");

  // The scheme's header replaces a user's header of any letter case.
  std::vector<http::Header> headers{{"x-api-key", "mine"}, {"Accept", "a"}};
  ASSERT_TRUE(auth_header_for_scheme(*key, headers));
  // Still two: "x-api-key" was removed and the scheme's header was appended after "Accept", hence
  // index 1 below.
  ASSERT_EQ(headers.size(), 2U);
  EXPECT_EQ(headers[1].name, "X-API-KEY");
  EXPECT_EQ(headers[1].value, "Key k1");
  // Creating the auth value accepts a newline in the key; the refusal comes only when the header
  // is built, and its message does not repeat the key.
  auto newline = api_key_auth("X-Key", "", core::SecretString("a\nb"));
  ASSERT_TRUE(newline);
  auto refused = auth_header_for_scheme(*newline, headers);
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_api_error(refused.error()), "the API key is not a valid HTTP header value");
}

TEST(ApiAuth, RequestHeadersAreTokensWithoutControls) {
  // A tab is the one control character tested here that a value may hold, and a repeated name is
  // allowed.
  EXPECT_TRUE(build_request_headers({{"Accept", "a\tb"}, {"Accept", "c"}}));
  for (const auto& h : {http::Header{"X Y", "v"}, http::Header{"X", "a\nb"}, http::Header{"X", "a\x7f"}}) {
    auto r = build_request_headers({h});
    ASSERT_FALSE(r);
    EXPECT_EQ(format_api_error(r.error()), "invalid request header `" + h.name + "`");
  }
}

TEST(ApiAuth, SecretPlaceholdersAreRefusedInPaths) {
  const std::pair<const char*, const char*> refused[] = {{"/x/{{password}}", "password"},
                                                         {"/x?{{dbPassword}}", "dbPassword"},
                                                         {"/{{db_secret}}", "db_secret"},
                                                         {"/{{site}}/{{user-pin}}", "user-pin"}};
  // The message names the offending placeholder, not the first one: the last path passes over
  // {{site}} and reports user-pin.
  for (const auto& [path, name] : refused) {
    SCOPED_TRACE(path);
    auto r = check_placeholder_placement(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, std::string("a credential must not be placed in a URL path \u2014 move {{") + name +
                                     "}} into the request body or a header");
  }
  // Names outside the credential rule pass, and so does "{{password", which is never closed and so
  // is no placeholder.
  for (const char* path : {"/{{username}}", "/{{site}}", "/{{apiKey}}", "/{{HTTPPassword}}", "/{{password"}) {
    EXPECT_TRUE(check_placeholder_placement(path)) << path;
  }
}

TEST(ApiAuth, CredentialTemplatesAreFoundAndFilled) {
  // One placeholder sits in a header name and one in a value, to show that only values are filled.
  std::vector<http::Header> headers{{"{{password}}", "x"}, {"Cookie", "u={{username}}"}};
  std::optional<std::string> body = "{\"p\":\"{{password}}\",\"q\":\"{{ password }}\"}";
  auto use = find_credential_placeholders("/login", headers, body);
  ASSERT_TRUE(use);
  EXPECT_TRUE(use->username);
  EXPECT_TRUE(use->password);
  // The same headers and body fail once the path itself holds the password placeholder.
  EXPECT_FALSE(find_credential_placeholders("/{{password}}", headers, body));

  const core::SecretString password("s3cret");
  substitute_request_credentials("admin", &password, headers, body);
  EXPECT_EQ(headers[0].name, "{{password}}");  // names are left alone
  EXPECT_EQ(headers[1].value, "u=admin");
  // The spaced form "{{ password }}" does not match and stays as it was.
  EXPECT_EQ(*body, "{\"p\":\"s3cret\",\"q\":\"{{ password }}\"}");

  std::optional<std::string> only_user = "{{username}}/{{password}}";
  std::vector<http::Header> none;
  // With a null password only the user name is filled, and the password placeholder remains in the
  // text.
  substitute_request_credentials("admin", nullptr, none, only_user);
  EXPECT_EQ(*only_user, "admin/{{password}}");
}

TEST(ApiAuth, TheAgentMayOnlyGetInsideTheBase) {
  const auto endpoint = check_base_url("https://ctl.example/api/");
  ASSERT_TRUE(endpoint);
  for (const char* method : {"GET", "get", "GeT"}) EXPECT_TRUE(check_agent_request(*endpoint, method, "x")) << method;
  // Letter case is ignored, but the method is not trimmed, so "GET " is refused like any other
  // method.
  for (const char* method : {"POST", "DELETE", "GET ", "HEAD"}) {
    auto r = check_agent_request(*endpoint, method, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, k_get_only);
  }
  // "../x" resolves to "/x", outside "/api/", so even a GET is refused.
  EXPECT_FALSE(check_agent_request(*endpoint, "GET", "../x"));
  EXPECT_TRUE(is_session_auth_header("X-Auth-TOKEN"));
  // Nearby names, including one with a trailing space, do not count as session headers.
  for (const char* name : {"set-cookie", "cookie ", "x-api-key"}) EXPECT_FALSE(is_session_auth_header(name)) << name;
}

}  // namespace
}  // namespace velmora::api

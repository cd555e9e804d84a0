// Endpoint bases by kind and the confinement of request paths to them.
#include <gtest/gtest.h>

#include "velmora/api/endpoint.hpp"

namespace velmora::api {
namespace {

using inventory::ApiEndpointKind;

// Pins the exact results of building API endpoints and of joining request paths to them. The first
// test feeds raw hosts, console ids and URLs to the builders and compares the whole href or the
// whole error text. The second joins paths to one local endpoint and checks that the result stays
// under its base path and origin. The last builds endpoints from a session, where the kind decides
// whether a base URL is needed.
TEST(ApiEndpoint, BuildersCheckTheirInputAndEndInASlash) {
  struct Case {
    const char* name;
    // Holds the finished result, since the builders run while the table is being filled; the loop
    // below only compares.
    ApiResult<ApiEndpoint> got;
    std::string href;  // empty: a failure with `error`
    std::string error;
  };
  const Case cases[] = {
      {"local host with port", network_local_endpoint("  10.0.0.5:8443 "),
       "https://10.0.0.5:8443/proxy/network/integration/v1/", ""},
      {"local default port dropped", network_local_endpoint("10.0.0.5:443"),
       "https://10.0.0.5/proxy/network/integration/v1/", ""},
      {"local IPv6", network_local_endpoint("[::1]:8443"), "https://[::1]:8443/proxy/network/integration/v1/", ""},
      {"local slash", network_local_endpoint(" a/b "), "", "invalid API endpoint: invalid controller host `a/b`"},
      {"local at sign", network_local_endpoint("u@h"), "", "invalid API endpoint: invalid controller host `\u2026@h`"},
      {"local password", network_local_endpoint(" admin:pw-secret@10.0.0.5:8443 "), "",
       "invalid API endpoint: invalid controller host `\u2026@10.0.0.5:8443`"},
      {"local query", network_local_endpoint("h?key=k-secret"), "", "invalid API endpoint: invalid controller host `h`"},
      {"local empty", network_local_endpoint("   "), "", "invalid API endpoint: invalid controller host ``"},
      {"console id", connector_proxy_endpoint("abc-123"),
       "https://api.ui.com/v1/connector/consoles/abc-123/proxy/network/integration/v1/", ""},
      {"console id underscore", connector_proxy_endpoint(" a_b"), "", "invalid API endpoint: invalid console id ` a_b`"},
      {"generic ftp", check_base_url("ftp://h/"), "", "invalid API endpoint: base URL must be http or https, got `ftp`"},
      {"generic user", check_base_url("https://u@h/"), "",
       "invalid API endpoint: base URL must not embed credentials (use the auth scheme)"},
      {"generic password only", check_base_url("https://:p@h/"), "",
       "invalid API endpoint: base URL must not embed credentials (use the auth scheme)"},
      {"generic query and fragment", check_base_url(" https://h/api?x=1#f "), "https://h/api/", ""},
      {"generic http no path", check_base_url("http://h"), "http://h/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty href selects the failure branch, so a row that should succeed must name its href. A
    // failed ASSERT leaves the test, and later rows do not run.
    if (c.href.empty()) {
      ASSERT_FALSE(c.got);
      EXPECT_EQ(format_api_error(c.got.error()), c.error);
    } else {
      ASSERT_TRUE(c.got) << format_api_error(c.got.error());
      EXPECT_EQ(c.got->base.href(), c.href);
    }
  }
  EXPECT_EQ(site_manager_endpoint().base.href(), "https://api.ui.com/");
  // The URL is parsed beforehand, so this reaches the scheme check directly: http is refused for a
  // local controller, although check_base_url accepts it above.
  auto local_http = endpoint_from_url(ApiEndpointKind::network_local, *http::parse_url("http://h/x/"));
  ASSERT_FALSE(local_http);
  EXPECT_EQ(format_api_error(local_http.error()), "invalid API endpoint: endpoint must be https, got `http`");
}

TEST(ApiEndpoint, RequestPathsStayUnderTheBase) {
  // The non-default port matters: it lets a row with the same host on 443 count as a different
  // origin.
  const auto endpoint = network_local_endpoint("10.0.0.5:8443");
  ASSERT_TRUE(endpoint);
  const std::string base = "/proxy/network/integration/v1/";
  const std::string escapes_base = "request path escapes the controller's API base `" + base + "`";
  struct Case {
    std::string path;
    std::string result;  // the joined path and query, or the error text
    bool ok;
  };
  // "sites/%2e%2e" is treated like "sites/.." and lands on the base itself, while "sites/../../x"
  // climbs one level above v1/ and is refused. An encoded slash, a space and a semicolon are
  // refused with the same text even though they do not climb. A path that already starts with the
  // base is not prefixed again.
  const Case cases[] = {
      {"sites", base + "sites", true},
      {"", base, true},
      {base + "sites", base + "sites", true},
      {"sites/%2e%2e", base, true},
      {"sites?q=a%20b", base + "sites?q=a%20b", true},
      {"/api/x", escapes_base, false},
      {"../x", escapes_base, false},
      {"sites/../../x", escapes_base, false},
      {"%2e%2e/x", escapes_base, false},
      {"sites%2Fx", escapes_base, false},
      {"a b", escapes_base, false},
      {"x;y", escapes_base, false},
      {"https://evil.example/x",
       "request escapes the controller host (endpoint https://10.0.0.5:8443, resolved https://evil.example:443)", false},
      {"//evil.example/x",
       "request escapes the controller host (endpoint https://10.0.0.5:8443, resolved https://evil.example:443)", false},
      {"https://10.0.0.5/proxy/network/integration/v1/x",
       "request escapes the controller host (endpoint https://10.0.0.5:8443, resolved https://10.0.0.5:443)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto joined = join_api_path(endpoint->base, c.path);
    if (c.ok) {
      ASSERT_TRUE(joined) << format_api_error(joined.error());
      // The question mark is added only when a query exists, so path and query compare as one
      // text.
      EXPECT_EQ(joined->path + (joined->query ? "?" + *joined->query : ""), c.result);
    } else {
      ASSERT_FALSE(joined);
      EXPECT_EQ(format_api_error(joined.error()), c.result);
    }
  }
}

TEST(ApiEndpoint, SessionsBuildTheirKindsEndpoint) {
  inventory::ApiSession s;
  s.kind = ApiEndpointKind::generic;
  s.base_url = "https://ctl.example:8443/api";
  auto generic = endpoint_for_session(s);
  ASSERT_TRUE(generic);
  EXPECT_EQ(origin_serialization(generic->base), "https://ctl.example:8443");
  // This form spells out the port even when it is the https default, unlike the href of the same
  // endpoint.
  EXPECT_EQ(endpoint_origin_text(site_manager_endpoint().base), "https://api.ui.com:443");
  // Without a base URL the generic kind has nothing to build from; the same session then succeeds
  // as site_manager, whose address is fixed.
  s.base_url.reset();
  EXPECT_FALSE(endpoint_for_session(s));
  s.kind = ApiEndpointKind::site_manager;
  EXPECT_TRUE(endpoint_for_session(s));
}

}  // namespace
}  // namespace velmora::api

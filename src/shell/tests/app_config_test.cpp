/*
 * Pins the built-in application configuration and the rules that decide which framework commands
 * the page may call. The first two tests compare the settings and the assembled context with fixed
 * values, so an intended change to those settings needs a matching change here. The others run
 * commands, addresses and patterns through the access checks, where the refused rows matter as
 * much as the accepted ones.
 */
#include "velmora/shell/app_config.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(AppConfig, PolicyAndPluginSettings) {
  const auto& c = app_config();
  EXPECT_TRUE(c.content_security_policy.starts_with(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src "
      "'self' data: blob:; connect-src 'self' ipc: http://ipc.localhost https://"));
  EXPECT_FALSE(c.content_security_policy.ends_with(";"));
  // connect-src: own origin, the bridge's two, the cloud API and three sign-in origins.
  const auto connect = c.content_security_policy.substr(c.content_security_policy.find("connect-src"));
  // Each source follows one space, so seven spaces mean seven sources. The slice runs to the end
  // of the policy, so a directive added after connect-src would also upset this count.
  EXPECT_EQ(std::count(connect.begin(), connect.end(), ' '), 7);
  EXPECT_NE(connect.find(cloud_api_origin), std::string_view::npos);

  EXPECT_EQ(c.plugins["deep-link"]["desktop"]["schemes"], nlohmann::json::array({"velmora"}));
  const auto endpoint = c.plugins["updater"]["endpoints"].at(0).get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://") && endpoint.ends_with("/updates/prod/latest.json"));
  EXPECT_EQ(c.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);

  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.width, 1400);
  EXPECT_EQ(c.window.min_height, 640);
  EXPECT_FALSE(c.window.zoom_hotkeys_enabled);
}

TEST(AppConfig, ContextCarriesIconAssetsAndGrant) {
  const auto ctx = build_app_context(embedded_assets());
  EXPECT_EQ(ctx.default_window_icon.size(), 1024u);
  // Addresses are compared: the context must point at the embedded table itself, not at a copy.
  EXPECT_EQ(ctx.assets, &embedded_assets());
  EXPECT_EQ(ctx.package.version, "6.5.5");
  EXPECT_EQ(ctx.acl.granted().size(), 101u);
}

// A known command that was not granted and an unknown one get different verdicts. Names match by
// exact case, so title is allowed while Title is not found, and download_and_install is granted
// although download and install are each refused.
TEST(FrameworkAcl, GrantDecidesFrameworkCalls) {
  const auto acl = FrameworkAcl::built_in();
  using V = FrameworkAcl::Verdict;
  struct Case {
    std::string key;
    V verdict;
  };
  const std::vector<Case> cases = {
      {"plugin:process|restart", V::allowed},
      {"plugin:process|exit", V::not_allowed},
      {"plugin:updater|check", V::allowed},
      {"plugin:updater|download_and_install", V::allowed},
      {"plugin:updater|download", V::not_allowed},
      {"plugin:updater|install", V::not_allowed},
      {"plugin:dialog|open", V::allowed},
      {"plugin:dialog|save", V::allowed},
      {"plugin:dialog|message", V::not_allowed},
      {"plugin:clipboard-manager|write_text", V::allowed},
      {"plugin:clipboard-manager|write_image", V::not_allowed},
      {"plugin:opener|open_url", V::allowed},
      {"plugin:opener|open_path", V::not_allowed},
      {"plugin:opener|reveal_item_in_dir", V::not_allowed},
      {"plugin:window|set_title", V::not_allowed},
      {"plugin:window|title", V::allowed},
      {"plugin:log|log", V::not_allowed},
      {"plugin:deep-link|get_current", V::allowed},
      {"plugin:deep-link|register", V::not_allowed},
      {"plugin:nothing|here", V::not_found},
      {"plugin:window|Title", V::not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto d = acl.check(c.key, "main", true);
    EXPECT_EQ(d.verdict, c.verdict);
    if (c.verdict == V::not_allowed) {
      EXPECT_EQ(d.error, "Command " + c.key + " not allowed by ACL");
    }
    if (c.verdict == V::not_found) {
      EXPECT_EQ(d.error, "Command " + c.key + " not found");
    }
  }
  EXPECT_EQ(acl.check("plugin:opener|open_url", "main", true).scope, 1);
  // Another window, or a page that is not the application's own, gets nothing.
  EXPECT_EQ(acl.check("plugin:process|restart", "second", true).verdict, V::not_allowed);
  EXPECT_EQ(acl.check("plugin:process|restart", "main", false).verdict, V::not_allowed);
}

// A host that merely starts with the application's own host name is refused, as are plain http and
// a mail address other than the listed one.
TEST(FrameworkAcl, OpenerScope) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://api.velmora.app/signin?x=1", true},
      {"https://velmora.app/docs/a/b", true},
      {"https://updates.velmora.app/", true},
      {"mailto:support@velmora.app", true},
      {"mailto:someone@example.com", false},
      {"tel:+123", false},
      {"https://example.com/", false},
      {"https://velmora.app.example.com/", false},
      {"http://velmora.app/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(FrameworkAcl::opener_allows(c.url), c.allowed);
  }
}

// A star stands for any run of characters, including none and including slashes, and the pattern
// must cover the whole text: a*c matches abbbc but not abcd, where the d is left over.
TEST(FrameworkAcl, GlobMatching) {
  EXPECT_TRUE(glob_match("a*c", "abbbc"));
  EXPECT_TRUE(glob_match("a*", "a"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "a/x/b/y/c"));
  EXPECT_FALSE(glob_match("a*c", "abcd"));
  EXPECT_FALSE(glob_match("abc", "ab"));
}

}  // namespace
}  // namespace velmora::shell

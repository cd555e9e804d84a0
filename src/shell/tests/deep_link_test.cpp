/*
 * Checks how the application's own links are recognised, normalised and picked out of launch
 * arguments, and how a text is judged to be an absolute URL. The link tests compare the normalised
 * form, so their rows double as a list of the parsing rules the code must keep. An input that is
 * not a usable link gives an empty result, not an error.
 */
#include "velmora/shell/deep_link.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

// Expected values are what Node's URL (WHATWG) gives for the same input.
TEST(DeepLink, ParsesLikeTheUrlStandard) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"velmora://host/path?q=1", "velmora://host/path?q=1", "/path"},
      {"VELMORA://X", "velmora://X", ""},
      {"velmora://a", "velmora://a", ""},
      {"velmora://b", "velmora://b", ""},
      {"velmora:", "velmora:", ""},
      {"velmora:foo bar", "velmora:foo bar", "foo bar"},
      {"velmora://h/a/../b", "velmora://h/b", "/b"},
      {"velmora://h/a/..", "velmora://h/", "/"},
      {"velmora://h/./a/%2e%2E/c", "velmora://h/c", "/c"},
      {"velmora:///", "velmora:///", "/"},
      {"velmora:/.//p", "velmora:/.//p", "//p"},
      {"velmora://user:pa:ss@h:0080/p", "velmora://user:pa%3Ass@h:80/p", "/p"},
      {"velmora://u@@h/", "velmora://u%40@h/", "/"},
      {"velmora://user@", std::nullopt, ""},
      {"velmora://:80", std::nullopt, ""},
      {"velmora://h:65536", std::nullopt, ""},
      {"velmora://h:8x", std::nullopt, ""},
      {"velmora://h o/", std::nullopt, ""},
      {"velmora://[::1]:9/x", "velmora://[::1]:9/x", "/x"},
      {"velmora://[1:0:0:2::ffff:1.2.3.4]/", "velmora://[1::2:0:ffff:102:304]/", "/"},
      {"velmora://[::1", std::nullopt, ""},
      {"velmora://h/é ?é=\"<>`#é `", "velmora://h/%C3%A9%20?%C3%A9=%22%3C%3E`#%C3%A9%20%60", "/%C3%A9%20"},
      {"  velmora://h/\tp\n ", "velmora://h/p", "/p"},
      {"velmora://%zz/", "velmora://%zz/", "/"},
      {"velmora://h/a\\b", "velmora://h/a\\b", "/a\\b"},
      {"velmora://h?#", "velmora://h?#", ""},
      {"velmora://auth/callback?code=abc&state=xyz", "velmora://auth/callback?code=abc&state=xyz", "/callback"},
      {"C:\\Program Files\\velmora.exe", std::nullopt, ""},
      {"/usr/bin/velmora", std::nullopt, ""},
      {"https://x", std::nullopt, ""},
      {"velmorax://h", std::nullopt, ""},
      {"velmora+1://h", std::nullopt, ""},
      {"velmora://h^/", std::nullopt, ""},
      {"velmora://[0:0:0:0:0:0:0:0]/", "velmora://[::]/", "/"},
      {"velmora://[1:2:0:0:3:0:0:4]/", "velmora://[1:2::3:0:0:4]/", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto link = parse_deep_link(c.input);
    ASSERT_EQ(link.has_value(), c.href.has_value());
    if (link) {
      EXPECT_EQ(link->href, *c.href);
      EXPECT_EQ(link->path, c.path);
    }
  }
}

// The scheme need not be the application's own. With https a host is required, so nothing after
// the slashes fails, while velmora: passes with no host at all. A scheme must start with a letter,
// which rules out 1http.
TEST(DeepLink, AbsoluteUrls) {
  struct Case {
    std::string input;
    bool absolute;
  };
  const std::vector<Case> cases = {
      {"velmora://auth/callback?code=1", true},
      {"https://example.com/a", true},
      {"HTTPS://example.com", true},
      {"https:example.com", true},
      {"http://[::1]:8080/", true},
      {"file:///tmp/x", true},
      {"mailto:someone@example.com", true},
      {"velmora:", true},
      {"https://", false},
      {"https://exa mple.com/", false},
      {"http://[::1/", false},
      {"velmora://:80", false},
      {"/relative/path", false},
      {"no scheme", false},
      {"", false},
      {"1http://x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(is_absolute_url(c.input), c.absolute);
  }
}

// The stray byte ff and the unfinished sequence starting with c3 each become one U+FFFD, whose
// UTF-8 bytes are EF BF BD.
TEST(DeepLink, InvalidUtf8BecomesReplacementCharacters) {
  const auto link = parse_deep_link("velmora://h/\xff\xc3");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->href, "velmora://h/%EF%BF%BD%EF%BF%BD");
}

// A link counts as sole only when it is the one argument after the program name: the row with a
// flag beside its link still forwards that link but has no sole one.
TEST(DeepLink, LinksAmongLaunchArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> forwarded;
    std::optional<std::string> sole;
  };
  const std::vector<Case> cases = {
      {"no arguments", {"/usr/bin/velmora"}, {}, std::nullopt},
      {"one link",
       {"/usr/bin/velmora", "velmora://host/path?q=1"},
       {"velmora://host/path?q=1"},
       "velmora://host/path?q=1"},
      {"two links, in order",
       {"/usr/bin/velmora", "velmora://a", "velmora://b"},
       {"velmora://a", "velmora://b"},
       std::nullopt},
      {"capital scheme", {"velmora", "VELMORA://X"}, {"velmora://X"}, "velmora://X"},
      {"other schemes and plain words skipped",
       {"C:\velmora.exe", "https://example.com", "--flag", "velmora://ok"},
       {"velmora://ok"},
       std::nullopt},
      {"a lone argument that is not a link", {"velmora", "https://x"}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& link : deep_links_in(c.argv)) got.push_back(link.href);
    EXPECT_EQ(got, c.forwarded);
    const auto sole = sole_deep_link(c.argv);
    EXPECT_EQ(sole.has_value(), c.sole.has_value());
    if (sole && c.sole) {
      EXPECT_EQ(sole->href, *c.sole);
    }
  }
}

}  // namespace
}  // namespace velmora::shell

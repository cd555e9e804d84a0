/*
 * Checks how dropped URIs become local paths and how a drag is written as JSON, by calling the
 * functions directly with no window or display. Each test walks its own table of inputs and
 * expected results, and SCOPED_TRACE names the failing row. Rows share no state, so their order
 * does not matter.
 */
#include "velmora/shell/file_drop.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::shell {
namespace {

// A path is expected only for a whole, absolute file URI. Scheme and host match in any letter
// case, and escapes are decoded exactly once: "two%20words%25.txt" becomes "two words%.txt".
TEST(FileDrop, LocalPathsFromFileUris) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  } const cases[] = {
      {"file:///home/ann/notes.txt", "/home/ann/notes.txt"},
      {"FILE:///tmp/a", "/tmp/a"},
      {"file://localhost/tmp/a", "/tmp/a"},
      {"file://LocalHost/tmp/a", "/tmp/a"},
      {"file:///tmp/two%20words%25.txt", "/tmp/two words%.txt"},
      {"file:///tmp/%e2%82%ac%C3%A9", "/tmp/\xe2\x82\xac\xc3\xa9"},
      {"file:///tmp/%23hash", "/tmp/#hash"},
      {"file:///", "/"},
      // Other machines, schemes and forms are not local files.
      {"file://server/share/a", std::nullopt},
      {"file://localhostx/a", std::nullopt},
      {"http://example.com/a", std::nullopt},
      {"smb://server/share/a", std::nullopt},
      {"/tmp/a", std::nullopt},
      {"file:relative", std::nullopt},
      {"file://", std::nullopt},
      {"file:///tmp/a?x=1", std::nullopt},
      {"file:///tmp/a#frag", std::nullopt},
      // Broken escapes, a NUL byte and a name that is not UTF-8 are refused.
      {"file:///tmp/a%2", std::nullopt},
      {"file:///tmp/a%", std::nullopt},
      {"file:///tmp/a%zz", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
      {"file:///tmp/%ff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(local_path_from_uri(c.uri), c.path);
  }
}

// One unusable line never spoils the list: comments, blank lines and remote URIs drop out and the
// rest keep their order. CRLF and bare LF both end a line, the last line needs no ending, and
// blanks around a URI are trimmed.
TEST(FileDrop, UriListsKeepLocalFilesInOrder) {
  struct Case {
    std::string list;
    std::vector<std::string> paths;
  } const cases[] = {
      {"file:///a\r\nfile:///b%20c\r\n", {"/a", "/b c"}},
      {"file:///a\nfile:///b", {"/a", "/b"}},
      {"# a comment\r\n\r\nfile:///a\r\nhttp://x/y\r\n  file:///b  \r\n", {"/a", "/b"}},
      {"http://x/y\r\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(local_paths_from_uri_list(c.list), c.paths);
  }
}

// Coordinates are multiplied by the scale and come out whole: 0.25 at scale 2 is 0.5, reported as
// 1, so cutting off the fraction would fail.
TEST(FileDrop, PayloadPositionIsInPhysicalPixels) {
  struct Case {
    double x, y;
    int scale;
    int px, py;
  } const cases[] = {
      {10, 20, 1, 10, 20}, {10, 20, 2, 20, 40}, {10.5, 0.25, 2, 21, 1}, {7, 3, 0, 7, 3},  // an unknown scale counts as 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " x" << c.scale);
    const auto payload = nlohmann::json::parse(drag_event_payload({"/a b", "/c"}, c.x, c.y, c.scale));
    EXPECT_EQ(payload, (nlohmann::json{{"paths", {"/a b", "/c"}}, {"position", {{"x", c.px}, {"y", c.py}}}}));
  }
}

}  // namespace
}  // namespace velmora::shell

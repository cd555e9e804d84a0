/*
 * Tests parse_mobaxterm_bookmarks on INI texts whose session fields are separated by percent
 * signs: the fields themselves, the groups, the skipped sessions and the missing section.
 * read_moba unwraps a result that must be good and gives an empty import otherwise. Warnings are
 * compared as whole lists, so their order and number count too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/importers/import.hpp"

namespace velmora::importers {
namespace {

ParsedImport read_moba(std::string_view text) {
  auto r = parse_mobaxterm_bookmarks(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : format_import_error(r.error()));
  return r ? std::move(*r) : ParsedImport{};
}

TEST(MobaXterm, BookmarkWithGroupAndKey) {
  // Fields go by position, so empty ones must be counted and not dropped: r2 has neither port nor
  // user and still finds its key path. __PERCENT__ stands for a percent sign inside a field, which
  // a plain one would split.
  const auto p = read_moba(
      "[Bookmarks]\r\nSubRep=Lab\\Core\r\nImgNum=42\r\n"
      "r1= #109#0%10.0.0.1%22%admin%%-1%-1%%%%%0%0%0%C:\\keys\\r1.pem\r\n"
      "r2= #109#0%10.0.0.2%%%%-1%-1%%%%%0%0%0%_CurrentDrive_:\\keys\\a.pem\r\n"
      "r3= #109#0%my__PERCENT__host%abc%%%-1%-1%%%%%0%0%0%nokeypath\r\n");
  ASSERT_EQ(p.connections.size(), 3u);
  const auto& a = p.connections[0];
  EXPECT_EQ(a.name, "r1");
  EXPECT_EQ(a.host, "10.0.0.1");
  EXPECT_EQ(a.port, 22);
  EXPECT_EQ(a.username, "admin");
  EXPECT_EQ(a.group, "Lab/Core");
  EXPECT_EQ(a.identity_file->string(), "C:\\keys\\r1.pem");
  EXPECT_EQ(a.auth_kind, ImportAuthKind::public_key_file);
  EXPECT_EQ(p.connections[1].identity_file->string(), "C:\\keys\\a.pem");
  EXPECT_FALSE(p.connections[1].username);
  EXPECT_EQ(p.connections[2].host, "my%host");
  // "abc" is no number, so the default applies, whereas a port of 0 is kept in the next test.
  EXPECT_EQ(p.connections[2].port, 22);
  EXPECT_FALSE(p.connections[2].identity_file);
  EXPECT_EQ(p.connections[2].auth_kind, ImportAuthKind::unknown);
}

TEST(MobaXterm, SkippedBookmarksAndPorts) {
  // The number after the second # tells the kind of session: 0 is imported, 4 is reported as RDP,
  // and 8 is reported by its number.
  const auto p = read_moba(
      "[Bookmarks_1]\n"
      "rdp=#91#4%h%3389\n"
      "odd=#91#8%h\n"
      "nohost=#109#0%%22\n"
      "short=#109#0\n"
      "zero=#109#0%h%0\n"
      "plus=#109#0%h%+2200\n");
  ASSERT_EQ(p.connections.size(), 2u);
  EXPECT_EQ(p.connections[0].port, 0);  // kept for the review to flag
  EXPECT_EQ(p.connections[1].port, 2200);
  EXPECT_EQ(p.warnings, (std::vector<std::string>{"skipped non-SSH session 'rdp' (RDP)",
                                                  "skipped non-SSH session 'odd' (session type 8)",
                                                  "skipped 'nohost': no host", "skipped 'short': no host"}));
}

TEST(MobaXterm, SectionsAndGroups) {
  const auto p = read_moba(
      "[Settings]\nfake=#109#0%ignored\n"
      "[Bookmarks]\nfirst=#109#0%h1\nSubRep=A/B\\C\nsecond=#109#0%h2\n"
      "; a comment\n# another\n"
      "[Bookmarks_2]\nthird=#109#0%h3\nSubRep=\nfourth=#109#0%h4\n");
  std::vector<std::optional<std::string>> groups;
  for (const auto& c : p.connections) groups.push_back(c.group);
  // SubRep applies to the lines after it and ends with its section, so first and third have no
  // group, and an empty SubRep leaves fourth without one. In A/B\C the backslash separates levels
  // and the slash belongs to a name, which gives A-B/C.
  EXPECT_EQ(groups, (std::vector<std::optional<std::string>>{std::nullopt, "A-B/C", std::nullopt, std::nullopt}));
}

TEST(MobaXterm, NoBookmarkSection) {
  // The parser does not strip a byte order mark itself, so the section line that follows one is
  // not recognised.
  for (std::string_view text : {"[Settings]\nr1=#109#0%10.0.0.1\n", "\xEF\xBB\xBF[Bookmarks]\nr1=#109#0%h\n"}) {
    auto r = parse_mobaxterm_bookmarks(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(format_import_error(r.error()),
              "nothing importable found: no [Bookmarks] section found (not a MobaXterm.ini / .mxtsessions file?)");
  }
  // A bookmark section without entries is an empty import, not an error.
  EXPECT_TRUE(read_moba("[Bookmarks]\n").connections.empty());
}

}  // namespace
}  // namespace velmora::importers

/*
 * Tests the helpers around the importers one at a time: turning names into ids, decoding file
 * text, expanding home paths, filtering host patterns, grouping connections by identity, reading
 * ports and wording errors. The last test goes through parse_import_source and checks that a
 * source ends up in its own parser. Bytes beyond ASCII are written as hex escapes, so the expected
 * texts do not depend on the encoding of the source.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/importers/import.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::importers {
namespace {

TEST(ImportSlug, ReducesToIdForm) {
  struct Case {
    std::string_view in, out;
  };
  // A run of other characters becomes one hyphen: the " (" in "R1 (edge)" gives a single "-", and
  // so do the two bytes of one accented letter. Spaces in front add nothing and hyphens at the end
  // are cut, yet the leading one of "-x" stays. A name made only of such characters leaves
  // nothing.
  const Case cases[] = {
      {"core sw1.lab", "core-sw1-lab"},
      {"  R1 (edge) ", "R1-edge"},
      {"Ab__c--", "Ab__c"},
      {"-x", "-x"},
      {"\xC3\x84\xC3\x96", ""},
      {"***", ""},
      {"a\xC3\xA9"
       "b",
       "a-b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(slugify_id(c.in), c.out);
  }
}

TEST(ImportDeviceId, NameThenHostThenDevice) {
  // The host is used only when the name reduces to nothing, and the fixed word only when both do.
  EXPECT_EQ(derive_device_id("***", "10.0.0.1"), "10-0-0-1");
  EXPECT_EQ(derive_device_id("\xC3\x84\xC3\x96", "\xE2\x80\x94"), "device");
  EXPECT_EQ(derive_device_id("core 1", "10.0.0.1"), "core-1");
}

TEST(ImportDecode, Utf8KeptElseWindows1252) {
  EXPECT_EQ(decode_import_text("\xEF\xBB\xBFhost"), "\xEF\xBB\xBFhost");  // the mark stays
  // E9 at the end is not well-formed UTF-8, so the text is read as Windows-1252, where that byte
  // is U+00E9, written C3 A9 in UTF-8.
  EXPECT_EQ(decode_import_text("r\xE9"), "r\xC3\xA9");
  EXPECT_EQ(decode_import_text("\x80"), "\xE2\x82\xAC");
  // Windows-1252 assigns no character to these five bytes; each becomes U+FFFD instead of
  // vanishing.
  EXPECT_EQ(decode_import_text("\x81\x8D\x8F\x90\x9D"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // From A0 up the code point equals the byte value, while 9F below that maps elsewhere, to
  // U+0178.
  EXPECT_EQ(decode_import_text("\x9F\xA0\xFF"), "\xC5\xB8\xC2\xA0\xC3\xBF");
}

// Without a mark, UTF-16 is known by its zero bytes, all on one side of the
// byte pairs; a text of a few bytes is left as it is.
TEST(ImportDecode, Utf16WithoutByteOrderMark) {
  // The length is passed because a plain literal would end at its first zero byte: seven
  // characters make 14 bytes.
  const std::string le("h\0o\0s\0t\0\n\0r\0\xE9\0", 14);
  const std::string be("\0h\0o\0s\0t\0\n\0r\0\xE9", 14);
  EXPECT_EQ(decode_import_text(le), "host\nr\xC3\xA9");
  EXPECT_EQ(decode_import_text(be), "host\nr\xC3\xA9");
  EXPECT_EQ(decode_import_text(std::string("a\0", 2)), std::string("a\0", 2));
  EXPECT_EQ(decode_import_text("host\nr1\n"), "host\nr1\n");
}

TEST(ImportDecode, Utf16WithByteOrderMark) {
  // "é€😀" in UTF-16 LE and BE, each after its mark, which is dropped.
  const std::string le("\xFF\xFE\xE9\x00\xAC\x20\x3D\xD8\x00\xDE", 10);
  const std::string be("\xFE\xFF\x00\xE9\x20\xAC\xD8\x3D\xDE\x00", 10);
  // The units D83D DE00 are a surrogate pair for U+1F600 and must be joined before encoding, which
  // gives the last four bytes, F0 9F 98 80.
  const std::string want = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(decode_import_text(le), want);
  EXPECT_EQ(decode_import_text(be), want);
  // An unpaired surrogate and an odd last byte become U+FFFD.
  EXPECT_EQ(decode_import_text(std::string("\xFF\xFE\x00\xD8"
                                           "a\x00"
                                           "b",
                                           7)),
            "\xEF\xBF\xBD"
            "a\xEF\xBF\xBD");
}

TEST(ImportHome, ExpandsOnlyALeadingTilde) {
  // The two variables hold different paths, so each result shows which one was used.
  testing::EnvGuard env{{"HOME", "/home/ops"}, {"USERPROFILE", "C:\\Users\\ops"}};
  EXPECT_EQ(expand_home("~"), "/home/ops");
  EXPECT_EQ(expand_home("~/keys/a.pem"), "/home/ops/keys/a.pem");
  // Only the tilde and the separator after it are replaced, so a slash joins the parts and the
  // later backslash stays.
  EXPECT_EQ(expand_home("~\\keys\\a.pem"), "/home/ops/keys\\a.pem");
  // A tilde counts only when it stands alone or before a separator, so ~user is not looked up.
  for (std::string_view same : {"~user/x", "a/~/b", "~x", "/etc/k"}) EXPECT_EQ(expand_home(same), same);
  env.set("HOME", "");
  EXPECT_EQ(expand_home("~/keys/a.pem"), "~/keys/a.pem");  // an empty HOME: USERPROFILE is not asked
  // Only a missing HOME lets USERPROFILE in; with neither set, the path comes back unexpanded.
  env.unset("HOME");
  EXPECT_EQ(expand_home("~"), "C:\\Users\\ops");
  env.unset("USERPROFILE");
  EXPECT_EQ(expand_home("~/k"), "~/k");
}

TEST(ImportHostPatterns, KeepsConcreteOnesInOrder) {
  // A pattern drops out for a * or ? or for a ! at its start. core!1 stays because its ! is
  // inside, and web1 comes twice because duplicates are kept.
  const std::vector<std::string> mixed = {"web1", "*.lab", "db?", "!bastion", "core!1", "web1"};
  EXPECT_EQ(collect_concrete_host_patterns(mixed), (std::vector<std::string_view>{"web1", "core!1", "web1"}));
  const std::vector<std::string> none = {"*", "h?", "!x"};
  EXPECT_TRUE(collect_concrete_host_patterns(none).empty());
  // An empty pattern holds no wildcard, so it counts as concrete.
  const std::vector<std::string> empty_pattern = {""};
  EXPECT_EQ(collect_concrete_host_patterns(empty_pattern).size(), 1u);
}

// Name and host are the same in every connection built here, so only the user, key file,
// credential and kind can tell identities apart.
ImportedConnection conn(std::optional<std::string> user, std::optional<std::string> key,
                        std::optional<std::string> cred, ImportAuthKind kind) {
  ImportedConnection c;
  c.name = "n";
  c.host = "h";
  c.username = std::move(user);
  if (key) c.identity_file = *key;
  c.credential = std::move(cred);
  c.auth_kind = kind;
  return c;
}

TEST(ImportIdentities, GroupByKeyFirstConnectionDecides) {
  using K = ImportAuthKind;
  // A credential alone decides the key, whatever the user; otherwise the key is made of the user,
  // a bar and the key file, with missing parts left empty. The prefixes keep credential x apart
  // from user x.
  const std::vector<ImportedConnection> cs = {
      conn(std::nullopt, std::nullopt, "x", K::password),        // cred:x
      conn("x", std::nullopt, std::nullopt, K::unknown),         // user:x|
      conn("admin", "/k/lab.pem", std::nullopt, K::public_key_file),
      conn("admin", "/k/lab.pem", std::nullopt, K::agent),       // same key, kind of the first
      conn("admin", std::nullopt, "x", K::agent),                // cred:x again
      conn(std::nullopt, std::nullopt, std::nullopt, K::agent),  // user:|
      conn("ops", std::nullopt, std::nullopt, K::public_key_file),
  };
  // Seven connections give five identities in order of first appearance: the first and fifth share
  // cred:x, the third and fourth the admin key file.
  const auto ids = collect_import_identities(cs);
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[0].key, "cred:x");
  EXPECT_EQ(ids[0].login, "(default user)");
  EXPECT_EQ(ids[0].count, 2u);
  // The suggestion comes from the first connection of the group. The later cred:x connection has
  // the agent kind and changes only the count.
  EXPECT_EQ(ids[0].suggested.kind, SuggestedBackend::Kind::keyring);
  EXPECT_EQ(ids[1].key, "user:x|");
  EXPECT_EQ(ids[1].suggested.kind, SuggestedBackend::Kind::keyring);
  EXPECT_EQ(ids[2].key, "user:admin|/k/lab.pem");
  EXPECT_EQ(ids[2].count, 2u);
  EXPECT_EQ(ids[2].auth, K::public_key_file);
  EXPECT_EQ(ids[2].suggested.kind, SuggestedBackend::Kind::ssh_key);
  EXPECT_EQ(ids[2].suggested.key_path, "/k/lab.pem");
  EXPECT_EQ(ids[3].key, "user:|");
  EXPECT_EQ(ids[3].suggested.kind, SuggestedBackend::Kind::ssh_agent);
  EXPECT_EQ(ids[4].key, "user:ops|");  // a key file kind without a file: the agent
  EXPECT_EQ(ids[4].suggested.kind, SuggestedBackend::Kind::ssh_agent);
}

TEST(ImportErrors, MessageTexts) {
  EXPECT_EQ(format_import_error({ImportError::Kind::csv, "x"}), "CSV parse error: x");
  EXPECT_EQ(format_import_error({ImportError::Kind::xml, "x"}), "XML parse error: x");
  EXPECT_EQ(format_import_error({ImportError::Kind::nothing_importable, "x"}), "nothing importable found: x");
}

TEST(ImportPort, DigitsUpTo65535) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> port;
  };
  // Leading zeros are allowed, so 00022 is 22, and a number too long for the type gives no value
  // rather than a wrapped one. 0 is returned as a number, so treating it as unusable is left to
  // the caller.
  const Case cases[] = {{"2222", 2222},        {"+2222", 2222},
                        {"65535", 65535},      {"65536", std::nullopt},
                        {"-1", std::nullopt},  {"22.0", std::nullopt},
                        {"ssh", std::nullopt}, {"+", std::nullopt},
                        {"", std::nullopt},    {"0", 0},
                        {"00022", 22},         {"99999999999999999", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(read_port_text(c.text), c.port);
  }
}

TEST(ImportDispatch, EachSourceReachesItsImporter) {
  // Each text draws an answer typical of its parser, so a source sent to the wrong one shows up as
  // another kind or detail.
  EXPECT_EQ(parse_import_source(json::ImportSource::ssh_config, "Host a\n")->connections.size(), 1u);
  EXPECT_EQ(parse_import_source(json::ImportSource::csv, "").error().kind, ImportError::Kind::csv);
  EXPECT_EQ(parse_import_source(json::ImportSource::secure_crt, "<x/>").error().detail,
            "not a SecureCRT config (missing <VanDyke> root)");
  EXPECT_EQ(parse_import_source(json::ImportSource::mt_putty, "<MTPutty/>").error().detail, "no <Servers> element");
  EXPECT_EQ(parse_import_source(json::ImportSource::moba_xterm, "").error().kind, ImportError::Kind::nothing_importable);
}

}  // namespace
}  // namespace velmora::importers

/*
 * Checks the entry functions that turn TOML text into inventory, configuration and known-hosts
 * data, and above all the errors they return. An error carries a message, a byte range, a key path
 * and sometimes the source text. With the text and a range, its printed form shows the line and a
 * mark; otherwise it falls back to the message and the key path. Syntax errors must be the same
 * from all five entries, while faults in the content may be worded differently by the typed and
 * the generic readers.
 */
#include "velmora/inventory/toml_entries.hpp"

#include <gtest/gtest.h>

#include <string>

#include "inventory_test_support.hpp"
#include "toml_test_support.hpp"

namespace velmora::inventory {
namespace {

using testing::Fault;

// Empty text is valid input and gives the default record or an empty table. The version is checked
// on its own, because comparing with a default-constructed `KnownHostsFile` would not notice a
// changed default.
TEST(TomlEntries, EmptyTexts) {
  auto config = parse_config_toml("");
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->empty());
  auto hosts = parse_known_hosts_toml("");
  ASSERT_TRUE(hosts);
  EXPECT_EQ(*hosts, KnownHostsFile{});
  EXPECT_EQ(hosts->version, 1u);
  auto inventory = parse_inventory_toml_app("");
  ASSERT_TRUE(inventory);
  EXPECT_EQ(*inventory, InventoryFile{});
  auto document = parse_inventory_document("");
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->empty());
}

TEST(TomlEntries, TextFormShowsLineColumnAndMark) {
  const struct {
    std::string text;
    std::string form;
  } cases[] = {
      {"# inventory\ngroups = [\"core\"]\nzone = 1\n",
       "TOML parse error at line 3, column 1\n"
       "  |\n"
       "3 | zone = 1\n"
       "  | ^^^^\n"
       "unknown field `zone`, expected one of `device`, `auth`, `groups`, `api_session`\n"},
      {std::string(9, '\n') +
           "[[device]]\nid = \"r1\"\nhost = \"h\"\nvendor = \"junos\"\nauth = \"lab\"\nport = \"22\"\n",
       "TOML parse error at line 15, column 8\n"
       "   |\n"
       "15 | port = \"22\"\n"
       "   |        ^^^^\n"
       "invalid type: string, expected u16\n"},
      // Columns count characters, the mark one "^" per byte.
      {"device = [{ id = \"\xC3\xBCn\xC3\xAF\", port = \"22\" }]\n",
       "TOML parse error at line 1, column 32\n"
       "  |\n"
       "1 | device = [{ id = \"\xC3\xBCn\xC3\xAF\", port = \"22\" }]\n"
       "  |                                ^^^^\n"
       "invalid type: string, expected u16\n"},
      {"groups = [\"\xC3\xA9\xC3\xA9\", 7]\n",
       "TOML parse error at line 1, column 17\n"
       "  |\n"
       "1 | groups = [\"\xC3\xA9\xC3\xA9\", 7]\n"
       "  |                 ^\n"
       "invalid type: integer `7`, expected a string\n"},
      // A record without a required key is marked at its header.
      {"[auth.lab]\nusername = \"u\"\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | [auth.lab]\n"
       "  | ^^^^^^^^^^\n"
       "missing field `secret`\n"},
      // Syntax errors are shown the same way.
      {"[[device]]\nid = \"a\"\nid = \"b\"\n",
       "TOML parse error at line 3, column 1\n"
       "  |\n"
       "3 | id = \"b\"\n"
       "  | ^^\n"
       "duplicate key `id` in table `device`\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // This entry keeps the source text in its error, which the marked form needs.
    // `parse_inventory_file` gives the short form tested further down.
    auto r = parse_inventory_toml_app(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text_form(), c.form);
  }
}

TEST(TomlEntries, RangesCountBytes) {
  // Ten bytes but only six characters: two for `# `, two each for the accented letters, three for
  // the euro sign and one for the newline. The range of `zone` must therefore be 10 to 14, end
  // excluded, and not 6 to 10.
  const std::string first = "# \xC3\xBC\xC3\xAF\xE2\x82\xAC\n";
  const std::string text = first + "zone = 1\n";
  auto r = parse_inventory_file(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().range, (toml::SourceRange{first.size(), first.size() + 4}));
  // The unknown key sits at the top level, so no line naming a key path follows the message.
  EXPECT_EQ(r.error().text_form(), std::string("unknown field `zone`, ") + testing::k_file_keys + "\n");
}

TEST(TomlEntries, TextFormWithoutTextNamesTheKeyPath) {
  auto r = parse_inventory_file("[auth.lab]\nusername = \"u\"\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text_form(), "missing field `secret`\nin `auth.lab`\n");
  // Source text alone is not enough for the marked form. Without a range there is nothing to point
  // at, and with an empty path only the message remains.
  TomlReadError bare{"missing field `id`", std::nullopt, {}, std::string("text")};
  EXPECT_EQ(bare.text_form(), "missing field `id`\n");
}

TEST(TomlEntries, SyntaxErrorsFailEveryEntryAlike) {
  // The key `a` is not an inventory field, yet the inventory readers must report the same error as
  // the generic ones. Syntax therefore has to be judged before field names.
  for (const char* text : {"[[device]]\nid = \"a\"\nid = \"b\"\n", "a = \n", "[x\n", "a = 1\na = 2\n"}) {
    SCOPED_TRACE(text);
    auto file = parse_inventory_file(text);
    auto app = parse_inventory_toml_app(text);
    auto document = parse_inventory_document(text);
    auto config = parse_config_toml(text);
    auto hosts = parse_known_hosts_toml(text);
    ASSERT_FALSE(file);
    ASSERT_FALSE(app);
    ASSERT_FALSE(document);
    ASSERT_FALSE(config);
    ASSERT_FALSE(hosts);
    // `file` is the baseline for the other four, so it is left out of the list.
    for (const TomlReadError* e : {&app.error(), &document.error(), &config.error(), &hosts.error()}) {
      EXPECT_EQ(e->message, file.error().message);
      EXPECT_EQ(e->range, file.error().range);
    }
    EXPECT_TRUE(config.error().text_form().starts_with("TOML parse error at line "));
    EXPECT_TRUE(hosts.error().text_form().starts_with("TOML parse error at line "));
  }
  // The loop only compares the entries with each other. This pins what the shared message says.
  auto duplicate = parse_inventory_file("[[device]]\nid = \"a\"\nid = \"b\"\n");
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().message.starts_with("duplicate key")) << duplicate.error().message;
}

TEST(TomlEntries, GenericTable) {
  const std::string text =
      "title = \"x\"\nwhen = 1979-05-27T07:32:00Z\nratio = 0.5\nn = -9223372036854775808\non = true\n"
      "[a.b]\nlist = [1, [\"two\"], { c = 3 }]\n[[arr]]\nk = 1\n[[arr]]\n";
  // Both entries are called through one pointer type, so they must keep the same signature as well
  // as the same result.
  for (auto* entry : {&parse_inventory_document, &parse_config_toml}) {
    auto t = entry(text);
    ASSERT_TRUE(t) << t.error().message;
    // The expected tree is built from the inside out, because each table is complete before it
    // goes into its parent. `[a.b]` creates the outer `a` as well, and the second, empty `[[arr]]`
    // header still adds an empty table.
    TomlTable c;
    c.emplace("c", TomlValue{std::int64_t{3}});
    TomlTable b;
    b.emplace("list", TomlValue{TomlArray{TomlValue{std::int64_t{1}},
                                          TomlValue{TomlArray{TomlValue{std::string("two")}}}, TomlValue{c}}});
    TomlTable a;
    a.emplace("b", TomlValue{b});
    TomlTable k;
    k.emplace("k", TomlValue{std::int64_t{1}});
    TomlTable want;
    want.emplace("title", TomlValue{std::string("x")});
    want.emplace("when", TomlValue{TomlDatetime{"1979-05-27T07:32:00Z"}});
    want.emplace("ratio", TomlValue{0.5});
    // Written as a subtraction because 9223372036854775808 alone doesn't fit a signed 64-bit
    // literal.
    want.emplace("n", TomlValue{std::int64_t{-9223372036854775807 - 1}});
    want.emplace("on", TomlValue{true});
    want.emplace("a", TomlValue{a});
    want.emplace("arr", TomlValue{TomlArray{TomlValue{k}, TomlValue{TomlTable{}}}});
    EXPECT_EQ(*t, want);
  }

  // Integers above the signed 64-bit range fail in three steps: up to 18446744073709551615 as u64,
  // beyond that as i128, and the 40-digit number as a plain overflow. The key path names keys
  // only, so an element of the array `a` is reported under `a` without an index.
  const testing::TextFault faults[] = {
      {"[[device]]\nport = 9223372036854775808\n",
       {"u64 value was too large", "9223372036854775808", {"device", "port"}}},
      {"a = [18446744073709551615]\n", {"u64 value was too large", "18446744073709551615", {"a"}}},
      {"a = 18446744073709551616\n",
       {"invalid type: integer `18446744073709551616` as i128, expected any valid TOML value",
        "18446744073709551616",
        {"a"}}},
      {"a = { b = 1e400 }\n", {"floating-point number overflowed", "1e400", {"a", "b"}}},
      {"a = 1234567890123456789012345678901234567890\n",
       {"integer number overflowed", "1234567890123456789012345678901234567890", {"a"}}},
  };
  testing::check_text_faults(faults, parse_inventory_document);
  testing::check_text_faults(faults, parse_config_toml);
  // The typed reading of the same text words the fault its own way.
  const std::string big =
      "[[device]]\nid = \"r\"\nhost = \"h\"\nvendor = \"v\"\nauth = \"a\"\nport = 9223372036854775808\n";
  // The generic reader fails because the number doesn't fit its signed 64-bit integer, while the
  // typed one measures the same number against the u16 of `port`.
  EXPECT_EQ(parse_inventory_document(big).error().message, "u64 value was too large");
  EXPECT_EQ(parse_inventory_file(big).error().message, "invalid value: integer `9223372036854775808`, expected u16");
}

TEST(TomlEntries, ConfigTakesAnyWellFormedContent) {
  auto config = parse_config_toml("[developer]\nlog_level = \"debug\"\n[zzz]\nanything = [1, 2.5, 07:32:00]\n");
  ASSERT_TRUE(config) << config.error().message;
  // Counts the top-level tables only, and includes `zzz`: unknown names are kept, not refused.
  EXPECT_EQ(config->size(), 2u);
  const auto& developer = std::get<TomlTable>(config->at("developer").value);
  EXPECT_EQ(std::get<std::string>(developer.at("log_level").value), "debug");
}

}  // namespace
}  // namespace velmora::inventory

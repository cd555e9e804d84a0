/*
 * Runs parse on small TOML documents and inspects the tree or the error that comes back.
 * Successful parses are checked for content, table and datetime forms, entry order and the byte
 * range of keys and values; failed ones for their message and marked range. The helpers at and
 * slice do the repeated work: one walks a key path down to a value, the other cuts a range out of
 * the source so it can be compared as text. Ranges are offsets into the text passed to parse, so a
 * test must slice that same text.
 */
#include "velmora/toml/parser.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::toml {
namespace {

// Follows the keys one level at a time and throws on a missing one, which gtest reports as a
// failure of the running test. The reference points into `root`, so the parsed document has to
// outlive it.
const Value& at(const Value& root, std::initializer_list<std::string_view> keys) {
  const Value* v = &root;
  for (auto k : keys) {
    v = v->find(k);
    if (v == nullptr) throw std::runtime_error("missing key " + std::string(k));
  }
  return *v;
}

// The end offset is excluded, so the length is end minus start.
std::string slice(std::string_view text, SourceRange r) { return std::string(text.substr(r.start, r.end - r.start)); }

// TOML 1.1 accepts these; a 1.0 reader such as tomllib refuses them.
TEST(Parser, AcceptsTomlOnePointOneAdditions) {
  struct Case {
    const char* text;
    // An empty path means the case checks acceptance alone, with no value compared.
    std::vector<std::string_view> path;
    std::string expected;  // string content, or the literal for other kinds
  };
  const Case cases[] = {
      {"a = { b = 1,\n  c = 2 }\n", {"a", "c"}, "2"},
      {"a = {\n  b = 1,\n  c = 2,\n}\n", {"a", "c"}, "2"},
      {"a = { # comment\n  b = 1, # another\n  # lone\n}\n", {"a", "b"}, "1"},
      {"a = { b = 1, }\n", {"a", "b"}, "1"},
      {"a = {\n}\n", {}, ""},
      {"a = \"\\e[0m\"\n", {"a"}, "\x1B[0m"},
      {"a = \"\\x41\\x7a\\xE9\"\n", {"a"}, "Az\xC3\xA9"},
      {"a = \"\"\"\\x00\\e\"\"\"\n", {"a"}, std::string("\0\x1B", 2)},
      {"a = 07:32\n", {"a"}, "07:32"},
      {"a = 1979-05-27T07:32Z\n", {"a"}, "1979-05-27T07:32Z"},
      {"a = 1979-05-27 07:32\n", {"a"}, "1979-05-27 07:32"},
      {"a = 1979-05-27T07:32-05:00\n", {"a"}, "1979-05-27T07:32-05:00"},
      {"a = [07:32, 23:59]\n", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parse(c.text);
    ASSERT_TRUE(doc) << doc.error().text_form(c.text);
    if (c.path.empty()) continue;
    const Value* v = &*doc;
    for (auto k : c.path) {
      v = v->find(k);
      ASSERT_NE(v, nullptr);
    }
    // Values other than strings are compared by their source spelling, so `07:32` stays as written
    // with no seconds added.
    EXPECT_EQ(v->is_string() ? v->as_string() : v->literal(), c.expected);
  }
}

// These sit right beside the accepted forms. A newline may follow a comma in an inline table but
// not replace it, nor split a key from its value; a time may drop its seconds, but then it can't
// have a fraction.
TEST(Parser, RefusesWhatTomlOnePointOneStillRefuses) {
  const char* cases[] = {
      "a = { , }\n",      "a = { b = 1,, }\n", "a = { b = 1\n  c = 2 }\n",  "a = { b\n= 1 }\n",
      "a = { b =\n1 }\n", "a = \"\\x4\"\n",    "a = \"\\xG0\"\n",           "a = 07:32.5\n",
      "a = 7:32\n",       "a = 07:3\n",        "a = 1979-05-27T07:32.5Z\n", "a = 1979-05-27T07Z\n",
      "a = \"\\E\"\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text));
  }
}

TEST(Parser, EscapesInLiteralStringsStayText) {
  auto doc = parse("a = '\\e\\x41'\n");
  ASSERT_TRUE(doc);
  // The C++ literal doubles its backslashes, so six characters are expected, `\e\x41`, just as
  // they stand between the single quotes.
  EXPECT_EQ(doc->find("a")->as_string(), "\\e\\x41");
}

TEST(Parser, ValuesAndKeysCarryTheirByteRanges) {
  const std::string text =
      "# h\xC3\xA9llo\n"      // 8 bytes of text, multi-byte
      "name = \"r1\" # c\n"
      "port = 0x16\n"
      "[t.\"q k\"]\n"
      "list = [1, \"two\"]\n"
      "x.y = 1979-05-27\n";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().text_form(text);
  const TableEntry* name = doc->find_entry("name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->key_range.start, 9u);  // the first line's 8 bytes plus its line break
  EXPECT_EQ(slice(text, name->key_range), "name");
  EXPECT_EQ(slice(text, name->value.range()), "\"r1\"");
  EXPECT_EQ(slice(text, at(*doc, {"port"}).range()), "0x16");
  EXPECT_EQ(at(*doc, {"port"}).literal(), "0x16");
  // literal() keeps the hex spelling while to_integer() converts it: 0x16 is 1 * 16 + 6 = 22.
  EXPECT_EQ(at(*doc, {"port"}).to_integer()->to_i64(), 22);

  const Value& t = at(*doc, {"t"});
  // `t` has no header of its own; it exists because `[t."q k"]` passes through it.
  EXPECT_EQ(t.table_form(), TableForm::implicit);
  const TableEntry* qk = t.find_entry("q k");
  ASSERT_NE(qk, nullptr);
  EXPECT_EQ(slice(text, qk->key_range), "\"q k\"");
  // A table opened by a header takes the header's own text as its range, not the lines below it.
  EXPECT_EQ(qk->value.table_form(), TableForm::header);
  EXPECT_EQ(slice(text, qk->value.range()), "[t.\"q k\"]");

  const Value& list = at(*doc, {"t", "q k", "list"});
  EXPECT_EQ(slice(text, list.range()), "[1, \"two\"]");
  ASSERT_EQ(list.items().size(), 2u);
  EXPECT_EQ(slice(text, list.items()[1].range()), "\"two\"");

  const TableEntry* x = at(*doc, {"t", "q k"}).find_entry("x");
  ASSERT_NE(x, nullptr);
  // The table `x` comes from the dotted key `x.y`, which is a different form from a header or a
  // table merely passed through.
  EXPECT_EQ(x->value.table_form(), TableForm::dotted);
  const TableEntry* y = x->value.find_entry("y");
  EXPECT_EQ(slice(text, y->key_range), "y");
  EXPECT_EQ(slice(text, y->value.range()), "1979-05-27");
  EXPECT_EQ(y->value.datetime_form(), DatetimeForm::local_date);
  // The root table spans the whole text, including comments and the last line break.
  EXPECT_EQ(doc->range(), (SourceRange{0, text.size()}));
}

// A `[device.sub]` header belongs to the latest `[[device]]` element above it, so `sub` must
// appear in the first element and not in the second.
TEST(Parser, ArraysOfTablesAndTheirElements) {
  const std::string text = "[[device]]\nid = \"a\"\n[device.sub]\nk = 1\n\n[[device]]\nid = \"b\"\n";
  auto doc = parse(text);
  ASSERT_TRUE(doc);
  const Value& devices = at(*doc, {"device"});
  ASSERT_TRUE(devices.is_array_of_tables());
  ASSERT_EQ(devices.items().size(), 2u);
  EXPECT_EQ(devices.items()[0].table_form(), TableForm::array_element);
  EXPECT_EQ(slice(text, devices.items()[1].range()), "[[device]]");
  EXPECT_EQ(devices.items()[1].range().start, text.rfind("[[device]]"));
  EXPECT_EQ(devices.items()[0].find("sub")->find("k")->literal(), "1");
  EXPECT_FALSE(devices.items()[1].find("sub"));

  auto inline_array = parse("device = [{ id = \"a\" }]\n");
  ASSERT_TRUE(inline_array);
  // An array written inline holds tables too, but it doesn't count as an array of tables, which
  // takes `[[...]]` headers.
  EXPECT_FALSE(inline_array->find("device")->is_array_of_tables());
  EXPECT_EQ(inline_array->find("device")->items()[0].table_form(), TableForm::inline_table);
}

// Entries are sorted by the bytes of the unquoted key, not kept in source order. The empty key
// comes first, "10" precedes "9" because '1' is below '9', `_` falls between upper and lower case,
// and the é key comes last as its first byte is 0xC3.
TEST(Parser, EntriesComeInAscendingByteOrder) {
  std::string text;
  // Enough keys to switch to the hashed lookup while reading.
  const char* keys[] = {"zone", "b",    "\"\xC3\xA9\"", "a_bad", "host", "Z",      "\"\"",     "10",
                        "9",    "port", "_x",           "id",    "tags", "vendor", "jump_via", "auth"};
  for (const char* k : keys) text += std::string(k) + " = 1\n";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().text_form(text);
  std::vector<std::string> order;
  for (const auto& e : doc->entries()) order.push_back(e.key);
  const std::vector<std::string> expected = {"",     "10", "9",        "Z",    "_x",   "a_bad",  "auth", "b",
                                             "host", "id", "jump_via", "port", "tags", "vendor", "zone", "\xC3\xA9"};
  EXPECT_EQ(order, expected);
  for (const auto& k : expected) EXPECT_NE(doc->find(k), nullptr) << k;
  EXPECT_EQ(doc->find("nope"), nullptr);
  // A repeated key must still be caught after sixteen others have been read.
  EXPECT_FALSE(parse(text + "host = 2\n"));
}

// The message names the key and the table that holds it, quoting a table name that contains a dot.
// Beyond plain repeats, the cases reopen things that are closed: a table made by dotted keys, an
// inline table, a static array, and a plain value used as a table.
TEST(Parser, DuplicatesNameTheKeyAndItsTable) {
  struct Case {
    std::string text;
    std::string message;
    std::string marked;
  };
  const Case cases[] = {
      {"[[device]]\nname = \"a\"\nname = \"b\"\n", "duplicate key `name` in table `device`", "name"},
      {"a = 1\na = 2\n", "duplicate key `a` in document root", "a"},
      {"[a]\n[a]\n", "duplicate key `a` in document root", "a"},
      {"[x.y]\n[x.y]\n", "duplicate key `y` in table `x`", "y"},
      {"[\"a.b\"]\nc = 1\nc = 2\n", "duplicate key `c` in table `\"a.b\"`", "c"},
      {"[t]\nx.y = 1\nx.y = 2\n", "duplicate key `y` in table `t.x`", "y"},
      {"[fruit]\napple.color = 1\n[fruit.apple]\n", "duplicate key `apple` in table `fruit`", "apple"},
      {"a = { b = 1, b = 2 }\n", "duplicate key `b` in table `a`", "b"},
      {"a = 1\n[a.b]\n", "duplicate key `a` in document root", "a"},
      {"[[a]]\n[a]\n", "duplicate key `a` in document root", "a"},
      {"a = []\n[[a]]\n", "duplicate key `a` in document root", "a"},
      {"a = {}\na.b = 1\n", "duplicate key `a` in document root", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parse(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message, c.message);
    EXPECT_EQ(slice(c.text, doc.error().range), c.marked);
    // The second definition is the one marked.
    EXPECT_EQ(doc.error().range.start, c.text.rfind(c.marked));
  }
}

// The start offset is exact and depends on the error: an unterminated string points at its opening
// quote (4), a bad escape at its backslash (5). The end is just required not to precede the start.
TEST(Parser, SyntaxErrorsSayWhatIsWrongAndWhere) {
  struct Case {
    std::string text;
    std::string message;
    std::size_t start;
  };
  const Case cases[] = {
      {"a 1\n", "expected `=` after a key", 2},
      {"a = \"abc\n", "unterminated string", 4},
      {"a = \"\\q\"\n", "invalid escape sequence", 5},
      {"a = 1 2\n", "expected a newline after a value", 6},
      {"[a] b\n", "expected a newline after a table header", 4},
      {"a = [1 2]\n", "expected `,` or `]` in an array", 7},
      {"a = 01\n", "leading zeros are not allowed", 4},
      {"a = 1__0\n", "an underscore must stand between digits", 5},
      {"a = 1979-02-30\n", "invalid date", 4},
      {"a = \"x\x01\"\n", "control character in a string", 6},
      {"# \x7F\n", "control character in a comment", 2},
      {"a = \"\xC0\xAF\"\n", "invalid UTF-8", 5},
      {"a = 1\rb = 2\n", "carriage return without a line feed", 5},
      {"a = -0x1\n", "a sign is not allowed before 0x, 0o or 0b", 4},
      {"a = nope\n", "expected a value", 4},
      {"= 1\n", "expected a key", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parse(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message, c.message);
    EXPECT_EQ(doc.error().range.start, c.start);
    EXPECT_GE(doc.error().range.end, c.start);
  }
}

// The date and time may be joined by `T`, `t` or a space, and second 60 is accepted for leap
// seconds. literal() must return the spelling unchanged.
TEST(Parser, DatetimeForms) {
  struct Case {
    const char* literal;
    DatetimeForm form;
  };
  const Case cases[] = {
      {"1979-05-27T07:32:00Z", DatetimeForm::offset_date_time},
      {"1979-05-27 07:32:00.5+01:30", DatetimeForm::offset_date_time},
      {"1979-05-27t07:32:00", DatetimeForm::local_date_time},
      {"1979-05-27", DatetimeForm::local_date},
      {"23:59:60", DatetimeForm::local_time},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("a = ") + c.literal + "\n";
    auto doc = parse(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(doc->find("a")->datetime_form(), c.form) << text;
    EXPECT_EQ(doc->find("a")->literal(), c.literal);
  }
}

// A line break right after the opening quotes is dropped, CRLF becomes LF, and a backslash at a
// line's end removes the break and the indent after it. Of the five quotes ending `c`, three close
// the string and two are content.
TEST(Parser, MultiLineStrings) {
  auto doc = parse("a = \"\"\"\r\none\r\ntwo \\\r\n   three\"\"\"\nb = '''\n x\n'''\nc = \"\"\"q\"\"\"\"\"\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find("a")->as_string(), "one\ntwo three");
  EXPECT_EQ(doc->find("b")->as_string(), " x\n");
  EXPECT_EQ(doc->find("c")->as_string(), "q\"\"");
}

TEST(Parser, ByteOrderMarkIsSkipped) {
  const std::string text =
      "\xEF\xBB\xBF"
      "a = 1\n";
  auto doc = parse(text);
  ASSERT_TRUE(doc);
  // The mark is skipped as content but its three bytes still count in offsets, so the first key
  // starts at 3.
  EXPECT_EQ(doc->find_entry("a")->key_range.start, 3u);
}

// A hundred levels must parse and 5000 must fail; the exact limit in between is not fixed here.
// The parser has to return an error instead of exhausting the stack, for dotted keys and headers
// of 5001 parts as well as for brackets.
TEST(Parser, DeepNestingIsRefusedNotOverflowed) {
  EXPECT_TRUE(parse("a = " + std::string(100, '[') + std::string(100, ']') + "\n"));
  EXPECT_FALSE(parse("a = " + std::string(5000, '[') + std::string(5000, ']') + "\n"));
  EXPECT_FALSE(parse("a = " + std::string(100000, '{')));
  std::string dotted = "a";
  for (int i = 0; i < 5000; ++i) dotted += ".a";
  EXPECT_FALSE(parse(dotted + " = 1\n"));
  EXPECT_FALSE(parse("[" + dotted + "]\n"));
}

// Text with no entries is a valid document, so callers get an empty root table rather than an
// error.
TEST(Parser, EmptyTextIsAnEmptyRootTable) {
  for (const char* text : {"", "\n", "# only a comment\n", "  \t\r\n"}) {
    auto doc = parse(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_TRUE(doc->is_table());
    EXPECT_EQ(doc->table_form(), TableForm::root);
    EXPECT_TRUE(doc->entries().empty());
  }
}

}  // namespace
}  // namespace velmora::toml

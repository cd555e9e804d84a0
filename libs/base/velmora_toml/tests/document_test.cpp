/*
 * Checks that edits to a Document change just the text they should and keep its tree in step. Most
 * tests load a text, edit it and compare render() with the exact bytes expected, often looking the
 * value up again through find(). The inventory text, load and expect_splice are shared between
 * them, and tree_of compares an edited tree, byte ranges included, with a fresh parse of the
 * rendered text. Further tests cover the spelling of new keys and values, refused edits, copies
 * and revision numbers.
 */
#include "velmora/toml/document.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/toml/parser.hpp"

namespace velmora::toml {
namespace {

// Throws on bad input because the gtest ASSERT macros work only in functions returning void. The
// round trip is checked at each load, so a later difference can be put down to the edit under
// test.
Document load(const std::string& text) {
  auto doc = Document::parse(text);
  if (!doc) throw std::runtime_error(doc.error().text_form(text));
  EXPECT_EQ(doc->render(), text);
  return std::move(*doc);
}

// The only change from `before` to `after` is that before[start, end) became
// `inserted`: every byte in front of and behind the span is unchanged.
void expect_splice(const std::string& before, const std::string& after, std::string_view at_text, std::size_t removed,
                   const std::string& inserted) {
  // Takes the first match, so at_text must be long enough not to match earlier. It may reach past
  // the part being replaced, since `removed` alone sets how many bytes go; zero means a pure
  // insertion in front of it.
  const std::size_t start = before.find(at_text);
  ASSERT_NE(start, std::string::npos) << at_text;
  EXPECT_EQ(after, before.substr(0, start) + inserted + before.substr(start + removed));
}

// Many tests find their spots by searching this text, so a change in wording or blank lines moves
// what they expect. It holds a comment behind a value, one above a header and one inside a block,
// since edits treat these differently.
const std::string k_inventory =
    "# Velmora inventory\n"
    "\n"
    "[[device]]\n"
    "id = \"r1\"\n"
    "host = \"10.0.0.1\"  # core router\n"
    "vendor = \"junos\"\n"
    "auth = \"lab\"\n"
    "\n"
    "# the lab switch\n"
    "[[device]]\n"
    "id = \"sw1\"\n"
    "host = \"sw1.lab\"\n"
    "port = 2222\n"
    "vendor = \"cisco_ios\"\n"
    "# inside sw1\n"
    "auth = \"lab\"\n"
    "\n"
    "[auth.lab]\n"
    "username = \"admin\"\n"
    "secret = { backend = \"keyring\", key = \"lab\" }\n";

// The list order is the order in which the keys are written, so it must match k_device_block.
NewTable device(const std::string& id) {
  return {{"id", NewValue::string(id)},
          {"host", NewValue::string(id + ".example.net")},
          {"port", NewValue::integer(2222)},
          {"vendor", NewValue::string("arista_eos")},
          {"tags", NewValue::array({NewValue::string("core"), NewValue::string("edge")})},
          {"auth", NewValue::string("lab")}};
}

// What device("r2") must look like once written. Tests add the blank line in front themselves,
// because an empty document gets none.
const char* k_device_block =
    "[[device]]\n"
    "id = \"r2\"\n"
    "host = \"r2.example.net\"\n"
    "port = 2222\n"
    "vendor = \"arista_eos\"\n"
    "tags = [\"core\", \"edge\"]\n"
    "auth = \"lab\"\n";

TEST(Document, RendersUnchangedInput) {
  // Covers empty input, a missing final newline, CRLF, odd spacing and a byte order mark. The last
  // literal is split after \xBF because the letter a is a hex digit and would otherwise be read as
  // part of the escape.
  const char* texts[] = {
      "",
      "a = 1",
      "a = 1\r\n[t]\r\nb = 'x' # c\r\n",
      "  # lead\n\n\n[ a . \"b\" ]  # t\n\tk\t=\t0x1_F\n\n# tail\n\n",
      "\xEF\xBB\xBF"
      "a = \"\"\"\nmulti\n\"\"\"\n",
  };
  for (const char* t : texts) {
    auto doc = Document::parse(t);
    ASSERT_TRUE(doc) << t;
    EXPECT_EQ(doc->render(), t);
  }
  EXPECT_EQ(Document().render(), "");
  EXPECT_FALSE(Document::parse("a = 1\na = 2\n"));
}

TEST(Document, SetReplacesOnlyTheValue) {
  Document doc = load(k_inventory);
  ASSERT_TRUE(doc.set({"device", 0, "host"}, NewValue::string("10.9.9.9")));
  // Ten bytes are the eight of the address plus its two quotes. The spaces and the comment behind
  // the value must survive.
  expect_splice(k_inventory, doc.render(), "\"10.0.0.1\"", 10, "\"10.9.9.9\"");
  EXPECT_EQ(doc.find({"device", 0, "host"})->as_string(), "10.9.9.9");

  Document doc2 = load(k_inventory);
  ASSERT_TRUE(doc2.set({"auth", "lab", "secret", "key"}, NewValue::string("lab2")));
  // The closing brace is in the search text to get past the earlier auth = "lab" lines; the count
  // of 5 covers just the quoted word, so the brace stays.
  expect_splice(k_inventory, doc2.render(), "\"lab\" }", 5, "\"lab2\"");

  Document doc3 = load(k_inventory);
  ASSERT_TRUE(doc3.set({"auth", "lab", "secret"}, NewValue::inline_table({{"backend", NewValue::string("prompt")}})));
  expect_splice(k_inventory, doc3.render(), "{ backend = \"keyring\", key = \"lab\" }",
                std::string("{ backend = \"keyring\", key = \"lab\" }").size(), "{ backend = \"prompt\" }");
}

TEST(Document, SetOfAnAbsentKeyAppendsItToItsTable) {
  Document doc = load(k_inventory);
  ASSERT_TRUE(doc.set({"device", 0, "group"}, NewValue::string("site-a/core")));
  // The new key goes directly under the last key of the first device, in front of the blank line.
  // The comment after that line belongs to the next device and must stay with it.
  expect_splice(k_inventory, doc.render(), "\n# the lab switch", 0, "group = \"site-a/core\"\n");
  ASSERT_TRUE(doc.set({"device", 1, "jump_via"}, NewValue::string("r1")));
  // This edit works on text already moved by the one before it, so it also shows that the second
  // device's position was updated.
  EXPECT_NE(doc.render().find("# inside sw1\nauth = \"lab\"\njump_via = \"r1\"\n\n[auth.lab]"), std::string::npos);
}

TEST(Document, InsertKeepsIndentationAndLineEndings) {
  struct Case {
    const char* name;
    std::string before;
    Path table;
    std::string after;
  };
  // The new line follows the last key of the table and takes over its indentation, line ending and
  // dotted prefix: after x.a = 1 comes x.k = true. A table without keys gets it right below its
  // header. A table that exists only through [a.b] is given its own [a] header first, and a root
  // without keys takes the line after the file's opening comment but before the comment that
  // belongs to [t].
  const Case cases[] = {
      {"indented keys", "[t]\n  a = 1\n  b = 2\n\n[u]\n", {"t"}, "[t]\n  a = 1\n  b = 2\n  k = true\n\n[u]\n"},
      {"table without keys", "[t]\n\n[u]\n", {"t"}, "[t]\nk = true\n\n[u]\n"},
      {"crlf", "[t]\r\na = 1\r\n", {"t"}, "[t]\r\na = 1\r\nk = true\r\n"},
      {"no final newline", "[t]\na = 1", {"t"}, "[t]\na = 1\nk = true\n"},
      {"last line a comment", "[t]\na = 1\n# end", {"t"}, "[t]\na = 1\nk = true\n# end"},
      {"root before headers", "a = 1\n\n[t]\nb = 2\n", {}, "a = 1\nk = true\n\n[t]\nb = 2\n"},
      {"root without keys", "# file\n\n# about t\n[t]\n", {}, "# file\n\nk = true\n\n# about t\n[t]\n"},
      {"empty document", "", {}, "k = true\n"},
      {"dotted table", "[t]\nx.a = 1\nother = 2\n", {"t", "x"}, "[t]\nx.a = 1\nx.k = true\nother = 2\n"},
      {"root dotted table", "a.\"b c\".d = 1\n", {"a", "b c"}, "a.\"b c\".d = 1\na.\"b c\".k = true\n"},
      {"implicit table", "x = 0\n\n[a.b]\nc = 1\n", {"a"}, "x = 0\n\n[a]\nk = true\n\n[a.b]\nc = 1\n"},
      {"array element", "[[d]]\nid = 1\n[[d]]\nid = 2\n", {"d", 0}, "[[d]]\nid = 1\nk = true\n[[d]]\nid = 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = load(c.before);
    auto done = doc.insert(c.table, "k", NewValue::boolean(true));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(doc.render(), c.after);
    // The path of the new key is the table path plus k; finding it shows that the tree was updated
    // along with the text.
    Path key = c.table;
    key.emplace_back("k");
    ASSERT_NE(doc.find(key), nullptr);
    EXPECT_TRUE(doc.find(key)->as_bool());
  }
}

TEST(Document, RemoveTakesTheLineOrTheBlock) {
  struct Case {
    const char* name;
    std::string before;
    Path path;
    std::string after;
  };
  // Removing a key leaves the comment above it, while removing an array element takes its comment
  // and one blank line along. A comment that opens the file stays even when it touches the removed
  // header. Tables spread over several places, such as [a] with [a.c] further down or x.a and x.b
  // around another key, lose all their parts.
  const Case cases[] = {
      {"key with its line", "a = 1 # x\n# about b\nb = 2\nc = 3\n", {"b"}, "a = 1 # x\n# about b\nc = 3\n"},
      {"indented key", "[t]\n  a = 1\n  b = 2\n", {"t", "a"}, "[t]\n  b = 2\n"},
      {"last key without newline", "a = 1\nb = 2", {"b"}, "a = 1\n"},
      {"dotted key", "x.a = 1\nx.b = 2\n", {"x", "a"}, "x.b = 2\n"},
      {"middle element with its comment",
       k_inventory,
       {"device", 1},
       k_inventory.substr(0, k_inventory.find("\n# the lab switch")) +
           k_inventory.substr(k_inventory.find("\n[auth.lab]"))},
      {"first element", "[[d]]\nid = 1\n\n[[d]]\nid = 2\n", {"d", 0}, "[[d]]\nid = 2\n"},
      {"last element", "[[d]]\nid = 1\n\n[[d]]\nid = 2\n", {"d", 1}, "[[d]]\nid = 1\n"},
      {"table with scattered sub-tables", "[a]\nx = 1\n\n[b]\ny = 2\n\n[a.c]\nz = 3\n", {"a"}, "[b]\ny = 2\n"},
      {"whole array of tables", "top = 1\n\n[[d]]\nid = 1\n[[d]]\nid = 2\n# tail\n", {"d"}, "top = 1\n# tail\n"},
      {"dotted table", "[t]\nx.a = 1\ny = 2\nx.b = 3\n", {"t", "x"}, "[t]\ny = 2\n"},
      {"inline table value", "a = { b = 1 }\nc = 2\n", {"a"}, "c = 2\n"},
      {"header keeps file comment", "# file\n[t]\nk = 1\n", {"t"}, "# file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = load(c.before);
    auto done = doc.remove(c.path);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(doc.render(), c.after);
  }
}

TEST(Document, AppendTablePlacesNewDevicesAfterTheLastOne) {
  Document doc = load(k_inventory);
  ASSERT_TRUE(doc.append_table({"device"}, device("r2")));
  // The insertion point is the blank line before [auth.lab]. The block brings its own blank line
  // in front, and the old one ends up behind it, so the spacing stays even.
  expect_splice(k_inventory, doc.render(), "\n[auth.lab]", 0, std::string("\n") + k_device_block);
  ASSERT_EQ(doc.find({"device"})->items().size(), 3u);
  EXPECT_EQ(doc.find({"device", 2, "id"})->as_string(), "r2");

  // Without any device yet, the array starts at the end of the file.
  const std::string only_auth = "[auth.lab]\nusername = \"u\"\nsecret = { backend = \"prompt\" }\n";
  Document fresh = load(only_auth);
  ASSERT_TRUE(fresh.append_table({"device"}, device("r2")));
  // A blank line separates the block from the text before it. The empty document below gets none,
  // as there is nothing to separate from.
  EXPECT_EQ(fresh.render(), only_auth + "\n" + k_device_block);

  Document empty;
  ASSERT_TRUE(empty.append_table({"device"}, device("r2")));
  EXPECT_EQ(empty.render(), k_device_block);

  // Sub-tables of the last element stay with it.
  const std::string nested = "[[d]]\nid = 1\n[d.extra]\nx = 1\n\n[other]\n";
  Document n = load(nested);
  ASSERT_TRUE(n.append_table({"d"}, {{"id", NewValue::integer(2)}}));
  EXPECT_EQ(n.render(), "[[d]]\nid = 1\n[d.extra]\nx = 1\n\n[[d]]\nid = 2\n\n[other]\n");

  Document crlf = load("[[d]]\r\nid = 1\r\n");
  ASSERT_TRUE(crlf.append_table({"d"}, {{"id", NewValue::integer(2)}}));
  EXPECT_EQ(crlf.render(), "[[d]]\r\nid = 1\r\n\r\n[[d]]\r\nid = 2\r\n");

  Document no_newline = load("[[d]]\nid = 1");
  ASSERT_TRUE(no_newline.append_table({"d"}, {{"id", NewValue::integer(2)}}));
  // The unfinished last line is ended first; without that the blank line and header would run into
  // id = 1.
  EXPECT_EQ(no_newline.render(), "[[d]]\nid = 1\n\n[[d]]\nid = 2\n");
}

// The tree with every range, for comparing an edited document with its text
// read afresh.
void dump(const Value& v, std::string& out) {
  // Writing the offsets makes two trees differ when their values match but one has stale
  // positions. Numbers, booleans and datetimes show just kind and range, which is enough because
  // the trees compared here belong to the same text.
  out += "(" + std::to_string(static_cast<int>(v.kind())) + " " + std::to_string(v.range().start) + "-" +
         std::to_string(v.range().end);
  if (v.is_table()) {
    out += " form " + std::to_string(static_cast<int>(v.table_form()));
    for (const TableEntry& e : v.entries()) {
      out += " " + e.key + "@" + std::to_string(e.key_range.start) + "-" + std::to_string(e.key_range.end) + "=";
      dump(e.value, out);
    }
  } else if (v.is_array()) {
    out += v.is_array_of_tables() ? " aot" : "";
    for (const Value& item : v.items()) dump(item, out);
  } else if (v.is_string()) {
    out += " " + v.as_string();
  }
  out += ")";
}

std::string tree_of(const Document& doc) {
  std::string out;
  dump(doc.root(), out);
  return out;
}

TEST(Document, AppendedBlockAtTheEndReadsAsTheWholeTextWould) {
  // The first four end with the array or something belonging to it, each with a different tail:
  // trailing comments, CRLF, no final newline and a sub-table.
  const std::string texts[] = {
      k_inventory + "[[device]]\nid = \"x\"\n\n# trailing comment\n\n",
      "# none yet\n[[device]]\r\nid = \"a\"\r\n",
      "[[device]]\nid = \"a\"",
      "[[device]]\nid = \"a\"\n[device.extra]\nx = 1\n",
      k_inventory,  // the array is not last: the whole text is read
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Document doc = load(text);
    ASSERT_TRUE(doc.append_table({"device"}, device("n1")));
    // The second append starts from the tree the first one left, so a wrong offset from the first
    // would carry over and show in the comparison.
    ASSERT_TRUE(doc.append_table({"device"}, device("n2")));
    EXPECT_EQ(tree_of(doc), tree_of(load(doc.render())));
    // Later edits find the appended tables where the text has them.
    const std::size_t last = doc.find({"device"})->items().size() - 1;
    ASSERT_TRUE(doc.set({"device", last, "host"}, NewValue::string("192.0.2.1")));
    // Takes out n1, which moves n2 down one place, so n3 lands on index `last` again. With the
    // first text there are five devices and last is 4: n1 leaves index 3, n2 moves there and n3
    // becomes 4.
    ASSERT_TRUE(doc.remove({"device", last - 1}));
    ASSERT_TRUE(doc.append_table({"device"}, device("n3")));
    const Document fresh = load(doc.render());
    EXPECT_EQ(tree_of(doc), tree_of(fresh));
    EXPECT_EQ(doc.find({"device", last, "id"})->as_string(), "n3");
  }
}

TEST(Document, InsertTableCreatesProfilesWithoutAnAuthHeader) {
  const std::string devices = "[[device]]\nid = \"r1\"\n";
  Document doc = load(devices);
  // Inline tables nested two deep, with a path full of backslashes, so that both the nesting and
  // the escaping have to come out right in one line.
  const NewTable profile = {
      {"username", NewValue::string("ops")},
      {"secret", NewValue::inline_table({{"backend", NewValue::string("ssh_key")},
                                         {"path", NewValue::string("C:\\keys\\id_ed25519")},
                                         {"passphrase", NewValue::inline_table({{"backend", NewValue::string("keyring")},
                                                                                {"key", NewValue::string("ops")}})}})}};
  ASSERT_TRUE(doc.insert_table({"auth", "ops"}, profile));
  const std::string block =
      "[auth.ops]\n"
      "username = \"ops\"\n"
      "secret = { backend = \"ssh_key\", path = \"C:\\\\keys\\\\id_ed25519\", passphrase = { backend = \"keyring\", key = "
      "\"ops\" } }\n";
  EXPECT_EQ(doc.render(), devices + "\n" + block);
  // No [auth] line is written; the table exists only because [auth.ops] names it.
  EXPECT_EQ(doc.find({"auth"})->table_form(), TableForm::implicit);
  // The text holds doubled backslashes, and the lookup must give back the single ones.
  EXPECT_EQ(doc.find({"auth", "ops", "secret", "path"})->as_string(), "C:\\keys\\id_ed25519");

  // A second profile follows the last one, before whatever comes next.
  const std::string with_auth = "[auth.a]\nusername = \"a\"\n\n[auth.b]\nusername = \"b\"\n\n[[device]]\nid = \"r1\"\n";
  Document doc2 = load(with_auth);
  ASSERT_TRUE(doc2.insert_table({"auth", "c"}, {{"username", NewValue::string("c")}}));
  expect_splice(with_auth, doc2.render(), "\n[[device]]", 0, "\n[auth.c]\nusername = \"c\"\n");

  // An existing name is refused rather than merged or overwritten.
  EXPECT_FALSE(doc2.insert_table({"auth", "a"}, {}));
  EXPECT_FALSE(doc2.insert_table({"device", "x"}, {}));  // needs an element position
  ASSERT_TRUE(doc2.insert_table({"device", 0, "x"}, {{"k", NewValue::integer(1)}}));
  EXPECT_EQ(doc2.find({"device", 0, "x", "k"})->literal(), "1");
}

TEST(Document, ReplaceTableKeepsItsPlaceAndTheLinesAbove) {
  Document doc = load(k_inventory);
  // Replacement starts at the header, so the comment above it stays, while the one inside the old
  // block goes with the old keys.
  ASSERT_TRUE(doc.replace_table({"device", 1}, device("r2")));
  const std::size_t from = k_inventory.find("[[device]]\nid = \"sw1\"");
  const std::size_t to = k_inventory.find("\n[auth.lab]");
  EXPECT_EQ(doc.render(), k_inventory.substr(0, from) + k_device_block + k_inventory.substr(to));
  EXPECT_EQ(doc.render().find("# inside sw1"), std::string::npos);
  EXPECT_NE(doc.render().find("# the lab switch\n[[device]]\nid = \"r2\""), std::string::npos);

  Document doc2 = load(k_inventory);
  ASSERT_TRUE(doc2.replace_table({"auth", "lab"}, {{"username", NewValue::string("root")}}));
  // [auth.lab] is the last block, so everything from its header to the end of the text is
  // replaced.
  EXPECT_EQ(doc2.render(), k_inventory.substr(0, k_inventory.find("[auth.lab]")) + "[auth.lab]\nusername = \"root\"\n");

  const std::string scattered = "[a]\nx = 1\n[b]\n[a.c]\ny = 2\n";
  Document doc3 = load(scattered);
  ASSERT_TRUE(doc3.replace_table({"a"}, {{"z", NewValue::integer(3)}}));
  // [a.c] belongs to the replaced table although [b] stands between them, so it goes too, and [b]
  // stays where it was.
  EXPECT_EQ(doc3.render(), "[a]\nz = 3\n[b]\n");

  EXPECT_FALSE(doc3.replace_table({"nope"}, {}));
  Document inline_doc = load("a = { b = 1 }\n");
  // An inline table is a value on a key's line and has no header block to replace; the refusal
  // comes although the path exists.
  EXPECT_FALSE(inline_doc.replace_table({"a"}, {}));
}

TEST(Document, AppendToArrayFollowsTheArraysLayout) {
  struct Case {
    std::string before;
    std::string after;
  };
  // One-line arrays get the item after a comma and a space; arrays spread over lines get a new
  // line with the indentation of the others. A trailing comma is kept where there was one and not
  // introduced elsewhere: in the case with the comment, "b" gains a comma and "lab" has none.
  // Padding in an empty array disappears.
  const Case cases[] = {
      {"groups = []\n", "groups = [\"lab\"]\n"},
      {"groups = [ ]\n", "groups = [\"lab\"]\n"},
      {"groups = [\"a\"]\n", "groups = [\"a\", \"lab\"]\n"},
      {"groups = [\"a\",]\n", "groups = [\"a\", \"lab\",]\n"},
      {"groups = [\n  \"a\",\n  \"b\",\n]\n", "groups = [\n  \"a\",\n  \"b\",\n  \"lab\",\n]\n"},
      {"groups = [\n  \"a\", # first\n  \"b\"\n]\n", "groups = [\n  \"a\", # first\n  \"b\",\n  \"lab\"\n]\n"},
      {"groups = [\r\n  \"a\",\r\n]\r\n", "groups = [\r\n  \"a\",\r\n  \"lab\",\r\n]\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Document doc = load(c.before);
    ASSERT_TRUE(doc.append_to_array({"groups"}, NewValue::string("lab")));
    EXPECT_EQ(doc.render(), c.after);
  }
  Document aot = load("[[groups]]\n");
  // An array of tables has no brackets to write a plain value into.
  EXPECT_FALSE(aot.append_to_array({"groups"}, NewValue::string("lab")));
}

TEST(Document, KeysAndStringsThatNeedQuotingStayOneKey) {
  // Written without quotes or escapes, these would split into several keys, open a header, start a
  // comment, end the line or be invalid. The last two bytes are control characters, and the
  // accented name shows that other UTF-8 text is accepted.
  const std::string names[] = {"a.b",       "say \"hi\"",  "[lab]",  "back\\slash", "new\nline", "",
                               "tab\there", "caf\xC3\xA9", "#x = 1", "'single'",    "\x01\x7F"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    Document doc = load("[[device]]\nid = \"r1\"\n");
    ASSERT_TRUE(doc.insert_table({"auth", name}, {{"username", NewValue::string(name)}}));
    ASSERT_TRUE(doc.set({"device", 0, name}, NewValue::string(name)));
    ASSERT_TRUE(doc.set({"groups"}, NewValue::array({NewValue::string(name)})));
    // Reads the rendered text again instead of asking the document, so the checks cover what was
    // written and not what the tree remembers.
    auto reread = parse(doc.render());
    ASSERT_TRUE(reread) << reread.error().text_form(doc.render());
    const Value* auth = reread->find("auth");
    ASSERT_NE(auth, nullptr);
    ASSERT_EQ(auth->entries().size(), 1u);
    // Catches a name that was split: a bare a.b in the header would give auth an entry called a,
    // still a single one, so the count above would not notice.
    EXPECT_EQ(auth->entries()[0].key, name);
    EXPECT_EQ(auth->entries()[0].value.find("username")->as_string(), name);
    EXPECT_EQ(reread->find("device")->items()[0].find(name)->as_string(), name);
    EXPECT_EQ(reread->find("groups")->items()[0].as_string(), name);
    EXPECT_EQ(reread->entries().size(), 3u);  // auth, device, groups: nothing else appeared
  }
}

TEST(Document, NewValueTextForms) {
  EXPECT_EQ(NewValue::string("a\"b\\c\n\t\x01").text(), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  EXPECT_EQ(NewValue::integer(-42).text(), "-42");
  // The .0 keeps it a float when read back; a plain 1 would be an integer. 1e+100 below needs no
  // point, since the exponent already marks a float.
  EXPECT_EQ(NewValue::floating(1.0).text(), "1.0");
  EXPECT_EQ(NewValue::floating(0.1).text(), "0.1");
  EXPECT_EQ(NewValue::floating(-0.0).text(), "-0.0");
  EXPECT_EQ(NewValue::floating(1e100).text(), "1e+100");
  EXPECT_EQ(NewValue::floating(-std::numeric_limits<double>::infinity()).text(), "-inf");
  EXPECT_EQ(NewValue::floating(std::numeric_limits<double>::quiet_NaN()).text(), "nan");
  EXPECT_EQ(NewValue::boolean(false).text(), "false");
  EXPECT_EQ(NewValue::array({}).text(), "[]");
  EXPECT_EQ(NewValue::inline_table({}).text(), "{}");
  EXPECT_EQ(
      NewValue::inline_table({{"a b", NewValue::integer(1)}, {"c", NewValue::array({NewValue::integer(2)})}}).text(),
      "{ \"a b\" = 1, c = [2] }");
  // The text must lead back to exactly the same double, hence EXPECT_EQ with no tolerance. NaN is
  // left out because it does not compare equal to itself.
  for (double d : {1.0, 0.1, 1e100, 1e-300, 123456789.125, -2.5}) {
    auto doc = parse("x = " + NewValue::floating(d).text());
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc->find("x")->to_float(), d);
  }
}

TEST(Document, RefusedEditsLeaveTheDocumentUnchanged) {
  struct Case {
    const char* name;
    std::function<Result<void>(Document&)> edit;
  };
  // Wrong targets, missing parents, names already taken and bad content. Note the inline table:
  // set may change a value inside it, as an earlier test does, but insert and remove there are
  // refused. \xFF is a byte that cannot occur in UTF-8.
  const Case cases[] = {
      {"set a header table", [](Document& d) { return d.set({"auth", "lab"}, NewValue::integer(1)); }},
      {"set an array of tables", [](Document& d) { return d.set({"device"}, NewValue::array({})); }},
      {"set below a missing table", [](Document& d) { return d.set({"nope", "x"}, NewValue::integer(1)); }},
      {"set past the array", [](Document& d) { return d.set({"device", 5, "id"}, NewValue::integer(1)); }},
      {"insert an existing key", [](Document& d) { return d.insert({"device", 0}, "id", NewValue::integer(1)); }},
      {"insert into an inline table",
       [](Document& d) { return d.insert({"auth", "lab", "secret"}, "x", NewValue::integer(1)); }},
      {"remove a missing key", [](Document& d) { return d.remove({"device", 0, "nope"}); }},
      {"remove inside an inline table", [](Document& d) { return d.remove({"auth", "lab", "secret", "key"}); }},
      {"invalid UTF-8 in a new string",
       [](Document& d) { return d.set({"device", 0, "id"}, NewValue::string("\xFF")); }},
      {"append to a table", [](Document& d) { return d.append_table({"auth"}, {}); }},
      {"append to a plain array", [](Document& d) { return d.append_to_array({"device"}, NewValue::integer(1)); }},
      {"remove the root", [](Document& d) { return d.remove({}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = load(k_inventory);
    auto done = c.edit(doc);
    EXPECT_FALSE(done);
    // error() is read only after a real refusal, so an edit that is wrongly accepted fails the
    // check above without asking for an error that is not there.
    if (!done) {
      EXPECT_FALSE(done.error().message.empty());
    }
    EXPECT_EQ(doc.render(), k_inventory);
    // The text alone could look right while the tree had already changed, so both are checked.
    EXPECT_EQ(doc.find({"device"})->items().size(), 2u);
  }
}

TEST(Document, BuildsAFileFromNothing) {
  Document doc;
  ASSERT_TRUE(doc.insert({}, "version", NewValue::integer(1)));
  ASSERT_TRUE(doc.insert_table({"local_models"}, {{"enabled", NewValue::boolean(true)}}));
  ASSERT_TRUE(doc.insert_table({"network"}, {{"strict_tls", NewValue::boolean(false)}}));
  // Added after [network], yet its block must land behind [local_models], because it joins the
  // table it belongs to. The later [[host]] has no such relative and goes to the end.
  ASSERT_TRUE(doc.append_table({"local_models", "endpoints"}, {{"id", NewValue::string("work")}}));
  ASSERT_TRUE(doc.append_table({"local_models", "endpoints"}, {{"id", NewValue::string("home")}}));
  ASSERT_TRUE(doc.append_table({"host"}, {{"host", NewValue::string("10.0.0.1")}, {"port", NewValue::integer(22)}}));
  EXPECT_EQ(doc.render(),
            "version = 1\n"
            "\n"
            "[local_models]\n"
            "enabled = true\n"
            "\n"
            "[[local_models.endpoints]]\n"
            "id = \"work\"\n"
            "\n"
            "[[local_models.endpoints]]\n"
            "id = \"home\"\n"
            "\n"
            "[network]\n"
            "strict_tls = false\n"
            "\n"
            "[[host]]\n"
            "host = \"10.0.0.1\"\n"
            "port = 22\n");
}

TEST(Document, CopiesAreIndependent) {
  Document doc = load(k_inventory);
  Document saved = doc;
  // Editing the original must not reach the copy taken before it; both text and tree of the copy
  // are checked.
  ASSERT_TRUE(doc.remove({"device", 0}));
  EXPECT_EQ(saved.render(), k_inventory);
  EXPECT_EQ(saved.find({"device"})->items().size(), 2u);
  // Assigning the copy back undoes the edit.
  doc = saved;
  EXPECT_EQ(doc.render(), k_inventory);
}

TEST(Document, KeyTextIsBareOnlyWhenItMayBe) {
  EXPECT_EQ(key_text("log_dir"), "log_dir");
  EXPECT_EQ(key_text("A-1_b"), "A-1_b");
  EXPECT_EQ(key_text(""), "\"\"");
  EXPECT_EQ(key_text("with space"), "\"with space\"");
  EXPECT_EQ(key_text("a.b"), "\"a.b\"");
  // Letters outside ASCII need quotes but no escapes, so the two bytes pass through as they are.
  EXPECT_EQ(key_text("\xC3\xBC"), "\"\xC3\xBC\"");
  // The key is q, a quote, a backslash and a tab; the last three are written as two characters
  // each.
  EXPECT_EQ(key_text("q\"\\\t"), "\"q\\\"\\\\\\t\"");
}


// A revision names one text: a caller that keeps facts about a document can
// tell whether they still hold.
TEST(Document, RevisionFollowsEveryChangeOfTheText) {
  Document doc = load(k_inventory);
  const std::uint64_t loaded = doc.revision();
  // Zero is kept for a document that has been moved from, so a loaded one must not have it.
  EXPECT_NE(loaded, 0u);
  // Loading the same text again gives another number: equal revisions point to the same text, but
  // different ones do not prove that the texts differ.
  EXPECT_NE(load(k_inventory).revision(), loaded);

  const Document copy = doc;
  EXPECT_EQ(copy.revision(), loaded);

  // A refused edit leaves text and revision as they were.
  ASSERT_FALSE(doc.set({"device", 9, "port"}, NewValue::integer(1)));
  ASSERT_FALSE(doc.insert({"device", 0}, "id", NewValue::string("x")));
  EXPECT_EQ(doc.revision(), loaded);

  // Each accepted edit, the in-place append included, gives a new one.
  std::vector<std::uint64_t> seen{loaded};
  ASSERT_TRUE(doc.append_table({"device"}, {{"id", NewValue::string("r9")}}));
  seen.push_back(doc.revision());
  ASSERT_TRUE(doc.set({"device", 0, "port"}, NewValue::integer(2222)));
  seen.push_back(doc.revision());
  ASSERT_TRUE(doc.remove({"device", 0, "port"}));
  seen.push_back(doc.revision());
  // Compares neighbours, which is what a caller does that remembers the revision before an edit.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << i;
  // The copy's text did not change, so its number stays although the source has moved on.
  EXPECT_EQ(copy.revision(), loaded);

  // A document moved from names no text.
  Document moved = std::move(doc);
  // The number travels with the text: the new owner holds the same content, so facts noted under
  // it still apply.
  EXPECT_EQ(moved.revision(), seen.back());
  EXPECT_EQ(doc.revision(), 0u);  // NOLINT(bugprone-use-after-move)
  Document assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.revision(), seen.back());
  EXPECT_EQ(moved.revision(), 0u);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace velmora::toml

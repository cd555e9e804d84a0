/*
 * Tests the config file readers and setters on real files in a temporary folder. A typical case
 * writes TOML text, calls a setter, and judges the outcome by the exact text, by the values
 * tomllib sees, or by the names left in the folder. tomllib acts as a second reader, so a mistake
 * shared by the program's own parser and writer would still show. A save rewrites the whole file,
 * dropping comments and sorting keys, while a failed save must leave the old content with no extra
 * file beside it.
 */
#include "velmora/config/config_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings_test_support.hpp"
#include "velmora/config/switches.hpp"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;
using velmora::testing::file_names;
using velmora::testing::read_file;
using velmora::testing::tomllib_json;
using velmora::testing::write_file;
using OrderedJson = nlohmann::ordered_json;

// Points the default config path at a file in the test's temporary folder, so readers called
// without a path see the same file that the setters are given.
class ConfigFileTest : public velmora::testing::SettingsTest {
 protected:
  // The constructor body runs after the member initialisers, so path already holds its value here
  // although it is declared below.
  ConfigFileTest() { use_config(path); }
  fs::path path = tmp() / "cfg" / "config.toml";
};

// Tells whether a value is laid out under a header of its own: a table, or an array made up of
// tables.
bool is_block(const OrderedJson& v) {
  if (v.is_object()) return true;
  // Without the empty check, all_of would return true for [] and a plain key such as `empty_list =
  // []` would be taken for an array of tables.
  if (!v.is_array() || v.empty()) return false;
  return std::all_of(v.begin(), v.end(), [](const OrderedJson& item) { return item.is_object(); });
}

// Key order as tomllib reports it, which is the order in the file. In a table
// written with headers: its plain keys sorted, then its sub-tables and arrays
// of tables sorted. In an inline table (inside an inline array): all keys
// sorted.
void expect_sorted(const OrderedJson& v, bool inline_value = false, const std::string& where = "root") {
  if (v.is_object()) {
    std::string previous;
    bool first = true;
    bool in_blocks = false;
    for (const auto& [key, value] : v.items()) {
      // Inside an inline value nothing counts as a block, so its keys form one sorted run whatever
      // they hold.
      const bool block = !inline_value && is_block(value);
      if (block && !in_blocks) {
        in_blocks = true;
        // The tables start a new run. In [local_models], `endpoints` may follow
        // `turn_token_ceiling` although it sorts before it, because one is an array of tables and
        // the other a plain key.
        first = true;
      }
      EXPECT_FALSE(in_blocks && !block) << "at " << where << ": plain key `" << key << "` after a table";
      // The comparison is by bytes, so "with space" comes before "ünïcode", whose first byte is
      // above the ASCII range. It is also strict, so an equal neighbour would fail.
      EXPECT_TRUE(first || previous < key) << "at " << where << ": `" << key << "` follows `" << previous << "`";
      previous = key;
      first = false;
      expect_sorted(value, inline_value, where + "." + key);
    }
  } else if (v.is_array()) {
    // An array that is not purely tables is written inline, and so is anything nested in it. The
    // table in `timeouts`, given as b then a, must therefore come back as a then b.
    const bool inline_items = inline_value || !is_block(v);
    for (const auto& item : v) expect_sorted(item, inline_items, where + "[]");
  }
}

// A hand-written file: comments, unsorted sections and keys, every TOML type.
constexpr std::string_view k_hand_written = R"(# my settings
zeta = "last"   # trailing comment
alpha = 1

[pcap]
enabled = false
dir = "  /data/caps  "

[network]
# before the key
strict_tls = false
timeouts = [1, 2.5, "x", [true, false], { b = 2, a = 1 }]

[developer]
log_level = "WARN"
log_to_file = true

["odd key"]
"with space" = 'literal \n'
"ünïcode" = "tab\there \u00e9 \"quoted\""

[local_models]
num_ctx = 0x4000
big = 1_000_000
turn_token_ceiling = +512
ratio = 6.626e-34
huge = inf
neg = -inf
nan = nan
when = 1979-05-27T07:32:00Z
local = 1979-05-27T00:32:00.999999
day = 1979-05-27
clock = 07:32:00
inline = { z = 1, nested = { y = "n" } }
empty_inline = {}
empty_list = []

[[local_models.endpoints]]
name = "Lab"
id = "lab"
kind = "ollama"
base_url = "http://127.0.0.1:11434"
context_length = 8192
extra.deep = 3

[[local_models.endpoints]]
id = "b"

[a.b.c]
x = 1

[empty]

dotted.key.path = "v"

[really_empty]
)";

TEST_F(ConfigFileTest, RewriteKeepsEveryValueAndSortsEveryKey) {
  write_file(path, k_hand_written);
  const auto before = tomllib_json(path);
  // Guards the fixture itself: if tomllib could not read the input, the comparison below would
  // have nothing to compare with.
  ASSERT_TRUE(before) << "tomllib refused the fixture";

  ASSERT_TRUE(set_strict_tls_config(path, true));

  const std::string text = read_file(path);
  // The fixture has no '#' inside a string, so a plain search is enough to find a leftover
  // comment.
  EXPECT_EQ(text.find('#'), std::string::npos) << "comments are not kept:\n" << text;
  const auto after = tomllib_json(path);
  ASSERT_TRUE(after) << "tomllib refused the rewritten file:\n" << text;

  auto expected = nlohmann::json::parse(*before);
  // strict_tls is the one value allowed to differ; the fixture sets it to false, so the change is
  // visible.
  expected["network"]["strict_tls"] = true;
  // nlohmann::json ignores the key order of objects, so this compares values alone. The order is
  // checked next through the ordered type.
  EXPECT_EQ(nlohmann::json::parse(*after), expected) << text;
  expect_sorted(OrderedJson::parse(*after));
  // A temporary file left behind by the save would show up as a second name.
  EXPECT_EQ(file_names(path.parent_path()), std::vector<std::string>{"config.toml"});
}

// Fixes the exact text of the layout, including the blank lines between sections, which a
// comparison of parsed values would not notice.
TEST_F(ConfigFileTest, LayoutPutsPlainKeysBeforeTablesUnderTheirOwnHeaders) {
  write_file(path, R"(
[local_models]
enabled = true
[[local_models.endpoints]]
name = "n"
id = "a"
[b]
k = { y = 1, x = [] }
[a.only.tables]
v = 1
[empty]
[root_after]
top = "x"
)");
  ASSERT_TRUE(set_config_bool(path, "network", "strict_tls", true));
  // `a` and `a.only` hold nothing but tables and get no header. The inline table `k` turns into
  // [b.k], which makes a [b] header needless, while [empty] keeps its header because nothing else
  // would record it. `enabled` stays above the endpoints, since a key written after their header
  // would belong to the endpoint.
  EXPECT_EQ(read_file(path), R"([a.only.tables]
v = 1

[b.k]
x = []
y = 1

[empty]

[local_models]
enabled = true

[[local_models.endpoints]]
id = "a"
name = "n"

[network]
strict_tls = true

[root_after]
top = "x"
)");
}

TEST_F(ConfigFileTest, TimesWithoutSecondsAreWrittenWithThem) {
  // Our reader takes TOML 1.1 times without seconds; the rewrite must still
  // be readable by TOML 1.0 readers such as tomllib.
  write_file(path, "[t]\nclock = 07:32\nwhen = 1979-05-27 07:32Z\nlocal = 1979-05-27T07:32\n");
  // Shows that the input really is beyond tomllib; otherwise a rewrite that changed nothing would
  // pass as well.
  ASSERT_FALSE(tomllib_json(path));
  ASSERT_TRUE(set_config_bool(path, "t", "flag", true));
  const auto after = tomllib_json(path);
  ASSERT_TRUE(after) << read_file(path);
  // Each time gains ":00", the space in `when` turns into "T", and its Z is reported as +00:00.
  EXPECT_EQ(nlohmann::json::parse(*after)["t"], (nlohmann::json{{"clock", "07:32:00"},
                                                                {"flag", true},
                                                                {"local", "1979-05-27T07:32:00"},
                                                                {"when", "1979-05-27T07:32:00+00:00"}}));
}

// The steps share one file and run in order, each starting from what the previous one left. The
// first begins with no file written by the test.
TEST_F(ConfigFileTest, StringSetterTrimsAndRemoves) {
  struct Step {
    const char* name;
    std::string_view section;
    std::optional<std::string_view> text;
    // The complete file text after the step, so an unwanted section or leftover key fails the
    // comparison.
    const char* expected_file;
  };
  const Step steps[] = {
      {"blanks around the text", "pcap", std::optional<std::string_view>("  /caps \t"), "[pcap]\ndir = \"/caps\"\n"},
      {"blank text removes the key, the section stays", "pcap", std::optional<std::string_view>("   "), "[pcap]\n"},
      {"a missing section is not created", "policy", std::nullopt, "[pcap]\n"},
      {"store again", "pcap", std::optional<std::string_view>("/x"), "[pcap]\ndir = \"/x\"\n"},
      {"no text removes the key", "pcap", std::nullopt, "[pcap]\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(set_config_string(path, step.section, "dir", step.text));
    EXPECT_EQ(read_file(path), step.expected_file);
  }
}

// A setter does not replace a value that stands where a section should be. The call still succeeds
// and rewrites the file, which the vanished comment proves, but the setting is not stored and
// keeps reading as off.
TEST_F(ConfigFileTest, SectionOfAnotherTypeIsLeftAsItIs) {
  write_file(path, "network = 5\n# gone\n");
  EXPECT_FALSE(network_settings_body());
  ASSERT_TRUE(set_strict_tls_config(path, true));
  EXPECT_EQ(read_file(path), "network = 5\n");
  EXPECT_FALSE(network_settings_body());
  ASSERT_TRUE(set_config_string(path, "network", "dir", "/x"));
  EXPECT_EQ(read_file(path), "network = 5\n");
}

TEST_F(ConfigFileTest, ReadersTakeOnlyKeysOfTheirType) {
  write_file(path, R"(
developer = "not a table"
[pcap]
dir = 7
[agent_chat]
history_dir = " \u3000 "
save_dir = "  /s  "
[files]
enabled = "false"
)");
  const ConfigTable root = load_config();
  EXPECT_EQ(config_string(root, "developer", "log_dir"), std::nullopt);
  EXPECT_EQ(config_string(root, "pcap", "dir"), std::nullopt);
  EXPECT_EQ(config_string(root, "agent_chat", "history_dir"), std::nullopt);
  EXPECT_EQ(config_string(root, "agent_chat", "save_dir"), "/s");
  EXPECT_EQ(config_bool(root, "files", "enabled"), std::nullopt);
  // The text "false" is no boolean, so the fallback of true applies and files stay enabled.
  EXPECT_TRUE(files_enabled_flag());
}

// Makes a save fail in four ways, three while reading the old file and one while creating its
// folder, and expects the message to name the step along with its cause.
TEST_F(ConfigFileTest, FailedReadsAndSavesLeaveTheFileAlone) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& dir)> arrange;  // returns the config path
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a folder in place of the file",
       [](const fs::path& dir) {
         fs::create_directories(dir / "config.toml");
         return dir / "config.toml";
       },
       "reading config.toml: Is a directory (os error 21)"},
      {"bytes that are not UTF-8",
       [](const fs::path& dir) {
         write_file(dir / "config.toml", "[pcap]\ndir = \"\xFF\"\n");
         return dir / "config.toml";
       },
       "reading config.toml: stream did not contain valid UTF-8"},
      {"a file where a folder should be",
       [](const fs::path& dir) {
         write_file(dir / "plain", "x");
         return dir / "plain" / "config.toml";
       },
       "reading config.toml: Not a directory (os error 20)"},
      {"a folder that cannot be created",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         // The link points at a name that does not exist. Creating the folder then meets an
         // existing entry that is no directory, hence "File exists".
         fs::create_symlink(dir / "nowhere", dir / "dangling");
         return dir / "dangling" / "sub" / "config.toml";
       },
       "creating config dir: File exists (os error 17)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps the leftovers of one arrangement out of the next one's listing.
    const fs::path dir = tmp() / ("case" + std::to_string(n++));
    const fs::path target = c.arrange(dir);
    // Taken after arrange and before the save, so the later comparison covers names as well as
    // content.
    const auto before = file_names(dir);
    const std::string content = read_file(target);
    auto r = set_config_bool(target, "network", "strict_tls", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.expected);
    EXPECT_EQ(file_names(dir), before);
    EXPECT_EQ(read_file(target), content);
  }
}

// A missing file is no problem, a file with a syntax error is reported as malformed, and one that
// cannot be decoded gets the reading error instead.
TEST_F(ConfigFileTest, ProblemsOfTheFileAreNamed) {
  const fs::path file = tmp() / "config.toml";
  EXPECT_EQ(config_file_problem(file), std::nullopt);  // none yet: the defaults are meant
  write_file(file, "[network]\nstrict_tls = true\n");
  EXPECT_EQ(config_file_problem(file), std::nullopt);
  write_file(file, "[network]\nstrict_tls = tru\n");
  const auto malformed = config_file_problem(file);
  ASSERT_TRUE(malformed.has_value());
  EXPECT_TRUE(malformed->starts_with("existing config.toml is malformed: ")) << *malformed;
  // The broken word `tru` is on the second line, and the message has to lead the user there.
  EXPECT_NE(malformed->find("line 2"), std::string::npos) << *malformed;
  write_file(file, "\xFF");
  EXPECT_EQ(config_file_problem(file), "reading config.toml: stream did not contain valid UTF-8");
}

// An empty variable does not bring back the default location. Reading then finds no settings and
// gives the fallback, while saving gets as far as the persisting step and fails there.
TEST_F(ConfigFileTest, EmptyPathFromTheVariableIsUsedAsIs) {
  use_config("");
  EXPECT_EQ(config_file_path(), fs::path());
  EXPECT_FALSE(network_settings_body());
  auto r = set_strict_tls_config(config_file_path(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "persisting config.toml: No such file or directory (os error 2)");
}

// A bare file name has an empty parent path, so the folder for the temporary file has to come out
// as the current one.
TEST_F(ConfigFileTest, RelativePathKeepsTheTemporaryFileInItsOwnFolder) {
  const fs::path work = tmp() / "work";
  fs::create_directories(work);
  const fs::path previous = fs::current_path();
  fs::current_path(work);
  auto r = set_config_bool("config.toml", "network", "strict_tls", true);
  // The working folder belongs to the whole process. It is restored before the first assertion,
  // because a failing ASSERT returns at once and would leave later tests in the wrong folder.
  fs::current_path(previous);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(read_file(work / "config.toml"), "[network]\nstrict_tls = true\n");
  EXPECT_EQ(file_names(work), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigFileTest, ConcurrentWritersLoseNoChange) {
  constexpr int k_calls = 100;
  // Each thread alternates a string setter and a boolean setter, every call on
  // a key of its own; without one lock from read to rename, overlapping
  // cycles would drop each other's keys.
  const auto run = [&](const std::string& section) {
    for (int i = 0; i < k_calls; ++i) {
      const std::string key = "k" + std::to_string(i);
      // Even numbers store text such as k4 = "v4", odd ones store true, so both setters have to
      // share the same lock.
      auto r = i % 2 == 0 ? set_config_string(path, section, key, "v" + std::to_string(i))
                          : set_config_bool(path, section, key, true);
      // ASSERT returns from this lambda only, ending the one thread; the test goes on to join
      // both.
      ASSERT_TRUE(r) << r.error().message;
    }
  };
  // Each thread gets its own copy of the lambda, but the captured path is a reference, so both
  // must be joined before the test ends.
  std::thread a(run, "alpha");
  std::thread b(run, "beta");
  a.join();
  b.join();

  const ConfigTable root = load_config(path);
  for (const std::string section : {"alpha", "beta"}) {
    const ConfigTable* table = config_section(root, section);
    ASSERT_NE(table, nullptr) << section;
    // One hundred keys per section, 50 strings and 50 booleans; a lost update shows here as a
    // smaller count.
    EXPECT_EQ(table->size(), static_cast<std::size_t>(k_calls)) << section;
    for (int i = 0; i < k_calls; ++i) {
      const std::string key = "k" + std::to_string(i);
      if (i % 2 == 0) {
        EXPECT_EQ(config_string(root, section, key), "v" + std::to_string(i)) << section << "." << key;
      } else {
        EXPECT_EQ(config_bool(root, section, key), true) << section << "." << key;
      }
    }
  }
  EXPECT_EQ(file_names(path.parent_path()), std::vector<std::string>{"config.toml"});
}

}  // namespace
}  // namespace velmora::config

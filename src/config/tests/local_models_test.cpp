/*
 * Tests how the local-model settings and the endpoint list are checked, read and saved. The
 * validators run on tables of URLs, keep-alive texts and endpoints, while the fixture cases go
 * through a real config file and environment variables. Reading is lenient: a value that cannot be
 * used is skipped or replaced by a default, and the settings carry at most one warning. Settings
 * and endpoints share the [local_models] section, so the tests also check that saving one leaves
 * the keys of the other in place, even with several threads at work.
 */
#include "velmora/config/local_models.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings_test_support.hpp"
#include "velmora/config/config_file.hpp"
#include "velmora/config/local_endpoints.hpp"
#include "velmora/config/model_urls.hpp"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::tomllib_json;
using velmora::testing::write_file;

}  // namespace

// GoogleTest finds this through argument-dependent lookup, which does not see into unnamed
// namespaces. That is why it stands between the two unnamed blocks; inside one of them a failed
// comparison would print raw bytes.
void PrintTo(const LocalModelsConfig& c, std::ostream* os) {
  *os << "{enabled=" << c.enabled << " base_url=" << c.base_url << " num_ctx=" << c.num_ctx
      << " keep_alive=" << c.keep_alive << " ceiling=" << c.turn_token_ceiling << " env_override=" << c.env_override
      << " warning=" << c.warning.value_or("<none>") << "}";
}

namespace {

class LocalModelsTest : public velmora::testing::SettingsTest {
 protected:
  // Replaces the complete file, so each call starts a case from known content.
  void config_file(std::string_view text) { write_file(default_config(), text); }
};

// Gives the error message, or nullopt for an accepted value, so tables can hold the expected
// outcome as one optional.
std::optional<std::string> refusal(const Result<void>& r) {
  return r ? std::nullopt : std::optional<std::string>(r.error().message);
}

TEST(ModelUrls, OllamaAndEndpointRules) {
  struct Case {
    const char* url;
    bool ollama_ok;
    bool endpoint_ok;
  };
  const std::vector<Case> cases = {
      {"http://localhost:11434", true, true},
      {"http://LOCALHOST:11434", true, true},
      {"https://127.0.0.1:11434", true, true},
      {"http://127.5.6.7", true, true},
      {"http://[::1]:8080", true, true},
      {"HTTP://127.0.0.1:1", true, true},
      {"https://192.168.1.10:8443", false, true},
      {"http://192.168.1.10:11434", false, false},
      {"http://0.0.0.0:11434", false, false},
      {"http://[::ffff:127.0.0.1]:1", false, false},
      {"http://localhost.example.com", false, false},
      {"ftp://127.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(validate_ollama_base_url(c.url).has_value(), c.ollama_ok);
    EXPECT_EQ(validate_endpoint_url(c.url).has_value(), c.endpoint_ok);
  }

  // The messages repeat the URL exactly as given, so the user can recognise it.
  EXPECT_EQ(refusal(validate_ollama_base_url("http://192.0.2.5:11434")),
            "refusing non-loopback Ollama base URL `http://192.0.2.5:11434` \u2014 the built-in Ollama integration is "
            "loopback-only (add a custom endpoint for a remote server)");
  EXPECT_EQ(refusal(validate_ollama_base_url("ftp://127.0.0.1")),
            "refusing Ollama base URL `ftp://127.0.0.1` \u2014 only http/https URLs are supported");
  // No scheme: "localhost" reads as the scheme; a leading digit cannot.
  EXPECT_EQ(refusal(validate_ollama_base_url("localhost:11434")),
            "refusing Ollama base URL `localhost:11434` \u2014 only http/https URLs are supported");
  // Only the start is compared; what follows the colon is the detail of the parse error.
  EXPECT_TRUE(
      refusal(validate_ollama_base_url("127.0.0.1:11434"))->starts_with("invalid Ollama base URL `127.0.0.1:11434`: "));
  EXPECT_TRUE(refusal(validate_ollama_base_url(""))->starts_with("invalid Ollama base URL ``: "));

  EXPECT_EQ(refusal(validate_endpoint_url("http://192.168.1.20:8000")),
            "refusing plain-HTTP endpoint `http://192.168.1.20:8000` on a non-loopback host \u2014 device output would "
            "cross the network unencrypted; use https (the OS trust store, including enterprise CAs, is honored)");
  EXPECT_EQ(refusal(validate_endpoint_url("ftp://127.0.0.1")),
            "refusing endpoint `ftp://127.0.0.1` \u2014 only http (loopback) or https URLs are supported");
  // The leading blank shows up in the message, so the validator does not trim. The settings reader
  // trims before it asks.
  EXPECT_TRUE(refusal(validate_endpoint_url(" x"))->starts_with("invalid endpoint URL ` x`: "));
}

// After trimming, the text must be exactly "0" or "-1", or digits followed by one s, m or h in
// lower case.
TEST(LocalModels, KeepAliveForms) {
  // Leading zeros are fine in front of a unit, and the count has no upper limit: the 30-digit
  // number would not fit any integer type, yet it passes.
  for (const char* ok : {"0", "-1", " -1 ", "30s", "15m", "1h", "0s", "007m", "123456789012345678901234567890h"}) {
    EXPECT_TRUE(local_models_keep_alive_check(ok)) << ok;
  }
  // "5" lacks a unit and "00" is not the exact text "0". Signs, fractions, inner blanks and other
  // units are refused as well.
  for (const char* bad : {"", " ", "30S", "+5m", "-5m", "1.5h", "1d", "5", "00", "-0", "m", "5 m", "5mm"}) {
    EXPECT_FALSE(local_models_keep_alive_check(bad)) << bad;
  }
}

// Compares the complete settings struct for combinations of file text and variables. The expected
// value is written as a change to the defaults, so a field that changes unasked fails the case.
TEST_F(LocalModelsTest, SettingsWithTheirFirstWarning) {
  const LocalModelsConfig defaults;
  struct Case {
    const char* name;
    const char* file;
    std::optional<std::string> url_variable;
    std::optional<std::string> ceiling_variable;
    LocalModelsConfig expected;
  };
  // Copies the defaults and applies the change, which leaves the shared defaults untouched for the
  // other rows.
  const auto with = [&](auto change) {
    LocalModelsConfig c = defaults;
    change(c);
    return c;
  };
  const std::string non_loopback =
      "ignoring configured local-models URL: refusing non-loopback Ollama base URL `http://192.0.2.5:11434` \u2014 the "
      "built-in Ollama integration is loopback-only (add a custom endpoint for a remote server)";
  // A value of the wrong type falls back silently, whereas a well-typed value that breaks a rule
  // gives a warning. When several are bad, the URL is reported before num_ctx and num_ctx before
  // the keep-alive; the later ones still get their defaults, just without a word.
  const std::vector<Case> cases = {
      {"no file", "", std::nullopt, std::nullopt, defaults},
      {"malformed file", "[local_models\nenabled = true", std::nullopt, std::nullopt, defaults},
      {"section of another type", "local_models = 3", std::nullopt, std::nullopt, defaults},
      {"accepted values",
       "[local_models]\nenabled = true\nbase_url = \"  http://localhost:11434 \"\nnum_ctx = 262144\n"
       "keep_alive = \" -1 \"\nturn_token_ceiling = 256\n",
       std::nullopt, std::nullopt, with([](LocalModelsConfig& c) {
         c.enabled = true;
         c.base_url = "http://localhost:11434";
         // 262144 is the highest context size accepted, and the ceiling of 256 below is the lowest
         // of its range, so this row also tests two inclusive limits.
         c.num_ctx = 262144;
         c.keep_alive = "-1";
         c.turn_token_ceiling = 256;
       })},
      {"wrong types count as absent without warning",
       "[local_models]\nenabled = \"true\"\nnum_ctx = 2048.0\nkeep_alive = 5\nturn_token_ceiling = -5\n", std::nullopt,
       std::nullopt, defaults},
      {"integers beyond 32 bits count as absent", "[local_models]\nnum_ctx = 5000000000\n", std::nullopt, std::nullopt,
       defaults},
      {"refused URL", "[local_models]\nbase_url = \"http://192.0.2.5:11434\"\n", std::nullopt, std::nullopt,
       with([&](LocalModelsConfig& c) { c.warning = non_loopback; })},
      {"only the first warning", "[local_models]\nbase_url = \"http://192.0.2.5:11434\"\nnum_ctx = 1023\n",
       std::nullopt, std::nullopt, with([&](LocalModelsConfig& c) { c.warning = non_loopback; })},
      {"num_ctx out of range", "[local_models]\nnum_ctx = 1023\nkeep_alive = \"1d\"\n", std::nullopt, std::nullopt,
       with([](LocalModelsConfig& c) { c.warning = "ignoring configured num_ctx 1023 (allowed 1024\u2013262144)"; })},
      {"keep-alive refused", "[local_models]\nnum_ctx = 1024\nkeep_alive = \" 1d \"\n", std::nullopt, std::nullopt,
       with([](LocalModelsConfig& c) {
         // 1024 is the lowest size accepted and is kept. The refused keep-alive leaves its default
         // in place, and the warning quotes it without the blanks.
         c.num_ctx = 1024;
         c.warning = "ignoring configured keep_alive `1d`";
       })},
      {"blank URL variable: the file decides", "[local_models]\nbase_url = \"http://127.0.0.2:1\"\n", " ", std::nullopt,
       with([](LocalModelsConfig& c) { c.base_url = "http://127.0.0.2:1"; })},
      {"URL variable beats the file", "[local_models]\nbase_url = \"http://127.0.0.2:1\"\n", " http://[::1]:9 ",
       std::nullopt, with([](LocalModelsConfig& c) {
         c.base_url = "http://[::1]:9";
         c.env_override = true;
       })},
      {"refused URL variable: the default, not the file's URL", "[local_models]\nbase_url = \"http://127.0.0.2:1\"\n",
       "http://192.0.2.5:11434", std::nullopt, with([&](LocalModelsConfig& c) {
         // The override flag reports that the variable is set, not that its URL was accepted. The
         // file's URL is not tried as a second choice.
         c.env_override = true;
         c.warning = non_loopback;
       })},
      {"ceiling variable not a number", "[local_models]\nturn_token_ceiling = 1000\n", std::nullopt, "abc",
       with([](LocalModelsConfig& c) {
         // Text that is no number drops the variable alone, so the file's 1000 still applies,
         // together with the warning.
         c.turn_token_ceiling = 1000;
         c.warning = "ignoring VELMORA_TURN_TOKEN_CEILING `abc` (not a number)";
       })},
      {"ceiling variable with a plus", "[local_models]\nturn_token_ceiling = 1000\n", std::nullopt, " +512 ",
       with([](LocalModelsConfig& c) { c.turn_token_ceiling = 512; })},
      {"ceiling variable out of range beats a valid file value", "[local_models]\nturn_token_ceiling = 1000\n",
       std::nullopt, "100000", with([](LocalModelsConfig& c) {
         // 100000 is a valid number, so it replaces the file's 1000 before the range check. It
         // then fails that check, and the default ceiling remains, not 1000.
         c.warning = "ignoring configured turn_token_ceiling 100000 (allowed 256\u201332768)";
       })},
      {"ceiling variable overflows", "", std::nullopt, "4294967296", with([](LocalModelsConfig& c) {
         // 4294967296 is 2^32, one more than 32 bits can hold, and is reported like text that is
         // no number.
         c.warning = "ignoring VELMORA_TURN_TOKEN_CEILING `4294967296` (not a number)";
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_file(c.file);
    // Both variables are set or removed for each row, so nothing carries over from the row before.
    set_env("VELMORA_LOCAL_MODELS_URL", c.url_variable);
    set_env("VELMORA_TURN_TOKEN_CEILING", c.ceiling_variable);
    EXPECT_EQ(local_models_settings(), c.expected);
  }
}

// The setter writes four keys and must leave the others in the section alone, above all the token
// ceiling and the endpoints, which are stored by other means.
TEST_F(LocalModelsTest, SavingKeepsTheRestOfTheSection) {
  const fs::path path = default_config();
  ASSERT_TRUE(save_local_models_settings(path, true, "http://localhost:1", 4096, "5m"));
  EXPECT_EQ(read_file(path),
            "[local_models]\nbase_url = \"http://localhost:1\"\nenabled = true\nkeep_alive = \"5m\"\nnum_ctx = 4096\n");

  config_file(R"(
[local_models]
turn_token_ceiling = 777
enabled = true
[[local_models.endpoints]]
id = "lab"
)");
  ASSERT_TRUE(save_local_models_settings(path, false, "http://127.0.0.1:11434", 16384, "15m"));
  const auto after = nlohmann::json::parse(*tomllib_json(path));
  // The triple braces make an array with one object in it. The ceiling of 777 and the endpoint
  // come through although the call mentions neither.
  EXPECT_EQ(after["local_models"], (nlohmann::json{{"base_url", "http://127.0.0.1:11434"},
                                                   {"enabled", false},
                                                   {"endpoints", {{{"id", "lab"}}}},
                                                   {"keep_alive", "15m"},
                                                   {"num_ctx", 16384},
                                                   {"turn_token_ceiling", 777}}));

  config_file("local_models = 5\n");
  ASSERT_TRUE(save_local_models_settings(path, true, "http://localhost:1", 4096, "5m"));
  // A value that is not a table is neither replaced nor reported; the save returns success and the
  // file keeps its 5.
  EXPECT_EQ(read_file(path), "local_models = 5\n");
}

// The default arguments make a valid endpoint, so a case has to spell out just the field it wants
// to spoil.
LocalEndpoint endpoint(std::string id, std::string name = "Lab", std::string url = "http://127.0.0.1:8000",
                       std::uint32_t context = 8192) {
  return LocalEndpoint{std::move(id), std::move(name), LocalEndpointKind::ollama, std::move(url), context};
}

TEST(LocalEndpoints, Validation) {
  const std::string id_text = "endpoint id must be 1\u201332 chars of a-z, 0-9, or '-' (starting alphanumeric)";
  const std::string name_text = "endpoint name must be 1\u201364 characters";
  const std::string context_text = "context_length must be between 1024 and 2097152";
  // Forty letters of two bytes each make 80 bytes. The name limit of 64 counts bytes, so this name
  // is refused although it has fewer than 64 letters.
  const std::string cyrillic40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\xD0\x96";
    return s;
  }();
  struct Case {
    const char* name;
    LocalEndpoint endpoint;
    std::optional<std::string> error;
  };
  // The name is measured after trimming: two blanks, 64 letters and two blanks are 68 bytes and
  // pass, while 65 letters fail. Both limits of the context length are inclusive. The last row
  // breaks the id and the URL at once and expects the id's message, since the id is checked first.
  const std::vector<Case> cases = {
      {"one letter", endpoint("a"), std::nullopt},
      {"32 characters", endpoint(std::string(32, 'x')), std::nullopt},
      {"digits and hyphen", endpoint("0-9"), std::nullopt},
      {"empty id", endpoint(""), id_text},
      {"33 characters", endpoint(std::string(33, 'x')), id_text},
      {"leading hyphen", endpoint("-abc"), id_text},
      {"capital", endpoint("Abc"), id_text},
      {"underscore", endpoint("a_b"), id_text},
      {"blank name", endpoint("a", " \t "), name_text},
      {"name with blanks around", endpoint("a", " x "), std::nullopt},
      {"64 bytes of name inside blanks", endpoint("a", "  " + std::string(64, 'n') + "  "), std::nullopt},
      {"65 bytes of name", endpoint("a", std::string(65, 'n')), name_text},
      {"40 Cyrillic letters are 80 bytes", endpoint("a", cyrillic40), name_text},
      {"https anywhere", endpoint("a", "n", "https://192.0.2.10:8443"), std::nullopt},
      {"plain http off loopback", endpoint("a", "n", "http://192.168.1.20:8000"),
       "refusing plain-HTTP endpoint `http://192.168.1.20:8000` on a non-loopback host \u2014 device output would cross "
       "the network unencrypted; use https (the OS trust store, including enterprise CAs, is honored)"},
      {"context 1023", endpoint("a", "n", "http://127.0.0.1:8000", 1023), context_text},
      {"context 1024", endpoint("a", "n", "http://127.0.0.1:8000", 1024), std::nullopt},
      {"context 2097152", endpoint("a", "n", "http://127.0.0.1:8000", 2097152), std::nullopt},
      {"context 2097153", endpoint("a", "n", "http://127.0.0.1:8000", 2097153), context_text},
      {"bad id and bad URL: the id", endpoint("A", "n", "ftp://x"), id_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(validate_local_endpoint(c.endpoint)), c.error);
  }
}

// Listing never fails as a whole: unusable entries are left out one by one, repeated ids are
// dropped, and at most eight entries are returned in file order.
TEST_F(LocalModelsTest, ListingSkipsWhatItCannotUse) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> ids;
  };
  // Builds a valid entry as text. Further lines go at its end, where they still belong to the same
  // table.
  const auto entry = [](const std::string& id, const std::string& extra = "") {
    return "[[local_models.endpoints]]\nid = \"" + id +
           "\"\nname = \"N\"\nkind = \"openai_compat\"\nbase_url = \"https://x.example\"\ncontext_length = 4096\n" +
           extra;
  };
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += entry("e" + std::to_string(i));
  // An id counts as taken only once a valid entry has used it, so a broken first `lab` does not
  // block a later good one. The replace calls use the lengths of the texts they cut out: 13 for
  // openai_compat and 4 for 4096. A kind given as a table must name exactly one variant, which
  // lets `t` in and keeps `u` out.
  const std::vector<Case> cases = {
      {"no file", "", {}},
      {"no endpoints key", "[local_models]\nenabled = true\n", {}},
      {"endpoints as a table", "[local_models.endpoints]\nid = \"a\"\n", {}},
      {"endpoints as a string", "[local_models]\nendpoints = \"a\"\n", {}},
      {"ten valid entries: the first eight", ten, {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7"}},
      {"repeated id: the first wins", entry("lab") + entry("x") + entry("lab"), {"lab", "x"}},
      {"an invalid first entry lets a later one with its id in",
       "[[local_models.endpoints]]\nid = \"lab\"\nname = \" \"\nkind = \"ollama\"\n"
       "base_url = \"http://localhost\"\ncontext_length = 4096\n" +
           entry("lab"),
       {"lab"}},
      {"invalid entries in between are skipped",
       entry("a") + entry("b", "") +
           "[[local_models.endpoints]]\nid = \"c\"\nname = \"N\"\nkind = \"ollama\"\n"
           "base_url = \"http://localhost\"\n" +
           entry("Bad") + entry("d"),
       {"a", "b", "d"}},
      {"kind spelt with a capital",
       entry("a") + entry("b").replace(entry("b").find("openai_compat"), 13, "Ollama"),
       {"a"}},
      {"kind as a table naming the variant",
       "[[local_models.endpoints]]\nid = \"t\"\nname = \"N\"\nbase_url = \"http://localhost\"\n"
       "context_length = 4096\nkind = { ollama = {} }\n"
       "[[local_models.endpoints]]\nid = \"u\"\nname = \"N\"\nbase_url = \"http://localhost\"\n"
       "context_length = 4096\nkind = { ollama = {}, openai_compat = {} }\n",
       {"t"}},
      {"array form in declaration order",
       "[local_models]\nendpoints = [[\"arr\", \"N\", \"ollama\", \"http://localhost\", 4096], [\"short\"]]\n",
       {"arr"}},
      {"extra keys are ignored", entry("x", "token = \"secret\"\n"), {"x"}},
      {"context length beyond 32 bits", entry("a") + entry("b").replace(entry("b").find("4096"), 4, "4294967296"), {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_file(c.file);
    std::vector<std::string> ids;
    for (const auto& e : list_local_endpoints()) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids);
  }

  config_file(entry("a") + entry("x", "token = \"secret\"\n"));
  const auto listed = list_local_endpoints();
  // An ASSERT, because the next line indexes the second element.
  ASSERT_EQ(listed.size(), 2u);
  // The extra key leaves no trace: the entry equals one built from the five known fields.
  EXPECT_EQ(listed[1], (LocalEndpoint{"x", "N", LocalEndpointKind::openai_compat, "https://x.example", 4096}));
}

// A save stores the list it is given in place of the old array and does not merge the two, so
// entries that the listing skipped are gone afterwards.
TEST_F(LocalModelsTest, SavingReplacesTheWholeArray) {
  // Ten entries, a duplicate and an invalid one: after a save of the list as
  // read only the eight listed entries remain, without their extra keys.
  std::string file = "[local_models]\nenabled = true\nbase_url = \"http://localhost:1\"\nturn_token_ceiling = 300\n";
  // Ten entries are two more than the listing returns, and the token line gives each of them a key
  // outside the known fields.
  for (int i = 0; i < 10; ++i) {
    file += "[[local_models.endpoints]]\nid = \"e" + std::to_string(i) +
            "\"\nname = \"N\"\nkind = \"ollama\"\nbase_url = \"http://localhost\"\ncontext_length = 4096\n"
            "token = \"t\"\n";
  }
  config_file(file);
  auto listed = list_local_endpoints();
  ASSERT_EQ(listed.size(), 8u);
  ASSERT_TRUE(save_local_endpoints(listed));
  // Reading back must give the same list in the same order.
  EXPECT_EQ(list_local_endpoints(), listed);
  auto stored = nlohmann::json::parse(*tomllib_json(default_config()));
  ASSERT_EQ(stored["local_models"]["endpoints"].size(), 8u);
  // Index 7 is e7, the last entry within the limit; it is stored with its five fields and without
  // the token.
  EXPECT_EQ(
      stored["local_models"]["endpoints"][7],
      (nlohmann::json{
          {"base_url", "http://localhost"}, {"context_length", 4096}, {"id", "e7"}, {"kind", "ollama"}, {"name", "N"}}));

  // An empty list removes the key and keeps the rest of the section.
  ASSERT_TRUE(save_local_endpoints({}));
  EXPECT_EQ(read_file(default_config()),
            "[local_models]\nbase_url = \"http://localhost:1\"\nenabled = true\nturn_token_ceiling = 300\n");

  // Into a missing file: the section with the entries, in the stored layout.
  fs::remove(default_config());
  ASSERT_TRUE(save_local_endpoints({endpoint("lab", " My lab ")}));
  // The section holds nothing but the array of tables, so no [local_models] header is written. The
  // name keeps its outer blanks, as trimming is used for the length check and not for storage.
  EXPECT_EQ(read_file(default_config()),
            "[[local_models.endpoints]]\nbase_url = \"http://127.0.0.1:8000\"\ncontext_length = 8192\nid = \"lab\"\n"
            "kind = \"ollama\"\nname = \" My lab \"\n");
  EXPECT_EQ(list_local_endpoints(), std::vector<LocalEndpoint>{endpoint("lab", " My lab ")});

  fs::remove(default_config());
  ASSERT_TRUE(save_local_endpoints({}));
  // With no file and no endpoints, the save still creates the section, as a bare header.
  EXPECT_EQ(read_file(default_config()), "[local_models]\n");

  config_file("local_models = [1]\n");
  ASSERT_TRUE(save_local_endpoints({endpoint("lab")}));
  EXPECT_EQ(read_file(default_config()), "local_models = [1]\n");
}

// Tests that reading the list, changing it and saving it form one step under the lock. If an edit
// worked on a list read earlier, it would undo what another thread had saved in the meantime.
TEST_F(LocalModelsTest, EndpointEditsSeeTheFileAsItIsUnderTheLock) {
  // Eight threads each replace their own endpoint many times while a ninth
  // changes other keys of the section: every endpoint keeps its last value.
  constexpr int k_turns = 40;
  config_file("[local_models]\nturn_token_ceiling = 300\n");
  std::vector<std::thread> writers;
  // Eight writers with one endpoint each just fill the listing limit of eight; a ninth id would be
  // cut from the list and the test would fail for that reason.
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; k_turns is a
    // constant and needs no capture.
    writers.emplace_back([t] {
      for (int turn = 0; turn < k_turns; ++turn) {
        auto saved = edit_local_endpoints([&](std::vector<LocalEndpoint>& list) -> Result<void> {
          const auto mine = endpoint("t" + std::to_string(t), "Lab", "http://127.0.0.1:8000",
                                     1024 + static_cast<std::uint32_t>(turn));
          // Removing the old entry before adding the new one keeps one entry per id, so the list
          // does not grow over the turns.
          std::erase_if(list, [&](const LocalEndpoint& e) { return e.id == mine.id; });
          list.push_back(mine);
          return {};
        });
        ASSERT_TRUE(saved) << saved.error().message;
      }
    });
  }
  // Works on the same section through the other save function, which has to respect the same lock
  // as the endpoint edits.
  writers.emplace_back([this] {
    for (int turn = 0; turn < k_turns; ++turn) {
      ASSERT_TRUE(save_local_models_settings(default_config(), true, "http://127.0.0.1:11434",
                                             2048 + static_cast<std::uint32_t>(turn), "5m"));
    }
  });
  for (auto& w : writers) w.join();

  auto listed = list_local_endpoints();
  // The order in the file depends on which thread saved last, so the list is sorted by id before
  // comparing.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<LocalEndpoint> expected;
  // The last turn is 39, so each endpoint must end at 1024 + 39 = 1063, and num_ctx below at 2048
  // + 39 = 2087.
  for (int t = 0; t < 8; ++t)
    expected.push_back(endpoint("t" + std::to_string(t), "Lab", "http://127.0.0.1:8000", 1063));
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(local_models_settings().num_ctx, 2087u);
  // Neither kind of writer touches the ceiling, so it must still be there after all the saves.
  EXPECT_NE(config_value(load_config(), "local_models", "turn_token_ceiling"), nullptr);

  // A refusal stores nothing.
  const std::string before = read_file(default_config());
  auto refused = edit_local_endpoints([](std::vector<LocalEndpoint>& list) -> Result<void> {
    // The list is emptied before the refusal, to show that a change made by a failing callback is
    // thrown away and not saved.
    list.clear();
    return fail("no room");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no room");
  EXPECT_EQ(read_file(default_config()), before);
}

// Decodes one element of the array by itself, with the exact messages that the listing does not
// show because it skips bad entries.
TEST(LocalEndpoints, DecodingOneElement) {
  const std::string u32_type = "invalid type for `context_length`, expected u32";
  struct Case {
    const char* name;
    std::string toml;  // the element is `e`
    std::optional<std::string> error;
  };
  // The first missing field in declaration order is named, so `id` is reported though other fields
  // are absent too. "8192" as text is an invalid type, while -1 is an integer of the right type
  // with an invalid value. An array must have exactly five elements, whereas a table may carry
  // extra keys.
  const std::vector<Case> cases = {
      {"table, other keys skipped",
       R"(e = { id = "lab", name = "Lab", kind = "ollama", base_url = "http://127.0.0.1:8000", )"
       R"(context_length = 8192, extra = 1 })",
       std::nullopt},
      {"positional", R"(e = ["lab", "Lab", "ollama", "http://127.0.0.1:8000", 8192])", std::nullopt},
      {"kind as a unit table", R"(e = ["lab", "Lab", { ollama = {} }, "http://127.0.0.1:8000", 8192])", std::nullopt},
      {"missing key in field order", R"(e = { name = "Lab", kind = "ollama" })", "missing field `id`"},
      {"text of the wrong type", R"(e = { id = 5 })", "invalid type for `id`, expected a string"},
      {"number of the wrong type", R"(e = ["lab", "Lab", "ollama", "http://127.0.0.1:8000", "8192"])", u32_type},
      {"number out of range", R"(e = ["lab", "Lab", "ollama", "http://127.0.0.1:8000", -1])",
       "invalid value for `context_length`, expected u32"},
      {"unknown kind", R"(e = ["lab", "Lab", "llama", "http://127.0.0.1:8000", 8192])",
       "unknown variant, expected `ollama` or `openai_compat`"},
      {"kind table with a value", R"(e = ["lab", "Lab", { ollama = 1 }, "http://127.0.0.1:8000", 8192])",
       "invalid type for `kind`, expected unit"},
      {"kind of the wrong type", R"(e = ["lab", "Lab", true, "http://127.0.0.1:8000", 8192])",
       "invalid type for `kind`, expected string or map"},
      {"surplus element", R"(e = ["lab", "Lab", "ollama", "http://127.0.0.1:8000", 8192, 1])",
       "invalid length 6, expected struct LocalEndpoint with 5 elements"},
      {"neither table nor array", "e = 5", "invalid type: expected struct LocalEndpoint"},
  };
  const LocalEndpoint lab = endpoint("lab");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = parse_config_text(c.toml);
    // A TOML error in a row ends the test here, before the missing element would be looked up.
    ASSERT_TRUE(root) << root.error().message;
    const auto decoded = decode_local_endpoint_toml(root->at("e"));
    if (c.error) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message, *c.error);
    } else {
      ASSERT_TRUE(decoded) << decoded.error().message;
      EXPECT_EQ(*decoded, lab);
      // The encoder's output must decode to the same endpoint, which ties the two directions
      // together.
      EXPECT_EQ(decode_local_endpoint_toml(encode_local_endpoint_toml(lab)), lab);
    }
  }
}

}  // namespace
}  // namespace velmora::config

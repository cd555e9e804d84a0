/*
 * Tests the mapping between TOML values and structs that describe themselves through a table of
 * fields. Probe is the sample struct; parsed turns a line of TOML into the value to read, and
 * write_config_text makes a written section comparable as text. One table covers reading with its
 * error messages, and a second test covers writing into a section that already has content.
 */
#include "velmora/config/config_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velmora::config {
namespace {

// A record that refuses keys it does not declare, with an optional and a
// defaulted field.
struct Probe {
  std::string name;
  std::optional<std::uint32_t> size;
  bool flag = false;

  friend bool operator==(const Probe&, const Probe&) = default;

  static constexpr json::RecordInfo record{.name = "Probe"};
  static constexpr auto fields() {
    // The order matters: it is the order of values in the array form and of the names listed in
    // the unknown-field message.
    return std::tuple{json::required("name", &Probe::name), json::optional("size", &Probe::size),
                      json::defaulted("flag", &Probe::flag)};
  }
};

// Yields an empty value after a parse failure, so the case goes on to fail on its own comparison
// and not on a missing result.
ConfigValue parsed(std::string_view toml) {
  auto root = parse_config_text(toml);
  EXPECT_TRUE(root) << root.error().message;
  return root ? root->at("e") : ConfigValue{};
}

TEST(ConfigRecord, ReadingFollowsTheFieldTable) {
  struct Case {
    const char* name;
    const char* toml;  // the value is `e`
    Result<Probe> expected;
  };
  const std::vector<Case> cases = {
      {"only the required key", R"(e = { name = "a" })", Probe{"a", std::nullopt, false}},
      {"every key", R"(e = { flag = true, name = "a", size = 7 })", Probe{"a", 7, true}},
      {"positional", R"(e = ["a", 7, true])", Probe{"a", 7, true}},
      {"unknown key refused", R"(e = { name = "a", colour = "red" })",
       fail("unknown field `colour`, expected one of `name`, `size`, `flag`")},
      {"optional of the wrong type", R"(e = { name = "a", size = "7" })", fail("invalid type for `size`, expected u32")},
      {"defaulted of the wrong type", R"(e = { name = "a", flag = 1 })",
       fail("invalid type for `flag`, expected a boolean")},
      {"missing required key", R"(e = { size = 7 })", fail("missing field `name`")},
      {"short array", R"(e = ["a"])", fail("invalid length 1, expected struct Probe with 3 elements")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_config_record<Probe>(parsed(c.toml));
    // Checked first, because the branches below dereference the value or the error on both sides.
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << (read ? "read" : read.error().message);
    if (read) {
      EXPECT_EQ(*read, *c.expected);
    } else {
      EXPECT_EQ(read.error().message, c.expected.error().message);
    }
  }
}

TEST(ConfigRecord, WritingKeepsOtherKeysAndRemovesLeftOutOnes) {
  ConfigTable section;
  section.emplace("other", ConfigValue{std::string("kept")});
  section.emplace("size", ConfigValue{std::int64_t{1}});
  section.emplace("flag", ConfigValue{true});

  // `size` is overwritten. `flag` is false, its default, so the old true has to be removed; if it
  // stayed, the next read would give true. `other` belongs to no field and survives.
  write_config_record(Probe{"a", 9, false}, section);
  EXPECT_EQ(write_config_text(section), "name = \"a\"\nother = \"kept\"\nsize = 9\n");

  ConfigTable fresh;
  // An empty optional writes no key, while a flag that differs from its default is written.
  write_config_record(Probe{"b", std::nullopt, true}, fresh);
  EXPECT_EQ(write_config_text(fresh), "flag = true\nname = \"b\"\n");
}

}  // namespace
}  // namespace velmora::config

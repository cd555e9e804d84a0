// The TOML forms of declared records and unions that the inventory's own
// records do not show: a flat union with its tag last, a path kept as text.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "../src/toml_union.hpp"
#include "toml_test_support.hpp"

namespace velmora::inventory {

namespace {

// One struct serves both alternatives, with state telling which one it holds; reason and detail
// belong to failed alone.
struct Probe {
  enum class State : unsigned char { ok, failed };
  State state = State::ok;
  std::string reason;
  std::string detail = "none";
  // The tag place affects writing: state comes after the other keys in the texts below.
  static constexpr json::UnionInfo union_info{.name = "Probe", .tag = "state", .tag_place = json::TagPlace::last};
  static constexpr auto alternatives() {
    return std::tuple{json::flat("ok", &Probe::state, State::ok),
                      json::flat("failed", &Probe::state, State::failed, json::required("reason", &Probe::reason),
                                 json::defaulted("detail", &Probe::detail))};
  }
  friend bool operator==(const Probe&, const Probe&) = default;
};

struct KeyFile {
  std::string path;
  static constexpr json::RecordInfo record{.name = "KeyFile"};
  // With path_text the member stays a plain string, but its errors ask for a path string instead
  // of a string.
  static constexpr auto fields() { return std::tuple{json::required("path", &KeyFile::path).path_text()}; }
};

// A detail equal to its default none is left out on writing and filled in again on reading, so the
// second case still compares equal.
TEST(DeclaredUnionToml, FlatAlternativesWithTheTagLast) {
  const struct {
    Probe probe;
    const char* text;
  } cases[] = {
      {Probe{}, R"({ state = "ok" })"},
      {Probe{Probe::State::failed, "r", "none"}, R"({ reason = "r", state = "failed" })"},
      {Probe{Probe::State::failed, "r", "d"}, R"({ reason = "r", detail = "d", state = "failed" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const toml::NewValue written = TomlCodec<Probe>::write(c.probe);
    EXPECT_EQ(written.text(), c.text);
    testing::OneValue v(written.text());
    EXPECT_EQ(TomlCodec<Probe>::read(v.value()), c.probe);
  }
  // In the array form the tag is not counted: ["failed"] has length 0 of the 2 elements, reason
  // and detail. An unknown tag is placed at its own value, a missing field at the whole union.
  const testing::ValueCase<Probe> faults[] = {
      {R"({ state = "gone" })", {}, {"unknown variant, expected `ok` or `failed`", R"("gone")"}},
      {R"({ state = "failed" })", {}, {"missing field `reason`", R"({ state = "failed" })"}},
      {R"(["failed"])", {}, {"invalid length 0, expected struct variant Probe::failed with 2 elements", R"(["failed"])"}},
  };
  testing::check_value_cases<Probe>(faults, &TomlCodec<Probe>::read);
}

TEST(DeclaredRecordToml, APathKeptAsTextNamesAPathInItsErrors) {
  testing::OneValue wrong(R"({ path = 5 })");
  // The number is refused by the path reader, whose wording must reach the caller unchanged.
  auto r = TomlCodec<KeyFile>::read(wrong.value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: integer `5`, expected path string");
  testing::OneValue right(R"({ path = "/k" })");
  EXPECT_EQ(TomlCodec<KeyFile>::read(right.value()).value().path, "/k");
}

}  // namespace
}  // namespace velmora::inventory

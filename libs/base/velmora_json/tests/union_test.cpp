/*
 * Checks tagged unions declared by a table of alternatives, in two layouts: a variant of separate
 * records, and one flat struct whose enumeration member holds the tag. Each declaration serves the
 * reader, the compact writer and the TypeScript generator, and the tests compare the three against
 * literal text. The order inside the tables matters, because it sets the order of names in errors,
 * of elements in the array form and of alternatives in TypeScript.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "velmora/json/typescript.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::json {
namespace {

using nlohmann::json;

// Alternatives held as their own records; unknown keys refused.
struct Shape {
  struct Circle {
    std::uint32_t radius = 0;
    std::optional<std::string> label;
    static constexpr RecordInfo record{.name = "Circle"};
    // The tuple order gives the positions in the array form: ["circle",5,"a"] reads as radius 5
    // and label "a", after the tag.
    static constexpr auto fields() {
      return std::tuple{required("radius", &Circle::radius), optional("label", &Circle::label)};
    }
    // The variant in Shape compares its alternatives with ==, so both records need this operator
    // for Shape's own defaulted one to work.
    friend bool operator==(const Circle&, const Circle&) = default;
  };
  struct Empty {
    static constexpr RecordInfo record{.name = "Empty"};
    static constexpr auto fields() { return std::tuple{}; }
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  std::variant<Circle, Empty> value;

  static constexpr UnionInfo union_info{.name = "Shape", .tag = "kind", .json_unknown = UnknownKeys::refuse};
  static constexpr auto alternatives() { return std::tuple{held<Circle>("circle"), held<Empty>("empty")}; }
  friend bool operator==(const Shape&, const Shape&) = default;
};

// A flat record: the tag in an enumeration member, one member under two keys.
struct FlatProbe {
  enum class State : unsigned char { ok, failed, missing };
  State state = State::ok;
  std::string text;
  // With the tag placed last, a failed probe is written as {"reason":"bad","state":"failed"}, its
  // field before its tag.
  static constexpr UnionInfo union_info{.name = "Probe", .tag = "state", .tag_place = TagPlace::last};
  // The state picks the key under which text is stored: "reason" for failed, "path" for missing.
  // The ok alternative lists no field, so text is neither read nor written for it.
  static constexpr auto alternatives() {
    return std::tuple{flat("ok", &FlatProbe::state, State::ok),
                      flat("failed", &FlatProbe::state, State::failed, required("reason", &FlatProbe::text)),
                      flat("missing", &FlatProbe::state, State::missing, required("path", &FlatProbe::text))};
  }
  friend bool operator==(const FlatProbe&, const FlatProbe&) = default;
};

// Gives the message of a failed read, or "<ok>" when the read succeeds, so that accepted and
// refused inputs fit in one table. The text must be valid JSON, because json::parse throws on
// anything else.
template <class T>
std::string error_of(const char* text) {
  auto r = read_value<T>(json::parse(text));
  return r ? std::string("<ok>") : r.error().message;
}

TEST(TaggedUnions, ReaderErrorTexts) {
  // Two cases need care. In "short array" the tag is not counted, so ["circle"] reports length 0
  // out of the 2 elements of Circle. Shape refuses a key that its chosen alternative lacks, while
  // FlatProbe, which does not ask for refusal, skips it: "reason" beside state ok is accepted.
  struct Case {
    const char* input;
    std::string got;
    const char* error;
  } const cases[] = {
      {"unknown tag", error_of<Shape>(R"({"kind":"square"})"), "unknown variant, expected `circle` or `empty`"},
      {"missing tag", error_of<Shape>(R"({"radius":1})"), "missing field `kind`"},
      {"tag not text", error_of<Shape>(R"({"kind":1})"), "invalid type: integer `1`, expected variant identifier"},
      {"other alternative's field", error_of<Shape>(R"({"kind":"empty","radius":1})"),
       "unknown field `radius`, there are no fields"},
      {"unknown key", error_of<Shape>(R"({"kind":"circle","radius":1,"size":2})"),
       "unknown field `size`, expected `radius` or `label`"},
      {"missing field", error_of<Shape>(R"({"kind":"circle"})"), "missing field `radius`"},
      {"wrong field type", error_of<Shape>(R"({"kind":"circle","radius":"1"})"), "invalid type: string, expected u32"},
      {"not an object", error_of<Shape>("true"), "invalid type: boolean `true`, expected internally tagged enum Shape"},
      {"short array", error_of<Shape>(R"(["circle"])"),
       "invalid length 0, expected struct variant Shape::Circle with 2 elements"},
      {"flat: field of another alternative skipped", error_of<FlatProbe>(R"({"state":"ok","reason":"x"})"), "<ok>"},
      {"flat: field under the other key", error_of<FlatProbe>(R"({"state":"failed","path":"x"})"),
       "missing field `reason`"},
      {"flat: wrong type", error_of<FlatProbe>(R"({"state":"missing","path":null})"),
       "invalid type: null, expected a string"},
      {"flat: unknown tag", error_of<FlatProbe>(R"({"state":"gone"})"),
       "unknown variant, expected one of `ok`, `failed`, `missing`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.got, c.error);
  }
}

TEST(TaggedUnions, RoundTripKeepsTagPlaceAndNulls) {
  // The label is spelled out as null because the writer emits an empty optional as null; without
  // that key the text would read well but not come back the same.
  struct Case {
    const char* text;
  } const shapes[] = {{R"({"kind":"circle","radius":3,"label":null})"}, {R"({"kind":"empty"})"}};
  for (const auto& c : shapes) {
    SCOPED_TRACE(c.text);
    auto read = read_value<Shape>(json::parse(c.text));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(encode_compact(*read).value(), c.text);
  }
  EXPECT_EQ(read_value<Shape>(json::parse(R"(["circle",5,"a"])")).value(), (Shape{Shape::Circle{5, std::string("a")}}));

  const FlatProbe probes[] = {
      {FlatProbe::State::ok, "ignored"}, {FlatProbe::State::failed, "bad"}, {FlatProbe::State::missing, "/k"}};
  const char* texts[] = {R"({"state":"ok"})", R"({"reason":"bad","state":"failed"})",
                         R"({"path":"/k","state":"missing"})"};
  for (std::size_t i = 0; i < std::size(probes); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(encode_compact(probes[i]).value(), texts[i]);
    auto back = read_value<FlatProbe>(json::parse(texts[i]));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->state, probes[i].state);
    // The first probe holds the text "ignored", which its JSON does not carry, so reading it back
    // yields an empty text and only the state can be compared.
    if (i != 0) {
      EXPECT_EQ(*back, probes[i]);
    }
  }
  // A flat record whose tag matches no alternative cannot be written.
  EXPECT_FALSE(encode_compact(FlatProbe{static_cast<FlatProbe::State>(9), ""}));
}

TEST(TaggedUnions, TypeScriptDiscriminatedUnion) {
  EXPECT_EQ(ts_union<Shape>(TsForm::reply),
            "export type Shape =\n  | { kind: \"circle\"; radius: number; label: string | null }\n"
            "  | { kind: \"empty\" };\n");
  // The generated type puts the tag first in each alternative, although TagPlace::last puts it at
  // the end of the written JSON.
  EXPECT_EQ(ts_union<FlatProbe>(TsForm::input),
            "export type Probe =\n  | { state: \"ok\" }\n  | { state: \"failed\"; reason: string }\n"
            "  | { state: \"missing\"; path: string };\n");
}

}  // namespace
}  // namespace velmora::json

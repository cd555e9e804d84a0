/*
 * Pins how JSON text is parsed: the error messages with their positions, the number kinds that
 * come out, repeated keys, the nesting limit and blanks around the value. Each test hands text to
 * parse_text and inspects either the resulting tree or the error message. Positions are part of
 * the compared text, so a change in when the reader notices a fault shows up here even if the
 * wording stays the same.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmora/json/reader.hpp"

namespace velmora::json {
namespace {

TEST(JsonReader, ErrorTextsWithLineAndColumn) {
  struct Case {
    std::string text;
    const char* error;
  } const cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1}x", "trailing characters at line 1 column 8"},
      {"{\"a\":1} \n x", "trailing characters at line 2 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"{\n  \"a\": trux\n}", "expected ident at line 2 column 11"},
      {"[,1]", "expected value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"\n\n  ]", "expected value at line 3 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"[1ex]", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-123.5e999", "number out of range at line 1 column 10"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\\uDFAA\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
  };
  for (const auto& c : cases) {
    // Adds the input to a failure report, since the rows share the same assertion lines.
    SCOPED_TRACE(c.text);
    auto v = parse_text(c.text);
    // ASSERT is needed because the next line reads the error, which exists only on failure. The
    // dump is evaluated only when the assertion fails, and then a value is there to print.
    ASSERT_FALSE(v) << v->dump();
    EXPECT_EQ(v.error().message, c.error);
  }
}

// The spelling decides the number kind: 7 is unsigned, -7 and -0 are integers, and 1E2 is a float
// although it is whole. The string mixes a simple escape, a surrogate pair that must join into one
// four-byte character, and an escaped slash.
TEST(JsonReader, ValuesAndNumbers) {
  auto v = parse_text(
      " {\"b\": [true, false, null, -0, 7, -7, 1E2, 0.5, \"x\\u00e9\\ud83d\\ude00\\/\"], \"a\": {}} \r\n\t");
  ASSERT_TRUE(v) << v.error().message;
  const auto& b = (*v)["b"];
  EXPECT_TRUE(b[0].get<bool>());
  EXPECT_TRUE(b[2].is_null());
  // This is true for signed and unsigned storage alike; the check on 7 below is the stricter one.
  EXPECT_TRUE(b[3].is_number_integer());
  EXPECT_EQ(b[3].get<std::int64_t>(), 0);
  EXPECT_TRUE(b[4].is_number_unsigned());
  EXPECT_EQ(b[5].get<std::int64_t>(), -7);
  EXPECT_TRUE(b[6].is_number_float());
  EXPECT_EQ(b[6].get<double>(), 100.0);
  EXPECT_EQ(b[8].get<std::string>(), "x\xc3\xa9\xf0\x9f\x98\x80/");
  EXPECT_TRUE((*v)["a"].is_object());

  // Takes both ends of the 64-bit range and the number just beyond each: the ends stay exact
  // integers, their neighbours fall back to floats. 1e-400 quietly becomes 0, whereas the too
  // large 1e400 is an error in the table above.
  auto big = parse_text(
      "[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, 1e-400]");
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ((*big)[0].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE((*big)[1].is_number_float());
  EXPECT_EQ((*big)[2].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE((*big)[3].is_number_float());
  EXPECT_EQ((*big)[4].get<double>(), 0.0);
}

// This is the behaviour with default options; the next test switches it off.
TEST(JsonReader, RepeatedKeyKeepsLastValue) {
  auto v = parse_text(R"({"a":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"].get<int>(), 2);
}

TEST(JsonReader, RepeatedKeysRefusedWhenAsked) {
  const ParseOptions strict{.refuse_repeated_keys = true};
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {"{\n  \"a\": 1,\n  \"b\": {\"a\": 2},\n  \"a\": 3\n}", "duplicate field `a` at line 4 column 5"},
      {R"({"x":{"k":1,"k":1}})", "duplicate field `k` at line 1 column 15"},
      {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", ""},
      {R"({"\u0061":1,"a":2})", "duplicate field `a` at line 1 column 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_text(c.text, strict);
    if (*c.error == '\0') {
      EXPECT_TRUE(v) << v.error().message;
    } else {
      // Stops the test here if the text was accepted, because there would be no error to read
      // below.
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message, c.error);
    }
  }
}

TEST(JsonReader, DepthLimit) {
  // Builds `depth` containers around a single 0: depth 2 gives [[0]] or {"k":{"k":0}}.
  const auto nested = [](std::size_t depth, bool objects) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += objects ? "{\"k\":" : "[";
    s += "0";
    for (std::size_t i = 0; i < depth; ++i) s += objects ? "}" : "]";
    return s;
  };
  // 127 levels are the deepest accepted, for arrays and objects alike.
  EXPECT_TRUE(parse_text(nested(127, false)));
  EXPECT_TRUE(parse_text(nested(127, true)));
  auto deep = parse_text(nested(128, false));
  ASSERT_FALSE(deep);
  // The 128th opening bracket is itself refused, and with one character per level it stands in
  // column 128.
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  auto deep_objects = parse_text(nested(128, true));
  ASSERT_FALSE(deep_objects);
  // Each object level opens with five characters, so the 128th brace stands in column 127 * 5 + 1
  // = 636.
  EXPECT_EQ(deep_objects.error().message, "recursion limit exceeded at line 1 column 636");
}

// Spaces, tabs and line ends may follow the value, but anything else after them is still refused,
// at its own position and not where the blanks began.
TEST(JsonReader, TrailingBlanksOnlyAfterTheValue) {
  EXPECT_TRUE(parse_text("{} \n"));
  EXPECT_TRUE(parse_text("\"x\"\t\r\n"));
  auto v = parse_text("{} \n x");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "trailing characters at line 2 column 2");
}

}  // namespace
}  // namespace velmora::json

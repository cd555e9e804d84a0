/*
 * Fixes the exact bytes that the JSON writer puts out for numbers, text, containers and records.
 * Most cases go through encode_compact or encode_pretty in one call; the last two tests drive a
 * Writer by hand, opening an object, adding members, closing it and then calling finish() on the
 * moved writer. Values that JSON cannot hold are treated in different ways: non-finite numbers
 * become null, broken text is repaired with replacement characters, and a broken path fails the
 * whole encoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/json/writer.hpp"

namespace velmora::json {
namespace {

TEST(JsonWriter, FloatLayout) {
  // Whole numbers keep ".0", so 3.0 stays a floating point number for a reader. Plain notation
  // covers 1e-5 and 1e15, while 1e-6 and 1e16 already take an exponent. Negative zero keeps its
  // sign, and 0.1 + 0.2 shows all the digits needed to read the same double back.
  struct Case {
    double value;
    const char* text;
  } const cases[] = {
      {0.5, "0.5"},
      {3.0, "3.0"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.25, "-2.25"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {2.5e100, "2.5e+100"},
      {-1.25e-300, "-1.25e-300"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_compact(c.value).value(), c.text);
  }
}

TEST(JsonWriter, IntegerExtremes) {
  EXPECT_EQ(encode_compact(std::numeric_limits<std::uint64_t>::max()).value(), "18446744073709551615");
  EXPECT_EQ(encode_compact(std::numeric_limits<std::int64_t>::min()).value(), "-9223372036854775808");
  EXPECT_EQ(encode_compact(std::int64_t{0}).value(), "0");
  EXPECT_EQ(encode_compact(std::uint16_t{65535}).value(), "65535");
}

TEST(JsonWriter, TextEscapes) {
  struct Case {
    std::string text;
    const char* json;
  } const cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\t\tu\x1f", R"("q\"b\\t\tu\u001f")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x00\x01\x1b", 3), R"("\u0000\u0001\u001b")"},
      {"del\x7f/slash", "\"del\x7f/slash\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // non-BMP stays as UTF-8
      {"bad\xff"
       "byte",
       "\"bad\xef\xbf\xbd"
       "byte\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate is not UTF-8
      {"x\xff\"y\n\xc3", "\"x\xef\xbf\xbd\\\"y\\n\xef\xbf\xbd\""},  // mixed, cut sequence at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(encode_compact(c.text).value(), c.json);
  }
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
  const auto doc = nlohmann::json::parse(R"({"b":[1,{"x":null}],"a":{},"c":[],"\u00e9":true})");
  EXPECT_EQ(encode_compact(doc).value(), "{\"a\":{},\"b\":[1,{\"x\":null}],\"c\":[],\"\xc3\xa9\":true}");
  // Pretty output indents by two spaces and ends without a newline, and empty containers stay on
  // one line as {} and [].
  EXPECT_EQ(encode_pretty(doc).value(),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"\xc3\xa9\": true\n"
            "}");
  EXPECT_EQ(encode_pretty(nlohmann::json::object()).value(), "{}");
  EXPECT_EQ(encode_compact(std::vector<int>{}).value(), "[]");
}

TEST(JsonWriter, GenericObjectKeysInByteOrder) {
  // Byte order puts upper case before lower case, and the key starting with 0xc3 after "zeta",
  // whatever the order of insertion.
  nlohmann::json v;
  v["zeta"] = 1;
  v["Alpha"] = 2;
  v["\xc3\xa9"] = 3;
  v["alpha"] = std::nan("");
  EXPECT_EQ(encode_compact(v).value(), "{\"Alpha\":2,\"alpha\":null,\"zeta\":1,\"\xc3\xa9\":3}");
}

TEST(JsonWriter, RecordsOptionalsAndPairs) {
  // Members written by hand keep the order of the calls, so "present" stays ahead of "absent"
  // here, unlike the sorted keys of a generic object.
  Writer w;
  w.begin_object();
  write_member(w, "present", std::optional<std::string>("x"));
  write_member(w, "absent", std::optional<std::string>());
  write_member(w, "pair", std::pair<std::string, std::string>("a", "b"));
  w.end_object();
  EXPECT_EQ(std::move(w).finish().value(), R"({"present":"x","absent":null,"pair":["a","b"]})");
}

TEST(JsonWriter, PathThatIsNotUtf8FailsWholeEncoding) {
  Writer w;
  w.begin_object();
  write_member(w, "name", std::string("ok"));
  write_member(w, "path", std::filesystem::path("/tmp/\xff.log"));
  w.end_object();
  // The bad path surfaces only here, and the error replaces all output, including the valid "name"
  // member written before it.
  auto out = std::move(w).finish();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(encode_compact(std::filesystem::path("/tmp/caf\xc3\xa9")).value(), "\"/tmp/caf\xc3\xa9\"");
}

}  // namespace
}  // namespace velmora::json

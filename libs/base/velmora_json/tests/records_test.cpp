/*
 * Pins the exact results of the enumeration readers and of the encoders for command replies and
 * event payloads. The enumeration cases hand JSON values to a reader and compare either the
 * enumerator or the whole error message, so a changed wording fails here. The reply cases turn a
 * Result into a Reply: a success carries its value as JSON text, while a rejection carries the
 * plain message, which json_value() then quotes and escapes.
 */
#include <gtest/gtest.h>

#include "velmora/json/enums.hpp"
#include "velmora/json/reply.hpp"

namespace velmora::json {
namespace {

using nlohmann::json;


TEST(JsonEnumerations, TextOrSingleKeyMap) {
  EXPECT_EQ(read_import_source(json("csv")).value(), ImportSource::csv);
  EXPECT_EQ(read_import_source(json::parse(R"({"moba_xterm":null})")).value(), ImportSource::moba_xterm);
  EXPECT_EQ(read_byok_provider(json("openai")).value(), ByokProvider::openai);
  EXPECT_EQ(to_text(ImportSource::secure_crt), "secure_crt");
  const auto error_of = [](const auto& r) { return r ? std::string("<ok>") : r.error().message; };
  // Names match by exact case, so "CSV" is refused where "csv" is read. The map form needs one key
  // whose value is null: {} and two keys fail on the count, and {"csv":true} fails on the value.
  struct Case {
    std::string got;
    const char* error;
  } const cases[] = {
      {error_of(read_import_source(json("CSV"))),
       "unknown variant, expected one of `ssh_config`, `csv`, `secure_crt`, `mt_putty`, `moba_xterm`"},
      {error_of(read_import_source(json::parse(R"({"csv":null,"mt_putty":null})"))),
       "invalid value: map, expected map with a single key"},
      {error_of(read_import_source(json::object())), "invalid value: map, expected map with a single key"},
      {error_of(read_import_source(json::parse(R"({"csv":true})"))), "invalid type: boolean `true`, expected unit"},
      {error_of(read_import_source(json::parse(R"({"putty":null})"))),
       "unknown variant, expected one of `ssh_config`, `csv`, `secure_crt`, `mt_putty`, `moba_xterm`"},
      {error_of(read_import_source(json(1))), "invalid type: integer `1`, expected string or map"},
      {error_of(read_byok_provider(json("OpenAI"))), "unknown variant, expected `anthropic` or `openai`"},
      {error_of(read_byok_provider(json(nullptr))), "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.error);
}

TEST(JsonReplies, CommandReplyAndEventPayload) {
  EXPECT_EQ(encode_command_reply(Result<void>{}), Reply::success("null"));
  EXPECT_EQ(encode_command_reply(Result<std::string>("id-1")), Reply::success("\"id-1\""));
  EXPECT_EQ(encode_command_reply(Result<bool>(true)), Reply::success("true"));
  const Result<int> failed = fail("quote \" and\nbreak");
  const Reply rejected = encode_command_reply(failed);
  EXPECT_EQ(rejected, Reply::rejection("quote \" and\nbreak"));
  EXPECT_EQ(rejected.json_value(), R"("quote \" and\nbreak")");
  // The Result holds a value, but byte 0xff cannot occur in UTF-8, so encoding fails and the
  // success becomes a rejection.
  EXPECT_EQ(encode_command_reply(Result<std::filesystem::path>(std::filesystem::path("/x/\xff"))),
            Reply::rejection("JSON error: path contains invalid UTF-8 characters"));
  EXPECT_EQ(encode_event_payload().value(), "null");
  EXPECT_EQ(encode_event_payload(std::vector<std::string>{"velmora://a", "velmora://b"}).value(),
            R"(["velmora://a","velmora://b"])");
  auto bad = encode_event_payload(std::filesystem::path("\xff"));
  // Stops the test here if encoding worked, since error() may be read only from a failed result.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "JSON error: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace velmora::json

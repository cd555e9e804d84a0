/*
 * Pins the JSON behaviour of tagged records, enumerations, import identities and command replies,
 * with exact error texts. The cases are mostly tables of input and expected message, run in a
 * loop, so a new rule usually needs only a new row. Encoding is compared as whole compact strings,
 * which also fixes the key order.
 */
#include <gtest/gtest.h>

#include "velmora/json/enums.hpp"
#include "velmora/json/import_identity.hpp"
#include "velmora/json/reply.hpp"
#include "velmora/json/verdicts.hpp"

namespace velmora::json {
namespace {

using nlohmann::json;

// One input and its outcome; a row without an error text must be accepted.
struct TaggedCase {
  const char* input;
  const char* error;  // nullptr: accepted
};

// Covers the object and array forms. In an array the tag is not counted: ["age_passphrase"]
// reports length 0 and ["age_passphrase","a","b"] reports length 2, where one element is expected.
// The tag may stand anywhere in an object, and its match is case-sensitive.
TEST(JsonTaggedRecords, ExportEncryption) {
  const TaggedCase cases[] = {
      {R"({"passphrase":"pw","kind":"age_passphrase"})", nullptr},
      {R"(["age_passphrase","pw"])", nullptr},
      {R"({"passphrase":"pw"})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"Age_Passphrase","passphrase":"pw"})",
       "unknown variant `Age_Passphrase`, expected `none` or `age_passphrase`"},
      {R"({"kind":"age_passphrase"})", "missing field `passphrase`"},
      {R"({"kind":"age_passphrase","passphrase":null})", "invalid type: null, expected a string"},
      {R"(["age_passphrase"])",
       "invalid length 0, expected struct variant ExportEncryption::AgePassphrase with 1 element"},
      {R"(["age_passphrase","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["none",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"("none")", "invalid type: string \"none\", expected internally tagged enum ExportEncryption"},
  };
  for (const auto& c : cases) {
    // Names the input in a failure message, since the rows share the same assertions.
    SCOPED_TRACE(c.input);
    auto r = ExportEncryption::read_json(json::parse(c.input));
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().message;
      // Every accepted row must give this one value, so a new accepted row has to carry the
      // passphrase "pw" as well.
      EXPECT_EQ(*r, (ExportEncryption{ExportEncryption::AgePassphrase{"pw"}}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // A variant without fields ignores every other key.
  auto none = ExportEncryption::read_json(json::parse(R"({"kind":"none","passphrase":5})"));
  // The passphrase here is a number, which would be refused if it were read. In array form the
  // same variant does refuse extras, as the ["none",1] row shows.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ExportEncryption{ExportEncryption::None{}});
}

TEST(JsonTaggedRecords, ProposeVerdict) {
  using P = ProposeVerdictWire;
  // Deny has no fields, so the stray regex key is ignored.
  EXPECT_EQ(P::read_json(json::parse(R"({"kind":"deny","regex":"x"})")).value(), P{P::Deny{}});
  EXPECT_EQ(P::read_json(json::parse(R"({"kind":"approve"})")).value(), P{P::Approve{}});
  EXPECT_EQ(P::read_json(json::parse(R"({"kind":"always_allow_regex","regex":"^show "})")).value(),
            P{P::AlwaysAllowRegex{"^show "}});
  // The array form has to give the same value as the object form above.
  EXPECT_EQ(P::read_json(json::parse(R"(["always_allow_regex","^show "])")).value(),
            P{P::AlwaysAllowRegex{"^show "}});
  // With three tags the message lists them after "expected one of", while the two tags of
  // ExportEncryption are joined by "or".
  const TaggedCase cases[] = {
      {R"({"kind":"allow"})", "unknown variant `allow`, expected one of `approve`, `deny`, `always_allow_regex`"},
      {R"({"regex":"x"})", "missing field `kind`"},
      {R"({"kind":"always_allow_regex"})", "missing field `regex`"},
      {R"(["always_allow_regex"])",
       "invalid length 0, expected struct variant ProposeVerdictWire::AlwaysAllowRegex with 1 element"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum ProposeVerdictWire"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = P::read_json(json::parse(c.input));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

// An enumeration may come as its text or as a map with that text as its single key and null as the
// value. An empty map and one with two keys get the same error, and a value other than null is
// refused.
TEST(JsonEnumerations, TextOrSingleKeyMap) {
  EXPECT_EQ(read_import_source(json("csv")).value(), ImportSource::csv);
  EXPECT_EQ(read_import_source(json::parse(R"({"moba_xterm":null})")).value(), ImportSource::moba_xterm);
  EXPECT_EQ(read_byok_provider(json("openai")).value(), ByokProvider::openai);
  EXPECT_EQ(to_text(ImportSource::secure_crt), "secure_crt");
  // A success becomes "<ok>", so an input accepted by mistake shows up as a text mismatch in the
  // loop below.
  const auto error_of = [](const auto& r) { return r ? std::string("<ok>") : r.error().message; };
  // The readers run while this table is being built; the loop only compares the collected
  // messages.
  struct Case {
    std::string got;
    const char* error;
  } const cases[] = {
      {error_of(read_import_source(json("CSV"))),
       "unknown variant `CSV`, expected one of `ssh_config`, `csv`, `secure_crt`, `mt_putty`, `moba_xterm`"},
      {error_of(read_import_source(json::parse(R"({"csv":null,"mt_putty":null})"))),
       "invalid value: map, expected map with a single key"},
      {error_of(read_import_source(json::object())), "invalid value: map, expected map with a single key"},
      {error_of(read_import_source(json::parse(R"({"csv":true})"))), "invalid type: boolean `true`, expected unit"},
      {error_of(read_import_source(json::parse(R"({"putty":null})"))),
       "unknown variant `putty`, expected one of `ssh_config`, `csv`, `secure_crt`, `mt_putty`, `moba_xterm`"},
      {error_of(read_import_source(json(1))), "invalid type: integer `1`, expected string or map"},
      {error_of(read_byok_provider(json("OpenAI"))), "unknown variant `OpenAI`, expected `anthropic` or `openai`"},
      {error_of(read_byok_provider(json(nullptr))), "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.error);
}

// Rows must come out in the order given, with a null key_path where the identity has no path. The
// first path ends in the byte ff, which is not valid UTF-8.
TEST(JsonImportIdentities, RowsInOrder) {
  std::vector<ImportIdentity> ids = {
      {"k1", "admin", 3, SshAuthMethod::public_key_file,
       {SuggestedBackend::Kind::ssh_key, "/home/u/.ssh/id_\xff"}},
      {"k2", "ops", 1, SshAuthMethod::agent, {SuggestedBackend::Kind::ssh_agent, {}}},
      {"k3", "root", 2, SshAuthMethod::password, {SuggestedBackend::Kind::keyring, {}}},
      {"k4", "x", 0, SshAuthMethod::unknown, {SuggestedBackend::Kind::keyring, {}}},
  };
  auto rows = encode_import_identities(std::move(ids));
  // The invalid byte is replaced by U+FFFD, written here as its bytes ef bf bd, so one odd file
  // name does not fail the whole list.
  EXPECT_EQ(encode_compact(rows).value(),
            "[{\"key\":\"k1\",\"login\":\"admin\",\"count\":3,\"auth_kind\":\"public_key_file\","
            "\"suggested_backend\":\"ssh_key\",\"key_path\":\"/home/u/.ssh/id_\xef\xbf\xbd\"},"
            "{\"key\":\"k2\",\"login\":\"ops\",\"count\":1,\"auth_kind\":\"agent\",\"suggested_backend\":\"ssh_agent\","
            "\"key_path\":null},"
            "{\"key\":\"k3\",\"login\":\"root\",\"count\":2,\"auth_kind\":\"password\",\"suggested_backend\":\"keyring\","
            "\"key_path\":null},"
            "{\"key\":\"k4\",\"login\":\"x\",\"count\":0,\"auth_kind\":\"unknown\",\"suggested_backend\":\"keyring\","
            "\"key_path\":null}]");
}

// Covers both outcomes of a command and the payload of an event. A void success is encoded as
// null, and a failure becomes a rejection holding its message.
TEST(JsonReplies, CommandReplyAndEventPayload) {
  EXPECT_EQ(encode_command_reply(Result<void>{}), Reply::success("null"));
  EXPECT_EQ(encode_command_reply(Result<std::string>("id-1")), Reply::success("\"id-1\""));
  EXPECT_EQ(encode_command_reply(Result<bool>(true)), Reply::success("true"));
  const Result<int> failed = fail("quote \" and\nbreak");
  const Reply rejected = encode_command_reply(failed);
  EXPECT_EQ(rejected, Reply::rejection("quote \" and\nbreak"));
  // The rejection is itself a JSON string, so the quote and the line break inside the message come
  // out escaped.
  EXPECT_EQ(rejected.json_value(), R"("quote \" and\nbreak")");
  // Unlike the key path of an import identity, a path returned directly is not repaired. The
  // encoding error turns a successful result into a rejection.
  EXPECT_EQ(encode_command_reply(Result<std::filesystem::path>(std::filesystem::path("/x/\xff"))),
            Reply::rejection("JSON error: path contains invalid UTF-8 characters"));
  // An event without arguments still has a payload, the JSON null.
  EXPECT_EQ(encode_event_payload().value(), "null");
  EXPECT_EQ(encode_event_payload(std::vector<std::string>{"velmora://a", "velmora://b"}).value(),
            R"(["velmora://a","velmora://b"])");
  // The same bad path fails here as an error result, because an event payload has no rejection
  // form to carry it.
  auto bad = encode_event_payload(std::filesystem::path("\xff"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "JSON error: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace velmora::json

/*
 * Checks the JSON forms of three kinds of record at the boundary with the page. Tagged records are
 * read from an object with a `kind` key or from an array whose first element is the tag, and
 * faults are compared by their exact message. Import identities go the other way, from structs to
 * compact JSON text. The expectations are literal, so a changed message or key order fails here.
 */
#include <gtest/gtest.h>

#include "velmora/commands/chat/approval_args.hpp"
#include "velmora/commands/inventory/import_identity.hpp"
#include "velmora/commands/terminal/session_record_args.hpp"

namespace velmora::commands {
namespace {

using Json = nlohmann::json;

// One input with its expected outcome, used by both tests of tagged records.
struct TaggedCase {
  const char* input;
  const char* error;  // nullptr: accepted
};
TEST(JsonTaggedRecords, ExportEncryption) {
  // In the array form the lengths in the messages leave out the tag: ["age_passphrase"] has length
  // 0, ["age_passphrase","a","b"] has length 2 and ["none",1] has length 1. An empty array has no
  // tag at all, so it is reported as a missing `kind`. The tag is matched with its exact case.
  const TaggedCase cases[] = {
      {R"({"passphrase":"pw","kind":"age_passphrase"})", nullptr},
      {R"(["age_passphrase","pw"])", nullptr},
      {R"({"passphrase":"pw"})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"Age_Passphrase","passphrase":"pw"})", "unknown variant, expected `none` or `age_passphrase`"},
      {R"({"kind":"age_passphrase"})", "missing field `passphrase`"},
      {R"({"kind":"age_passphrase","passphrase":null})", "invalid type: null, expected a string"},
      // The passphrase is a secret: a wrong value is named by its kind only.
      {R"({"kind":"age_passphrase","passphrase":1234567})", "invalid type: integer, expected a string"},
      {R"(["age_passphrase"])",
       "invalid length 0, expected struct variant ExportEncryption::AgePassphrase with 1 element"},
      {R"(["age_passphrase","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["none",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"("none")", "invalid type: string, expected internally tagged enum ExportEncryption"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = ExportEncryption::read_json(Json::parse(c.input));
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().message;
      // Each accepted input in the table carries the passphrase "pw", so one expected value serves
      // them all. A new accepted row with another passphrase would fail here.
      EXPECT_EQ(*r, (ExportEncryption{ExportEncryption::AgePassphrase{"pw"}}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // A variant without fields ignores every other key.
  auto none = ExportEncryption::read_json(Json::parse(R"({"kind":"none","passphrase":5})"));
  // The number 5 would be a type error for the other variant, but here that key is not read.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, ExportEncryption{ExportEncryption::None{}});
}

TEST(JsonTaggedRecords, ProposeVerdict) {
  using P = ProposeVerdictWire;
  // A stray `regex` does not turn a deny into an error, as this variant has no fields to fill.
  EXPECT_EQ(P::read_json(Json::parse(R"({"kind":"deny","regex":"x"})")).value(), P{P::Deny{}});
  EXPECT_EQ(P::read_json(Json::parse(R"({"kind":"approve"})")).value(), P{P::Approve{}});
  EXPECT_EQ(P::read_json(Json::parse(R"({"kind":"always_allow_regex","regex":"^show "})")).value(),
            P{P::AlwaysAllowRegex{"^show "}});
  // The array form must give the same value as the object form above it: the tag first, then the
  // fields by position.
  EXPECT_EQ(P::read_json(Json::parse(R"(["always_allow_regex","^show "])")).value(), P{P::AlwaysAllowRegex{"^show "}});
  const TaggedCase cases[] = {
      {R"({"kind":"allow"})", "unknown variant, expected one of `approve`, `deny`, `always_allow_regex`"},
      {R"({"regex":"x"})", "missing field `kind`"},
      {R"({"kind":"always_allow_regex"})", "missing field `regex`"},
      {R"(["always_allow_regex"])",
       "invalid length 0, expected struct variant ProposeVerdictWire::AlwaysAllowRegex with 1 element"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum ProposeVerdictWire"},
  };
  // No row in this table has a null error, so the message can be compared without the branch for
  // accepted input that the encryption test needs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = P::read_json(Json::parse(c.input));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(JsonImportIdentities, RowsInOrder) {
  // The counts 3, 1, 2, 0 are deliberately out of order, so a sort by count in either direction
  // would show. The first key path ends in the byte FF, which is not valid UTF-8.
  std::vector<ImportIdentity> ids = {
      {"k1", "admin", 3, SshAuthMethod::public_key_file, {SuggestedBackend::Kind::ssh_key, "/home/u/.ssh/id_\xff"}},
      {"k2", "ops", 1, SshAuthMethod::agent, {SuggestedBackend::Kind::ssh_agent, {}}},
      {"k3", "root", 2, SshAuthMethod::password, {SuggestedBackend::Kind::keyring, {}}},
      {"k4", "x", 0, SshAuthMethod::unknown, {SuggestedBackend::Kind::keyring, {}}},
  };
  auto rows = encode_import_identities(std::move(ids));
  // Comparing the whole text fixes the key order too. A row without a key path still carries
  // `key_path`, as null, so each row has the same six keys. The FF byte comes out as the
  // replacement character EF BF BD, which lets the encoding succeed.
  EXPECT_EQ(velmora::json::encode_compact(rows).value(),
            "[{\"key\":\"k1\",\"login\":\"admin\",\"count\":3,\"auth_kind\":\"public_key_file\","
            "\"suggested_backend\":\"ssh_key\",\"key_path\":\"/home/u/.ssh/id_\xef\xbf\xbd\"},"
            "{\"key\":\"k2\",\"login\":\"ops\",\"count\":1,\"auth_kind\":\"agent\",\"suggested_backend\":\"ssh_agent\","
            "\"key_path\":null},"
            "{\"key\":\"k3\",\"login\":\"root\",\"count\":2,\"auth_kind\":\"password\",\"suggested_backend\":\"keyring\","
            "\"key_path\":null},"
            "{\"key\":\"k4\",\"login\":\"x\",\"count\":0,\"auth_kind\":\"unknown\",\"suggested_backend\":\"keyring\","
            "\"key_path\":null}]");
}

}  // namespace
}  // namespace velmora::commands

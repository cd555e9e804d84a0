// The prompt answers and session-record arguments as the page sends them.

#include "velmora/commands/chat/approval_args.hpp"
#include "velmora/commands/terminal/session_record_args.hpp"
#include "velmora/connect/ssh_prompt_args.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmora/json/record_reader.hpp"
#include "velmora/json/reply.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands {
namespace {

using Json = nlohmann::json;
using connect::CancelKbiArgs;
using connect::SubmitKbiAnswersArgs;
using connect::VerifyHostKeyArgs;
using connect::WeakCryptoDecisionArgs;

// Reads the text as a T and returns the error message. An accepted input gives the marker
// "<accepted>", so a fault that goes unnoticed shows as a plain mismatch in the table. The text
// must be well-formed JSON, because Json::parse throws on a syntax error and only the shape is
// under test here.
template <class T>
std::string error_of(const char* text) {
  auto read = velmora::json::read_value<T>(Json::parse(text));
  return read ? std::string("<accepted>") : read.error().message;
}

// Covers how faults in the shape or the types of arguments are reported, both at the top level and
// inside nested records.
TEST(ReplyArgs, ShapeAndTypeFaultsAreNamed) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Two orders matter when an input has several faults. Missing keys are reported in the order of
  // the record's fields, so {"host":"r1"} names `port` and not `trust`. Wrong types are found in
  // ascending key order, so the bad `host` is reported before the bad `trust`, although `trust`
  // comes first in the text. A port must be an integer up to 65535: 70000 is a wrong value, while
  // 22.0 is a wrong type even though it is whole.
  const Case cases[] = {
      {"a missing trust", error_of<VerifyHostKeyArgs>(R"({"host":"r1","port":22})"), "missing field `trust`"},
      {"the first missing key in table order", error_of<VerifyHostKeyArgs>(R"({"host":"r1"})"), "missing field `port`"},
      {"a port above 16 bits", error_of<VerifyHostKeyArgs>(R"({"host":"r1","port":70000,"trust":true})"),
       "invalid value: integer `70000`, expected u16"},
      {"a port with a fraction", error_of<VerifyHostKeyArgs>(R"({"host":"r1","port":22.0,"trust":true})"),
       "invalid type: floating point `22.0`, expected u16"},
      {"keys are read in ascending order", error_of<VerifyHostKeyArgs>(R"({"trust":"yes","port":22,"host":5})"),
       "invalid type: integer `5`, expected a string"},
      {"an array too short", error_of<VerifyHostKeyArgs>(R"(["r1",22])"),
       "invalid length 2, expected struct VerifyHostKeyArgs with 3 elements"},
      {"an array too long", error_of<VerifyHostKeyArgs>(R"(["r1",22,false,1])"),
       "invalid length 4, expected fewer elements in array"},
      {"neither object nor array", error_of<VerifyHostKeyArgs>("null"),
       "invalid type: null, expected struct VerifyHostKeyArgs"},
      {"answers given as one text", error_of<SubmitKbiAnswersArgs>(R"({"host":"r1","port":22,"answers":"pw"})"),
       "invalid type: string, expected a sequence"},
      {"an answer that is not a text", error_of<SubmitKbiAnswersArgs>(R"({"host":"r1","port":22,"answers":["a",1]})"),
       "invalid type: integer `1`, expected a string"},
      {"remember has no default", error_of<WeakCryptoDecisionArgs>(R"({"host":"r1","port":22,"accept":true})"),
       "missing field `remember`"},
      {"cancel needs both values", error_of<CancelKbiArgs>(R"(["r1"])"),
       "invalid length 1, expected struct CancelKbiArgs with 2 elements"},
      {"timestamped null", error_of<StartLogArgs>(R"({"session_id":"s","destination":"/l","timestamped":null})"),
       "invalid type: null, expected a boolean"},
      {"a passphrase export without it",
       error_of<ExportSessionArgs>(R"({"session_id":"s","destination":"/x","encryption":{"kind":"age_passphrase"}})"),
       "missing field `passphrase`"},
      {"an encryption kind with capitals",
       error_of<ExportSessionArgs>(R"({"session_id":"s","destination":"/x","encryption":{"kind":"Age_Passphrase"}})"),
       "unknown variant, expected `none` or `age_passphrase`"},
      {"ask-user without its id", error_of<AskUserResponseArgs>(R"({"answer":""})"), "missing field `request_id`"},
      {"an unknown verdict", error_of<ProposeCommandResponse>(R"({"request_id":"r","verdict":{"kind":"allow"}})"),
       "unknown variant, expected one of `approve`, `deny`, `always_allow_regex`"},
  };
  // The messages were already produced while the table was built, so this loop only compares, and
  // the trace names the row that differs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// Covers accepted input: objects are read by key and arrays by position, and fields with a default
// may be left out.
TEST(ReplyArgs, ObjectAndArrayFormsReadAlike) {
  // The unknown key `x` is ignored. Port 0 is accepted because the reader checks only the 16-bit
  // range, not whether the port can be used.
  auto object = velmora::json::read_value<VerifyHostKeyArgs>(Json::parse(R"({"host":"r1","port":0,"trust":true,"x":1})"));
  ASSERT_TRUE(object.has_value()) << object.error().message;
  EXPECT_EQ(object->host, "r1");
  EXPECT_EQ(object->port, 0);
  EXPECT_TRUE(object->trust);
  // The elements fill host, port and trust in that order, so the array form depends on the field
  // order of the record.
  auto array = velmora::json::read_value<VerifyHostKeyArgs>(Json::parse(R"(["r1",22,false])"));
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(array->port, 22);
  EXPECT_FALSE(array->trust);

  // An empty list of answers is a valid value and is not confused with a missing one.
  auto none = velmora::json::read_value<SubmitKbiAnswersArgs>(Json::parse(R"({"host":"r1","port":22,"answers":[]})"));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->answers.empty());

  // Two elements are enough for three fields, since the last has a default. The same shortfall is
  // an error for VerifyHostKeyArgs, whose `trust` has none. The default stands in only for a
  // missing value: an explicit null is refused in the table of faults.
  auto log = velmora::json::read_value<StartLogArgs>(Json::parse(R"(["s1","/tmp/s1.log"])"));
  ASSERT_TRUE(log.has_value()) << log.error().message;
  EXPECT_TRUE(log->timestamped) << "left out, it is true";
  auto plain = velmora::json::read_value<StartLogArgs>(
      Json::parse(R"({"session_id":"s1","destination":"/l","timestamped":false})"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->timestamped);

  // Leaving out `encryption` selects the variant without encryption. Once the key is given, its
  // content is checked in full, so a passphrase export without a passphrase is an error and does
  // not fall back to this default.
  auto exported = velmora::json::read_value<ExportSessionArgs>(Json::parse(R"({"session_id":"s","destination":"/x"})"));
  ASSERT_TRUE(exported.has_value()) << exported.error().message;
  EXPECT_EQ(exported->encryption, ExportEncryption{ExportEncryption::None{}});

  // The outer record is an object while the verdict inside it is an array, so each level may use
  // its own form.
  auto verdict = velmora::json::read_value<ProposeCommandResponse>(
      Json::parse(R"({"request_id":"r","verdict":["always_allow_regex","^show "]})"));
  ASSERT_TRUE(verdict.has_value()) << verdict.error().message;
  EXPECT_EQ(verdict->verdict, (ProposeVerdictWire{ProposeVerdictWire::AlwaysAllowRegex{"^show "}}));
}

// Compares the whole encoded text of each record, so a renamed, added or reordered key fails even
// if the JSON would mean the same.
TEST(TerminalRecords, WrittenWithEveryKeyInOrder) {
  struct Case {
    const char* name;
    // Encoding can fail, so the result is kept as it is and checked in the loop before its text is
    // used.
    Result<std::string> got;
    const char* want;
  };
  // Without questions the list must still be written as an empty array, not left out or set to
  // null.
  session::KbiRequest empty_challenge{"r1", 22, "admin", "", "", {}};
  // The two prompts differ in their echo flag, so a swapped or constant flag would show in the
  // text.
  session::KbiRequest challenge{"r1", 22, "admin", "n", "i", {{"Password: ", false}, {"Token: ", true}}};
  // Optional fields are not all treated alike: an absent `previous_fingerprint` is written as
  // null, while absent `device_id` and `hop` are left out of the text. The "YQ" data is already
  // encoded and passes through unchanged. The console label needs the R"x( delimiter because its
  // text contains a closing bracket followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {"session info",
       velmora::json::encode_event_payload(session::SshSessionInfo{"s", "10.0.0.1", 2222, "u", "2026-01-01T00:00:00Z"}),
       R"({"session_id":"s","host":"10.0.0.1","port":2222,"username":"u","opened_at":"2026-01-01T00:00:00Z"})"},
      {"output", velmora::json::encode_event_payload(session::SessionData{"s", "YQ", 7}),
       R"({"session_id":"s","data_b64":"YQ","end":7})"},
      {"closed", velmora::json::encode_event_payload(session::SessionClosed{"s", "session torn down"}),
       R"({"session_id":"s","reason":"session torn down"})"},
      {"a first-seen host key",
       velmora::json::encode_event_payload(session::HostKeyPrompt{"r1", 22, "SHA256:x", "ssh-ed25519", std::nullopt,
                                                                  std::nullopt, std::nullopt}),
       R"({"host":"r1","port":22,"fingerprint":"SHA256:x","algorithm":"ssh-ed25519","previous_fingerprint":null})"},
      {"a jump host's key",
       velmora::json::encode_event_payload(session::HostKeyPrompt{"10.0.0.7", 22, "SHA256:x", "ssh-ed25519",
                                                                  std::nullopt, "jump-a", "jump host 1 of 2 for core"}),
       R"({"host":"10.0.0.7","port":22,"fingerprint":"SHA256:x","algorithm":"ssh-ed25519","previous_fingerprint":null,)"
       R"("device_id":"jump-a","hop":"jump host 1 of 2 for core"})"},
      {"a challenge without questions", velmora::json::encode_event_payload(empty_challenge),
       R"({"host":"r1","port":22,"username":"admin","name":"","instruction":"","prompts":[]})"},
      {"a challenge", velmora::json::encode_event_payload(challenge),
       R"({"host":"r1","port":22,"username":"admin","name":"n","instruction":"i","prompts":[{"text":"Password: ","echo":false},{"text":"Token: ","echo":true}]})"},
      {"weak crypto", velmora::json::encode_event_payload(session::WeakCryptoPrompt{"r1", 22, "core", "handshake", {}}),
       R"({"host":"r1","port":22,"device_id":"core","kind":"handshake","offered":[]})"},
      {"console label", velmora::json::encode_event_payload(session::SessionLabel{"s", "FTDI FT232R (A1)"}),
       R"x({"session_id":"s","label":"FTDI FT232R (A1)"})x"},
      {"session log", velmora::json::encode_event_payload(session::SessionLogInfo{"s", "/tmp/s.log"}),
       R"({"session_id":"s","path":"/tmp/s.log"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This has to stop the test, since the next line dereferences the result.
    ASSERT_TRUE(c.got.has_value()) << c.got.error().message;
    EXPECT_EQ(*c.got, c.want);
  }
  // As a command's result, a log path that is not UTF-8 fails the reply.
  const Result<session::SessionLogInfo> bad_path = session::SessionLogInfo{"s", std::string("/tmp/\xff.log")};
  // The path is wrapped in a successful Result, so the failure can come only from encoding the
  // reply and not from the command.
  const auto reply = velmora::json::encode_command_reply(bad_path);
  EXPECT_FALSE(reply.ok);
  // Only the end of the message is compared, which leaves its beginning free to change.
  EXPECT_TRUE(reply.text.ends_with("path contains invalid UTF-8 characters")) << reply.text;
}

}  // namespace
}  // namespace velmora::commands

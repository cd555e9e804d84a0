/*
 * Covers reading JSON values into C++ types, from scalars up to records, with the exact error text
 * of each refusal. Records are declared in two ways, by a RecordReader built call by call and by a
 * constexpr field table inside the struct, and one test holds both to the same results. The table
 * also drives the writer and the TypeScript interface, so later tests check that options set on a
 * field, such as leaving out a default or hiding a secret, act alike in all the outputs they
 * touch. Declaration order is part of the contract, since the array form assigns elements by
 * position.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "velmora/json/fields.hpp"
#include "velmora/json/record_reader.hpp"
#include "velmora/json/typescript.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"

namespace velmora::json {
namespace {

using nlohmann::json;

// Takes a built json value instead of text, so a case can fix the stored number kind, such as
// std::uint64_t or std::int64_t, that the reader will meet.
template <class T>
std::string error_of(const json& v) {
  auto r = read_value<T>(v);
  return r ? std::string("<ok>") : r.error().message;
}

TEST(JsonValueReader, ScalarRefusals) {
  // A wrong kind of value gives "invalid type", while the right kind out of range gives "invalid
  // value": 65536 is one above the largest u16. A floating point number is refused even when
  // whole, as 1.0 shows. SecretString errors name the kind without the value, so the number does
  // not appear in the message. The path with a NUL is built with length 3, because a plain literal
  // would end after "a".
  struct Case {
    std::string got;
    const char* want;
  } const cases[] = {
      {error_of<std::string>(json(5)), "invalid type: integer `5`, expected a string"},
      {error_of<std::string>(json(nullptr)), "invalid type: null, expected a string"},
      {error_of<std::filesystem::path>(json(nullptr)), "invalid type: null, expected path string"},
      // The system would cut the path at the NUL and write another file.
      {error_of<std::filesystem::path>(json(std::string("a\0b", 3))),
       "invalid value: string, expected path string without NUL characters"},
      {error_of<core::SecretString>(json(std::uint64_t{123456789013})), "invalid type: integer, expected a string"},
      {error_of<core::SecretString>(json::parse(R"(["hunter2"])")), "invalid type: sequence, expected a string"},
      {error_of<bool>(json("true")), "invalid type: string, expected a boolean"},
      {error_of<bool>(json(1)), "invalid type: integer `1`, expected a boolean"},
      {error_of<std::uint16_t>(json(65536)), "invalid value: integer `65536`, expected u16"},
      {error_of<std::uint16_t>(json(-1)), "invalid value: integer `-1`, expected u16"},
      {error_of<std::uint16_t>(json(1.0)), "invalid type: floating point `1.0`, expected u16"},
      {error_of<std::uint16_t>(json(80.5)), "invalid type: floating point `80.5`, expected u16"},
      {error_of<std::uint16_t>(json("80")), "invalid type: string, expected u16"},
      {error_of<std::uint16_t>(json(nullptr)), "invalid type: null, expected u16"},
      {error_of<std::uint32_t>(json(std::uint64_t{4294967296})), "invalid value: integer `4294967296`, expected u32"},
      {error_of<std::uint64_t>(json(std::int64_t{-5})), "invalid value: integer `-5`, expected u64"},
      {error_of<std::uint64_t>(json::array()), "invalid type: sequence, expected u64"},
      {error_of<std::vector<std::string>>(json::object()), "invalid type: map, expected a sequence"},
      {error_of<std::vector<std::string>>(json::parse(R"(["a", 1, null])")),
       "invalid type: integer `1`, expected a string"},
      {error_of<std::pair<std::string, std::string>>(json::parse(R"(["a","b","c"])")),
       "invalid length 3, expected fewer elements in array"},
      {error_of<std::pair<std::string, std::string>>(json::parse(R"(["a"])")),
       "invalid length 1, expected a tuple of size 2"},
      {error_of<std::pair<std::string, std::string>>(json("a")), "invalid type: string, expected a tuple of size 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonValueReader, Accepted) {
  EXPECT_EQ(read_value<std::uint16_t>(json(65535)).value(), 65535);
  EXPECT_EQ(read_value<std::uint16_t>(json::parse("0")).value(), 0);
  // The largest 64-bit value does not fit a signed integer, so this passes only if the reader
  // takes the parser's unsigned number without going through a signed one.
  EXPECT_EQ(read_value<std::uint64_t>(json::parse("18446744073709551615")).value(), 18446744073709551615ULL);
  EXPECT_EQ(read_value<std::string>(json("")).value(), "");
  EXPECT_EQ(read_value<std::optional<std::string>>(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(read_value<std::vector<std::string>>(json::array()).value().size(), 0u);
  // A pair is a JSON array of exactly two elements, so a vector of pairs is an array of arrays.
  auto pairs = read_value<std::vector<std::pair<std::string, std::string>>>(json::parse(R"([["a","b"]])"));
  ASSERT_TRUE(pairs);
  EXPECT_EQ(pairs->at(0).second, "b");
}

// The default of timestamped is true, unlike the false of a value-initialized bool, so a test can
// tell that a missing key keeps the member's own initializer.
struct Probe {
  std::string host;
  std::uint16_t port = 0;
  bool timestamped = true;
  std::optional<std::string> note;
};

// Builds the reader once, on the first call, and shares it between tests. The order of the calls
// fixes the array form as host, port, timestamped, note. A defaulted key may be missing but not
// null; an optional one may be either.
const RecordReader<Probe>& probe_reader() {
  static const auto reader = RecordReader<Probe>("Probe")
                                 .field("host", &Probe::host)
                                 .field("port", &Probe::port)
                                 .defaulted("timestamped", &Probe::timestamped)
                                 .optional("note", &Probe::note);
  return reader;
}

TEST(JsonRecordReader, ObjectAndArrayForms) {
  // For an array that is too short, the length in the error is the index of the first absent
  // element that must be there. ["h"] stops at index 1, the port. ["h",22] passes over index 2, as
  // timestamped has a default, and stops at index 3, the note, hence "length 3" for two elements.
  // For an array that is too long it is the real length, here 5.
  struct Case {
    const char* input;
    const char* error;  // nullptr: accepted
  } const cases[] = {
      {R"({"port":22,"host":"h","extra":{"x":1}})", nullptr},
      {R"(["h",22,false,null])", nullptr},
      {R"({"host":"h"})", "missing field `port`"},
      {R"({})", "missing field `host`"},
      // keys are visited in byte order: `host` fails before `port`
      {R"({"port":"x","host":5})", "invalid type: integer `5`, expected a string"},
      {R"({"host":"h","port":22,"timestamped":null})", "invalid type: null, expected a boolean"},
      {R"(["h"])", "invalid length 1, expected struct Probe with 4 elements"},
      {R"(["h",22])", "invalid length 3, expected struct Probe with 4 elements"},
      {R"(["h",22,true,null,1])", "invalid length 5, expected fewer elements in array"},
      {R"("h")", "invalid type: string, expected struct Probe"},
      {R"(null)", "invalid type: null, expected struct Probe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = probe_reader().read(json::parse(c.input));
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->host, "h");
      EXPECT_EQ(r->port, 22);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // With both keys missing, timestamped stays true from its initializer and note stays empty.
  auto defaults = probe_reader().read(json::parse(R"({"host":"h","port":22})")).value();
  EXPECT_TRUE(defaults.timestamped);
  EXPECT_EQ(defaults.note, std::nullopt);
  // The false differs from the default, which proves that the third element was read and not
  // skipped.
  auto array_form = probe_reader().read(json::parse(R"(["h",22,false,"n"])")).value();
  EXPECT_FALSE(array_form.timestamped);
  EXPECT_EQ(array_form.note, "n");
}

TEST(JsonRecordReader, RefusesUnknownKeysWhenAsked) {
  // Only host and port are registered, so the refusal lists just those two. Keys are visited in
  // byte order, so host is read first and the read stops at password before it reaches port.
  static const auto strict =
      RecordReader<Probe>("Probe").field("host", &Probe::host).field("port", &Probe::port).deny_unknown_fields();
  auto r = strict.read(json::parse(R"({"host":"h","password":"x","port":1})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unknown field `password`, expected `host` or `port`");
}

// The same record declared by a field table.
struct DeclaredProbe {
  std::string host;
  std::uint16_t port = 0;
  bool timestamped = true;
  std::optional<std::string> note;

  static constexpr RecordInfo record{.name = "Probe"};
  // The kinds and order of these entries mirror probe_reader(). Change one and the other must
  // follow, or the comparison between them fails.
  static constexpr auto fields() {
    return std::tuple{required("host", &DeclaredProbe::host), required("port", &DeclaredProbe::port),
                      defaulted("timestamped", &DeclaredProbe::timestamped), optional("note", &DeclaredProbe::note)};
  }
};

TEST(JsonDeclaredRecord, ReadsAsItsRecordReaderAndWritesEveryField) {
  // The inputs mix accepted and refused ones, in object, array and scalar form, so both ways of
  // declaring a record are compared on values and on error texts.
  const char* const inputs[] = {R"({"port":22,"host":"h","extra":{"x":1}})",
                                R"(["h",22,false,null])",
                                R"({"host":"h"})",
                                R"({"port":"x","host":5})",
                                R"(["h",22])",
                                R"(["h",22,true,null,1])",
                                R"("h")",
                                R"(["h",22,false,"n"])"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    auto by_hand = probe_reader().read(json::parse(input));
    auto declared = read_value<DeclaredProbe>(json::parse(input));
    // Both reads must agree on success before going on: the branch below reads error() from both,
    // and the lines after it dereference both.
    ASSERT_EQ(by_hand.has_value(), declared.has_value());
    if (!declared) {
      EXPECT_EQ(declared.error().message, by_hand.error().message);
      continue;
    }
    EXPECT_EQ(declared->host, by_hand->host);
    EXPECT_EQ(declared->port, by_hand->port);
    EXPECT_EQ(declared->timestamped, by_hand->timestamped);
    EXPECT_EQ(declared->note, by_hand->note);
  }
  // The empty note is written as null and timestamped is written although it equals its default,
  // since neither entry asks to be left out.
  EXPECT_EQ(encode_compact(DeclaredProbe{"h", 22, true, std::nullopt}).value(),
            R"({"host":"h","port":22,"timestamped":true,"note":null})");
}

TEST(JsonDeclaredRecord, TypeScriptFormsOfTheTable) {
  EXPECT_EQ(ts_interface<DeclaredProbe>(TsForm::reply),
            "export interface Probe {\n  host: string;\n  port: number;\n  timestamped: boolean;\n"
            "  note: string | null;\n}\n");
  // The input form marks with a question mark the keys that a reader accepts as missing, here
  // timestamped and note. The reply form has no such marks, because the writer puts out both keys
  // every time.
  EXPECT_EQ(ts_interface<DeclaredProbe>(TsForm::input),
            "export interface Probe {\n  host: string;\n  port: number;\n  timestamped?: boolean;\n"
            "  note?: string | null;\n}\n");
  // The parentheses are needed in TypeScript, where [] binds tighter than the bar: without them
  // only null would be an array.
  EXPECT_EQ(TsType<std::vector<std::optional<std::string>>>::name(TsForm::reply), "(string | null)[]");
  EXPECT_EQ((TsType<std::map<std::string, DeclaredProbe>>::name(TsForm::reply)), "Record<string, Probe>");
}

struct Notice {
  std::string text;
  std::optional<std::string> hint;

  static constexpr RecordInfo record{.name = "Notice"};
  static constexpr auto fields() {
    // Drops the key when hint is empty instead of writing null, which also changes the reply type
    // from "hint: string | null" to "hint?: string".
    return std::tuple{required("text", &Notice::text), optional("hint", &Notice::hint).left_out_when_none()};
  }
};

TEST(JsonDeclaredRecord, AFieldLeftOutWhenNoneHasNoKeyThen) {
  EXPECT_EQ(encode_compact(Notice{"t", std::nullopt}).value(), R"({"text":"t"})");
  // An empty string is still a value, so the key stays; only std::nullopt removes it.
  EXPECT_EQ(encode_compact(Notice{"t", ""}).value(), R"({"text":"t","hint":""})");
  EXPECT_EQ(ts_interface<Notice>(TsForm::reply), "export interface Notice {\n  text: string;\n  hint?: string;\n}\n");
  auto read = read_value<Notice>(json::parse(R"({"text":"t"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->hint, std::nullopt);
}

// Defaults that are not the member type's own: the writer compares with T{}'s.
struct Header {
  std::string name = "X-API-KEY";
  std::string prefix;
  std::string path;

  static constexpr RecordInfo record{.name = "Header"};
  static constexpr auto fields() {
    // Name and prefix vanish from the output when they equal the value in a fresh Header, and the
    // reader restores that value when the key is missing. Path has no such rule, so an empty path
    // is still written.
    return std::tuple{defaulted("name", &Header::name).left_out_when_default(),
                      defaulted("prefix", &Header::prefix).left_out_when_default(),
                      defaulted("path", &Header::path).path_text()};
  }
};

TEST(JsonDeclaredRecord, AFieldLeftOutWhenDefaultHasNoKeyThen) {
  // The last case shows which default counts. Its name "" differs from "X-API-KEY" and must be
  // written, or reading back would restore "X-API-KEY"; its prefix "" equals the default and is
  // left out.
  const struct {
    Header header;
    const char* text;
  } cases[] = {
      {Header{}, R"({"path":""})"},
      {Header{"X-API-KEY", "Token ", "/k"}, R"({"prefix":"Token ","path":"/k"})"},
      {Header{"", "", ""}, R"({"name":"","path":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_compact(c.header).value(), c.text);
    auto back = read_value<Header>(json::parse(c.text));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->name, c.header.name);
    EXPECT_EQ(back->prefix, c.header.prefix);
  }
  EXPECT_EQ(ts_interface<Header>(TsForm::reply),
            "export interface Header {\n  name?: string;\n  prefix?: string;\n  path: string;\n}\n");
  // A path kept as text names a path in its errors.
  EXPECT_EQ(read_value<Header>(json::parse(R"({"path":5})")).error().message,
            "invalid type: integer `5`, expected path string");
}

struct Login {
  std::string user;
  std::string password;

  static constexpr RecordInfo record{.name = "Login", .json_unknown = UnknownKeys::refuse};
  static constexpr auto fields() {
    // Marking the password as secret keeps a wrong value out of the error text while the member
    // stays a plain std::string.
    return std::tuple{required("user", &Login::user), required("password", &Login::password).secret_value()};
  }
};

TEST(JsonDeclaredRecord, SecretFieldsNameTheKindOfAWrongValueOnly) {
  // The same mistake reads differently by field: the number 7 for user appears in the message,
  // while 123456789013 for password is reported just as an integer. An unknown key is refused by
  // name, without its value.
  struct Case {
    const char* input;
    const char* error;
  } const cases[] = {
      {R"({"user":"u","password":123456789013})", "invalid type: integer, expected a string"},
      {R"({"user":"u","password":{"x":"hunter2"}})", "invalid type: map, expected a string"},
      {R"({"user":"u","password":true})", "invalid type: boolean, expected a string"},
      {R"({"user":"u","password":1.5})", "invalid type: floating point, expected a string"},
      // other fields keep their value in the text
      {R"({"user":7,"password":"p"})", "invalid type: integer `7`, expected a string"},
      {R"({"user":"u","password":"p","pin":1})", "unknown field `pin`, expected `user` or `password`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_value<Login>(json::parse(c.input));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_EQ(read_value<Login>(json::parse(R"(["u","p"])")).value().password, "p");
}

// A record that shows a slice of its base's table, with a key of its own
// between, and one whose optional key may end the array form early.
struct LoginRow : Login {
  std::string origin;
  std::optional<std::string> note;

  // This member hides the one inherited from Login, and with it the refusal of unknown keys, which
  // is why an input with a "user" key is accepted below.
  static constexpr RecordInfo record{.name = "LoginRow"};
  static constexpr auto fields() {
    // The slice 1, 2 yields only password, index 1 of Login's table, so user has no key here. The
    // concatenation order sets both the written order and the array form: password, origin, note.
    // The as_defaulted() call lets an array end before note.
    return std::tuple_cat(inherited_fields<LoginRow, Login, 1, 2>(), std::tuple{required("origin", &LoginRow::origin)},
                          std::tuple{optional("note", &LoginRow::note).as_defaulted()});
  }
};

TEST(JsonDeclaredRecord, InheritedFieldsKeepTheirKeysOrderAndRules) {
  // ["p","o"] is complete because note may be absent, while ["p"] stops at index 1, the required
  // origin. The password keeps its secret rule through the slice: a number there is reported
  // without its value.
  struct Case {
    const char* input;
    const char* result;  // the record written back, or the error text
  } const cases[] = {
      {R"({"origin":"o","password":"p","user":"u"})", R"({"password":"p","origin":"o","note":null})"},
      {R"(["p","o"])", R"({"password":"p","origin":"o","note":null})"},
      {R"(["p","o","n"])", R"({"password":"p","origin":"o","note":"n"})"},
      {R"(["p"])", "invalid length 1, expected struct LoginRow with 3 elements"},
      {R"({"origin":"o"})", "missing field `password`"},
      {R"({"password":123456789013,"origin":"o"})", "invalid type: integer, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_value<LoginRow>(json::parse(c.input));
    // One expected string serves both outcomes: an accepted record is written back as JSON, a
    // refused one gives its message.
    EXPECT_EQ(r ? encode_compact(*r).value() : r.error().message, c.result);
    if (r) {
      // The first input carries "user":"u", so an empty user proves that the key was skipped and
      // not stored in the base.
      EXPECT_EQ(r->user, "");
    }
  }
  EXPECT_EQ(ts_interface<LoginRow>(TsForm::input),
            "export interface LoginRow {\n  password: string;\n  origin: string;\n  note?: string | null;\n}\n");
}

}  // namespace
}  // namespace velmora::json

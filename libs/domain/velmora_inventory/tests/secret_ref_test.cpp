/*
 * Pins down how secret references and authentication schemes are read from TOML and JSON and
 * written back, with the error texts compared word for word. Most tests are tables: a row pairs an
 * input with the value it must decode to or the error it must give, and a shared loop runs the
 * rows through one decoder. Both formats take a tagged table or object, or an array whose first
 * element is the tag. The writing tests compare the exact output, then decode that output and
 * expect an equal value. One test takes the longer path through a whole inventory document: add
 * entries, render, read the text again.
 */
#include "velmora/inventory/secret_ref.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>

#include "toml_test_support.hpp"
#include "velmora/inventory/json_codec.hpp"
#include "velmora/inventory/mutator.hpp"
#include "velmora/inventory/secret_ref_toml.hpp"
#include "velmora/inventory/toml_entries.hpp"

namespace velmora::inventory {
namespace {

using testing::Fault;
using testing::OneValue;
using Json = nlohmann::json;
namespace sr = secret_ref;
namespace as = auth_scheme;

// Wraps the passphrase in a shared pointer to const, which is how one reference can hold another
// of its own type. Without a passphrase the pointer is null. Calls can be nested: `ssh_key("/k",
// ssh_key("/k2", ...))` gives a key file whose passphrase is itself guarded by a second key file.
SecretRef ssh_key(std::string path, std::optional<SecretRef> passphrase = std::nullopt) {
  return SecretRef{
      sr::SshKey{std::move(path), passphrase ? std::make_shared<const SecretRef>(std::move(*passphrase)) : nullptr}};
}

// Tail of the unknown-tag error for secret references. The names stand in variant order, and the
// tests compare the full message, so adding or moving a backend means changing this text too. The
// JSON table spells the same list out by itself.
constexpr const char* k_backends =
    "expected one of `keyring`, `ssh_agent`, `op`, `env`, `ssh_key`, `encrypted_file`, `prompt`";
// The same tail for authentication schemes. Counting from zero in this order puts
// `login_credentials` at 4, the index checked below.
constexpr const char* k_schemes = "expected one of `none`, `api_key`, `bearer`, `basic`, `login_credentials`";

// Ties three things together for each backend: the tag used in files, the variant's name in error
// texts, and its position in the variant.
TEST(SecretRef, TagTextsFollowVariantOrder) {
  // The row number is the expected variant index, so rows must stay in variant order: `env` is the
  // fourth row and has to be identified as 3.
  const struct {
    SecretRef ref;
    std::string_view backend, name;
  } rows[] = {
      {{sr::Keyring{"k"}}, "keyring", "Keyring"},
      {{sr::SshAgent{}}, "ssh_agent", "SshAgent"},
      {{sr::Op{"op://v/i/f"}}, "op", "Op"},
      {{sr::Env{"PW"}}, "env", "Env"},
      {{sr::SshKey{"/k", nullptr}}, "ssh_key", "SshKey"},
      {{sr::EncryptedFile{"/f"}}, "encrypted_file", "EncryptedFile"},
      {{sr::Prompt{}}, "prompt", "Prompt"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].ref.backend(), rows[i].backend);
    EXPECT_EQ(rows[i].ref.variant_name(), rows[i].name);
    // Goes the opposite way from `backend()`: from tag text to index. A tag list that is out of
    // step with the variant would make a decoder build the wrong alternative.
    EXPECT_EQ(identify_secret_ref_variant(rows[i].backend), i);
  }
  // Tags match by exact case. `Keyring` is a valid variant name but not a tag, so it is refused
  // like any unknown word.
  EXPECT_EQ(identify_secret_ref_variant("Keyring").error().message, std::string("unknown variant, ") + k_backends);
  EXPECT_EQ(identify_auth_scheme_variant("login_credentials"), 4u);
  EXPECT_EQ(identify_auth_scheme_variant("oauth").error().message, std::string("unknown variant, ") + k_schemes);
}

// Each `ssh_key` call allocates its own passphrase object, so equality that compared the pointers
// would call the first pair different. The comparison has to reach the pointed-to values, and it
// must also cope with one side being null, as in the last check.
TEST(SecretRef, NestedPassphraseComparesByValue) {
  EXPECT_EQ(ssh_key("/k", SecretRef{sr::Env{"A"}}), ssh_key("/k", SecretRef{sr::Env{"A"}}));
  EXPECT_NE(ssh_key("/k", SecretRef{sr::Env{"A"}}), ssh_key("/k", SecretRef{sr::Env{"B"}}));
  EXPECT_NE(ssh_key("/k", SecretRef{sr::Env{"A"}}), ssh_key("/k"));
}

// This is the value the decoders must produce when a document names `api_key` and gives no fields,
// so the read tables below reuse it as their expected result.
TEST(AuthScheme, DefaultIsApiKeyHeader) {
  const AuthScheme s = default_auth_scheme();
  EXPECT_EQ(s.scheme(), "api_key");
  EXPECT_EQ(std::get<as::ApiKey>(s.value).header, default_api_key_header_name());
  // The literal pins the name itself. The check before it would still pass if the default were
  // changed, since both of its sides come from the same source.
  EXPECT_EQ(std::get<as::ApiKey>(s.value).header, "X-API-KEY");
  EXPECT_EQ(std::get<as::ApiKey>(s.value).value_prefix, "");
}

// A JSON value: what it reads as, or its error text.
template <class T>
struct JsonCase {
  const char* input;
  // A set value means the row must succeed. When it is empty the row must fail with the text in
  // `error`.
  std::optional<T> want;
  // Compared only in failing rows, where it must not be null. Successful rows pass nullptr.
  const char* error;
};

// Callers name `T` explicitly, because it can't be deduced from a plain array passed where a span
// is expected. Inputs must be well-formed JSON: `Json::parse` throws on bad syntax, so the faults
// tested here concern the shape of the value and not its syntax.
template <class T, class Decode>
void check_json_cases(std::span<const JsonCase<T>> cases, Decode decode) {
  for (const auto& c : cases) {
    // Adds the input to a failure message, since the rows share the same check lines.
    SCOPED_TRACE(c.input);
    auto r = decode(Json::parse(c.input));
    if (c.want) {
      // A failed ASSERT returns from this helper only. The remaining rows are skipped, but the
      // calling test goes on with whatever follows the call.
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// In the table form keys may come in any order and unknown ones are ignored, whatever their type.
// In the array form the fields follow the tag by position, and optional ones may be left off the
// end: `["ssh_key", "/k"]` has no passphrase. An empty string is a valid key. A bare date is
// treated as a table without a tag, so it reports a missing `backend` and not a wrong type.
TEST(SecretRefToml, Reads) {
  // Serves as both input and expected fault text: a wrong field type is reported against the whole
  // value, not against the `5`. A wrong tag, by contrast, is reported against the tag alone.
  const std::string whole_keyring_5 = R"({ backend = "keyring", key = 5 })";
  // Array lengths in errors leave out the tag: `["keyring"]` has length 0 and `["keyring", "a",
  // "b", "c"]` has length 3. Where two faults meet, the order of reading decides: an overflowing
  // number before an unknown tag wins, while one after it is never reached. In `path = 1,
  // passphrase = "x"` the passphrase fault is the one reported. Ignored integers pass up to
  // 18446744073709551615, and one more is refused.
  const testing::ValueCase<SecretRef> cases[] = {
      {R"({ backend = "keyring", key = "core-admin" })", SecretRef{sr::Keyring{"core-admin"}}, {}},
      {R"(["keyring", "core-admin"])", SecretRef{sr::Keyring{"core-admin"}}, {}},
      {R"({ key = "core-admin", backend = "keyring" })", SecretRef{sr::Keyring{"core-admin"}}, {}},
      {R"({ backend = "env", var = "V", note = "text" })", SecretRef{sr::Env{"V"}}, {}},
      {R"({ backend = "env", var = "V", note = 18446744073709551615 })", SecretRef{sr::Env{"V"}}, {}},
      {R"({ backend = "env", var = "V", note = -9223372036854775808 })", SecretRef{sr::Env{"V"}}, {}},
      {R"({ backend = "env", var = "V", note = true })", SecretRef{sr::Env{"V"}}, {}},
      {R"({ backend = "env", var = "V", note = { a = [1, 2.5, 1979-05-27] } })", SecretRef{sr::Env{"V"}}, {}},
      {R"({ backend = "prompt", key = "x" })", SecretRef{sr::Prompt{}}, {}},
      {R"(["prompt"])", SecretRef{sr::Prompt{}}, {}},
      {R"({ backend = "ssh_agent" })", SecretRef{sr::SshAgent{}}, {}},
      {R"(["ssh_agent"])", SecretRef{sr::SshAgent{}}, {}},
      {R"(["ssh_agent", "SHA256:abc"])", SecretRef{sr::SshAgent{"SHA256:abc"}}, {}},
      {R"({ backend = "op", reference = "op://v/i/f" })", SecretRef{sr::Op{"op://v/i/f"}}, {}},
      {R"({ backend = "encrypted_file", path = "/f" })", SecretRef{sr::EncryptedFile{"/f"}}, {}},
      {R"(["ssh_key", "/k"])", ssh_key("/k"), {}},
      {R"({ backend = "ssh_key", path = "/k", passphrase = { backend = "env", var = "KEY_PASS" } })",
       ssh_key("/k", SecretRef{sr::Env{"KEY_PASS"}}),
       {}},
      {R"(["ssh_key", "/k", ["ssh_key", "/k2", { var = "P", backend = "env" }]])",
       ssh_key("/k", ssh_key("/k2", SecretRef{sr::Env{"P"}})),
       {}},
      {R"({ backend = "keyring", key = "" })", SecretRef{sr::Keyring{""}}, {}},

      {R"("core-admin")", {}, {"invalid type: string, expected internally tagged enum SecretRef", R"("core-admin")"}},
      {"5", {}, {"invalid type: integer `5`, expected internally tagged enum SecretRef", "5"}},
      {R"({ key = "x" })", {}, {"missing field `backend`", R"({ key = "x" })"}},
      {"[]", {}, {"missing field `backend`", "[]"}},
      {"1979-05-27", {}, {"missing field `backend`", "1979-05-27"}},
      {R"({ backend = "Keyring" })", {}, {std::string("unknown variant, ") + k_backends, R"("Keyring")"}},
      {R"({ backend = " keyring" })", {}, {std::string("unknown variant, ") + k_backends, R"(" keyring")"}},
      {R"({ backend = "vault", key = "k" })", {}, {std::string("unknown variant, ") + k_backends, R"("vault")"}},
      {R"({ backend = 1 })", {}, {"invalid type: integer `1`, expected variant identifier", "1"}},
      {R"(["keyring"])",
       {},
       {"invalid length 0, expected struct variant SecretRef::Keyring with 1 element", R"(["keyring"])"}},
      {R"([1, "x"])", {}, {"invalid type: integer `1`, expected variant identifier", "1"}},
      {R"({ backend = 9223372036854775808 })",
       {},
       {"invalid value: integer `9223372036854775808`, expected variant index 0 <= i < 7", "9223372036854775808"}},
      {R"({ backend = 1.5 })", {}, {"invalid type: floating point `1.5`, expected variant identifier", "1.5"}},
      // Ignored keys are gathered, and the gathering refuses numbers beyond 64 bits.
      {R"({ backend = "env", var = "V", note = 18446744073709551616 })",
       {},
       {"invalid type: integer `18446744073709551616` as i128, expected any value", "18446744073709551616"}},
      {R"({ backend = "env", var = "V", note = [1e400] })", {}, {"floating-point number overflowed", "1e400"}},
      {R"({ a = 1e400, backend = "vault" })", {}, {"floating-point number overflowed", "1e400"}},
      {R"({ backend = "vault", z = 1e400 })", {}, {std::string("unknown variant, ") + k_backends, R"("vault")"}},
      {R"(["prompt", "x"])", {}, {"invalid length 1, expected 0 elements in sequence", R"(["prompt", "x"])"}},
      {R"(["ssh_agent", "a", "b"])",
       {},
       {"invalid length 2, expected 1 element in sequence", R"(["ssh_agent", "a", "b"])"}},
      {R"({ backend = "ssh_key" })", {}, {"missing field `path`", R"({ backend = "ssh_key" })"}},
      {R"(["ssh_key"])",
       {},
       {"invalid length 0, expected struct variant SecretRef::SshKey with 2 elements", R"(["ssh_key"])"}},
      {R"(["ssh_key", "/k", ["env", "P"], "x"])",
       {},
       {"invalid length 3, expected 2 elements in sequence", R"(["ssh_key", "/k", ["env", "P"], "x"])"}},
      {R"({ backend = "ssh_key", path = "/k", passphrase = "pw" })",
       {},
       {"invalid type: string, expected internally tagged enum SecretRef",
        R"({ backend = "ssh_key", path = "/k", passphrase = "pw" })"}},
      {R"({ backend = "ssh_key", path = "/k", passphrase = { var = "P" } })",
       {},
       {"missing field `backend`", R"({ backend = "ssh_key", path = "/k", passphrase = { var = "P" } })"}},
      {whole_keyring_5, {}, {"invalid type: integer `5`, expected a string", whole_keyring_5}},
      {R"({ backend = "encrypted_file", path = true })",
       {},
       {"invalid type: boolean `true`, expected path string", R"({ backend = "encrypted_file", path = true })"}},
      {R"(["keyring", "a", "b", "c"])",
       {},
       {"invalid length 3, expected 1 element in sequence", R"(["keyring", "a", "b", "c"])"}},
      {R"({ backend = "ssh_key", path = 1, passphrase = "x" })",
       {},
       {"invalid type: string, expected internally tagged enum SecretRef",
        R"({ backend = "ssh_key", path = 1, passphrase = "x" })"}},
      {R"({ backend = "op" })", {}, {"missing field `reference`", R"({ backend = "op" })"}},
      {R"({ backend = "env" })", {}, {"missing field `var`", R"({ backend = "env" })"}},
      {R"({ backend = "keyring" })", {}, {"missing field `key`", R"({ backend = "keyring" })"}},
  };
  // The table mixes successes and faults in one run, so a change to the reading order inside the
  // decoder can show up as a different message in rows that still fail.
  testing::check_value_cases<SecretRef>(cases, decode_secret_ref_toml);
}

// The fields of `api_key` default one by one: giving only `value_prefix` still yields the header
// `X-API-KEY`. Keys that belong to another scheme are ignored without a type check, so `username =
// 1` is accepted under `none`, and a `password` beside `basic` is dropped.
TEST(AuthSchemeToml, Reads) {
  // The wording for a numeric tag depends on its size. 1 is a wrong type, 18446744073709551615 is
  // measured against the variant index range below 5, and the next integer up no longer fits 64
  // bits and is named as i128.
  const testing::ValueCase<AuthScheme> cases[] = {
      {R"({ scheme = "api_key" })", default_auth_scheme(), {}},
      {R"(["api_key"])", default_auth_scheme(), {}},
      {R"(["api_key", "Authorization", "Token "])", AuthScheme{as::ApiKey{"Authorization", "Token "}}, {}},
      {R"({ scheme = "api_key", value_prefix = "Key " })", AuthScheme{as::ApiKey{"X-API-KEY", "Key "}}, {}},
      {R"({ scheme = "bearer", header = "X" })", AuthScheme{as::Bearer{}}, {}},
      {R"(["bearer"])", AuthScheme{as::Bearer{}}, {}},
      {R"({ scheme = "none", username = 1 })", AuthScheme{as::None{}}, {}},
      {R"({ username = "u", scheme = "basic", password = "p" })", AuthScheme{as::Basic{"u"}}, {}},
      {R"(["login_credentials", "u"])", AuthScheme{as::LoginCredentials{"u"}}, {}},

      {R"({ scheme = "basic" })", {}, {"missing field `username`", R"({ scheme = "basic" })"}},
      {R"(["basic"])",
       {},
       {"invalid length 0, expected struct variant AuthScheme::Basic with 1 element", R"(["basic"])"}},
      {R"(["login_credentials"])",
       {},
       {"invalid length 0, expected struct variant AuthScheme::LoginCredentials with 1 element",
        R"(["login_credentials"])"}},
      {R"({ scheme = "oauth" })", {}, {std::string("unknown variant, ") + k_schemes, R"("oauth")"}},
      {"true", {}, {"invalid type: boolean `true`, expected internally tagged enum AuthScheme", "true"}},
      {R"("bearer")", {}, {"invalid type: string, expected internally tagged enum AuthScheme", R"("bearer")"}},
      {R"({ scheme = 1 })", {}, {"invalid type: integer `1`, expected variant identifier", "1"}},
      {R"({ scheme = 18446744073709551615 })",
       {},
       {"invalid value: integer `18446744073709551615`, expected variant index 0 <= i < 5", "18446744073709551615"}},
      {R"({ scheme = 18446744073709551616 })",
       {},
       {"invalid type: integer `18446744073709551616` as i128, expected variant identifier", "18446744073709551616"}},
      {R"(["api_key", "a", "b", "c"])",
       {},
       {"invalid length 3, expected 2 elements in sequence", R"(["api_key", "a", "b", "c"])"}},
      {R"(["none", "x"])", {}, {"invalid length 1, expected 0 elements in sequence", R"(["none", "x"])"}},
      {"07:32:00", {}, {"missing field `scheme`", "07:32:00"}},
      {R"({ scheme = "api_key", header = 5 })",
       {},
       {"invalid type: integer `5`, expected a string", R"({ scheme = "api_key", header = 5 })"}},
  };
  testing::check_value_cases<AuthScheme>(cases, decode_auth_scheme_toml);
}

// The same documents in JSON read the same records by the same rules.
TEST(SecretRefJson, Reads) {
  // Null is the one input here that TOML doesn't have. It counts as absent for the optional
  // `public_key_fingerprint` and `passphrase`, but is a type error for required fields such as
  // `key` and `path`. JSON rows check the message alone, with no piece of the input beside it.
  const JsonCase<SecretRef> cases[] = {
      {R"({"key":"k","backend":"keyring"})", SecretRef{sr::Keyring{"k"}}, nullptr},
      {R"(["keyring","k"])", SecretRef{sr::Keyring{"k"}}, nullptr},
      {R"({"backend":"ssh_agent","public_key_fingerprint":null})", SecretRef{sr::SshAgent{}}, nullptr},
      {R"({"backend":"ssh_agent"})", SecretRef{sr::SshAgent{}}, nullptr},
      {R"({"backend":"ssh_key","path":"/k","passphrase":null})", ssh_key("/k"), nullptr},
      {R"({"backend":"ssh_key","path":"/k","passphrase":{"backend":"ssh_key","path":"/k2","passphrase":{"backend":"env","var":"P"}}})",
       ssh_key("/k", ssh_key("/k2", SecretRef{sr::Env{"P"}})), nullptr},
      {R"({"backend":"env","var":"V","extra":[1,{"a":null}]})", SecretRef{sr::Env{"V"}}, nullptr},
      {R"({"backend":"encrypted_file","path":"/f"})", SecretRef{sr::EncryptedFile{"/f"}}, nullptr},
      {R"({"backend":"prompt","key":1})", SecretRef{sr::Prompt{}}, nullptr},

      {"null", {}, "invalid type: null, expected internally tagged enum SecretRef"},
      {R"("core-admin")", {}, "invalid type: string, expected internally tagged enum SecretRef"},
      {R"({"backend":"keyring","key":null})", {}, "invalid type: null, expected a string"},
      {R"({"backend":"keyring","key":5})", {}, "invalid type: integer `5`, expected a string"},
      {R"({"backend":"keyring"})", {}, "missing field `key`"},
      {R"({"key":"k"})", {}, "missing field `backend`"},
      {"[]", {}, "missing field `backend`"},
      {R"({"backend":"Keyring"})",
       {},
       "unknown variant, expected one of `keyring`, `ssh_agent`, `op`, `env`, `ssh_key`, `encrypted_file`, `prompt`"},
      {R"({"backend":1})", {}, "invalid type: integer `1`, expected variant identifier"},
      {R"(["keyring"])", {}, "invalid length 0, expected struct variant SecretRef::Keyring with 1 element"},
      {R"(["op","a","b"])", {}, "invalid length 2, expected 1 element in sequence"},
      {R"(["prompt","x"])", {}, "invalid length 1, expected 0 elements in sequence"},
      {R"({"backend":"ssh_key","path":null})", {}, "invalid type: null, expected path string"},
      {R"({"backend":"ssh_key","path":"/k","passphrase":"pw"})",
       {},
       "invalid type: string, expected internally tagged enum SecretRef"},
  };
  check_json_cases<SecretRef>(cases, decode_secret_ref_json);
}

TEST(AuthSchemeJson, ReadsAndWrites) {
  // `value_prefix` has a default but is not optional: leaving it out gives an empty prefix, while
  // an explicit null is refused. This differs from the passphrase of a key file, where null and
  // absent mean the same.
  const JsonCase<AuthScheme> cases[] = {
      {R"({"scheme":"api_key"})", default_auth_scheme(), nullptr},
      {R"(["api_key","Authorization","Bearer "])", AuthScheme{as::ApiKey{"Authorization", "Bearer "}}, nullptr},
      {R"({"scheme":"basic","username":"u","password":"p"})", AuthScheme{as::Basic{"u"}}, nullptr},
      {R"({"scheme":"bearer","header":"x"})", AuthScheme{as::Bearer{}}, nullptr},
      {"null", {}, "invalid type: null, expected internally tagged enum AuthScheme"},
      {R"("api_key")", {}, "invalid type: string, expected internally tagged enum AuthScheme"},
      {R"({"scheme":"api_key","value_prefix":null})", {}, "invalid type: null, expected a string"},
      {R"(["api_key","a","b","c"])", {}, "invalid length 3, expected 2 elements in sequence"},
      {R"(["basic"])", {}, "invalid length 0, expected struct variant AuthScheme::Basic with 1 element"},
      {R"({"scheme":"OAuth"})",
       {},
       "unknown variant, expected one of `none`, `api_key`, `bearer`, `basic`, `login_credentials`"},
  };
  check_json_cases<AuthScheme>(cases, decode_auth_scheme_json);

  // Each row gives one scheme and its exact text in both formats. The default scheme is written
  // with its header but without `value_prefix`, so an empty prefix survives only because the
  // readers fill it in again.
  const struct {
    AuthScheme scheme;
    // The tag must come first. `header` sorts before `scheme`, so sending the value through a
    // plain nlohmann object, which orders keys by name, would break the first row.
    const char* json_text;
    const char* toml_text;
  } written[] = {
      {default_auth_scheme(), R"({"scheme":"api_key","header":"X-API-KEY"})",
       R"({ scheme = "api_key", header = "X-API-KEY" })"},
      {AuthScheme{as::ApiKey{"Authorization", "Token "}},
       R"({"scheme":"api_key","header":"Authorization","value_prefix":"Token "})",
       R"({ scheme = "api_key", header = "Authorization", value_prefix = "Token " })"},
      {AuthScheme{as::None{}}, R"({"scheme":"none"})", R"({ scheme = "none" })"},
      {AuthScheme{as::Bearer{}}, R"({"scheme":"bearer"})", R"({ scheme = "bearer" })"},
      {AuthScheme{as::Basic{"a\"b"}}, R"({"scheme":"basic","username":"a\"b"})",
       R"({ scheme = "basic", username = "a\"b" })"},
      {AuthScheme{as::LoginCredentials{"u"}}, R"({"scheme":"login_credentials","username":"u"})",
       R"({ scheme = "login_credentials", username = "u" })"},
  };
  for (const auto& w : written) {
    SCOPED_TRACE(w.json_text);
    auto text = json::encode_compact(w.scheme);
    // Stops before the result is dereferenced, as encoding can report a failure.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, w.json_text);
    // Decodes the encoder's own output and not the expected literal, so writer and reader are
    // checked against each other.
    EXPECT_EQ(decode_auth_scheme_json(Json::parse(*text)), w.scheme);
    const toml::NewValue t = encode_auth_scheme_toml(w.scheme);
    EXPECT_EQ(t.text(), w.toml_text);
    // The value is read back from its printed text. That way a quoting mistake, for example in the
    // username `a"b`, would show up here too.
    OneValue v(t.text());
    EXPECT_EQ(decode_auth_scheme_toml(v.value()), w.scheme);
  }
}

// Absent optional fields are left out, since TOML has no null to write for them. A nested
// passphrase becomes an inline table inside its parent, to whatever depth the row builds.
TEST(SecretRefToml, WrittenValuesReadBackEqual) {
  // The expected texts are raw strings, so `\n` in the key path row is a backslash and a letter.
  // The real newline in that path has to be written as an escape, which keeps the value on a
  // single line.
  const struct {
    SecretRef ref;
    const char* text;
  } cases[] = {
      {SecretRef{sr::Keyring{"core-admin"}}, R"({ backend = "keyring", key = "core-admin" })"},
      {SecretRef{sr::SshAgent{}}, R"({ backend = "ssh_agent" })"},
      {SecretRef{sr::SshAgent{"SHA256:x"}}, R"({ backend = "ssh_agent", public_key_fingerprint = "SHA256:x" })"},
      {SecretRef{sr::Op{"op://v/i/f"}}, R"({ backend = "op", reference = "op://v/i/f" })"},
      {SecretRef{sr::Env{"PW"}}, R"({ backend = "env", var = "PW" })"},
      {ssh_key("C:\\keys\\id \"x\"\n"), R"({ backend = "ssh_key", path = "C:\\keys\\id \"x\"\n" })"},
      {ssh_key("/k", ssh_key("/k2", SecretRef{sr::Keyring{"p"}})),
       R"({ backend = "ssh_key", path = "/k", passphrase = { backend = "ssh_key", path = "/k2", passphrase = { backend = "keyring", key = "p" } } })"},
      {SecretRef{sr::EncryptedFile{"/f"}}, R"({ backend = "encrypted_file", path = "/f" })"},
      {SecretRef{sr::Prompt{}}, R"({ backend = "prompt" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const toml::NewValue t = encode_secret_ref_toml(c.ref);
    EXPECT_EQ(t.text(), c.text);
    OneValue v(t.text());
    // Equality here covers the nested passphrase by value, so the two-level `ssh_key` row fails if
    // the inner key is lost on the way.
    EXPECT_EQ(decode_secret_ref_toml(v.value()), c.ref);
  }
}

// Every tag as the editor writes it into a whole inventory, and read back.
TEST(SecretRefToml, EveryTagWrittenIntoAnInventory) {
  // The document starts with nothing but a comment, which has to remain at the top after all the
  // entries are added.
  auto doc = toml::Document::parse("# kept by hand\n");
  ASSERT_TRUE(doc);
  // These names become table headers and later the lookup keys, so they must be distinct.
  // `agent-pinned` and `key-pass` also show that a hyphen needs no quotes in a TOML key. The
  // rendered text follows this order, so moving a row means moving its block in the expected text.
  const std::pair<const char*, SecretRef> profiles[] = {
      {"keyring", SecretRef{sr::Keyring{"k\"1"}}},
      {"agent", SecretRef{sr::SshAgent{}}},
      {"agent-pinned", SecretRef{sr::SshAgent{"SHA256:p"}}},
      {"op", SecretRef{sr::Op{"op://v/i/f"}}},
      {"env", SecretRef{sr::Env{"PW"}}},
      {"key", ssh_key("/k")},
      {"key-pass", ssh_key("/k", ssh_key("/k2", SecretRef{sr::SshAgent{"SHA256:q"}}))},
      {"file", SecretRef{sr::EncryptedFile{"/f"}}},
      {"prompt", SecretRef{sr::Prompt{}}},
  };
  // Stops at the first entry that can't be added, so that a failed insert isn't mistaken for a
  // rendering fault later on.
  for (const auto& [name, ref] : profiles) ASSERT_TRUE(add_auth_profile_entry(*doc, name, AuthProfile{"u", ref}));
  // The position in this array gives the session its id: the default scheme becomes `s0` and
  // `login_credentials` becomes `s5`.
  const AuthScheme schemes[] = {default_auth_scheme(),      AuthScheme{as::ApiKey{"Authorization", "Token "}},
                                AuthScheme{as::None{}},     AuthScheme{as::Bearer{}},
                                AuthScheme{as::Basic{"b"}}, AuthScheme{as::LoginCredentials{"l"}}};
  std::vector<ApiSession> sessions;
  for (const AuthScheme& scheme : schemes) {
    ApiSession s;
    // Read before this session is pushed, so the size is 0 on the first pass and each id is new.
    s.id = "s" + std::to_string(sessions.size());
    s.name = "S";
    // No `kind` is set in this loop, yet the expected text has `site_manager` and the sessions
    // must compare equal after reading. The default of the record and the written word therefore
    // have to agree.
    s.vendor = parse_device_vendor("unifi");
    s.auth = scheme;
    s.secret = SecretRef{sr::Env{"K"}};
    ASSERT_TRUE(add_api_session_entry(*doc, s));
    // The move has to come after the entry is written, because it leaves the strings of `s` in an
    // unspecified state. The stored copy is the expected value for the final comparison.
    sessions.push_back(std::move(s));
  }
  // Rendered once, so the text compared below is the very text that is read back.
  const std::string text = doc->render();
  // Fixes the layout as well as the values: one blank line between entries, none after the last,
  // and secrets as inline tables. The key `k"1` is escaped once for TOML and again for the C++
  // literal, hence the three backslashes.
  EXPECT_EQ(
      text,
      "# kept by hand\n\n"
      "[auth.keyring]\nusername = \"u\"\nsecret = { backend = \"keyring\", key = \"k\\\"1\" }\n\n"
      "[auth.agent]\nusername = \"u\"\nsecret = { backend = \"ssh_agent\" }\n\n"
      "[auth.agent-pinned]\nusername = \"u\"\nsecret = { backend = \"ssh_agent\", public_key_fingerprint = \"SHA256:p\" }\n\n"
      "[auth.op]\nusername = \"u\"\nsecret = { backend = \"op\", reference = \"op://v/i/f\" }\n\n"
      "[auth.env]\nusername = \"u\"\nsecret = { backend = \"env\", var = \"PW\" }\n\n"
      "[auth.key]\nusername = \"u\"\nsecret = { backend = \"ssh_key\", path = \"/k\" }\n\n"
      "[auth.key-pass]\nusername = \"u\"\nsecret = { backend = \"ssh_key\", path = \"/k\", passphrase = { backend = \"ssh_key\", path = \"/k2\", passphrase = { backend = \"ssh_agent\", public_key_fingerprint = \"SHA256:q\" } } }\n\n"
      "[auth.file]\nusername = \"u\"\nsecret = { backend = \"encrypted_file\", path = \"/f\" }\n\n"
      "[auth.prompt]\nusername = \"u\"\nsecret = { backend = \"prompt\" }\n\n"
      "[[api_session]]\nid = \"s0\"\nname = \"S\"\nvendor = \"unifi\"\nkind = \"site_manager\"\nauth = { scheme = \"api_key\", header = \"X-API-KEY\" }\nsecret = { backend = \"env\", var = \"K\" }\n\n"
      "[[api_session]]\nid = \"s1\"\nname = \"S\"\nvendor = \"unifi\"\nkind = \"site_manager\"\nauth = { scheme = \"api_key\", header = \"Authorization\", value_prefix = \"Token \" }\nsecret = { backend = \"env\", var = \"K\" }\n\n"
      "[[api_session]]\nid = \"s2\"\nname = \"S\"\nvendor = \"unifi\"\nkind = \"site_manager\"\nauth = { scheme = \"none\" }\nsecret = { backend = \"env\", var = \"K\" }\n\n"
      "[[api_session]]\nid = \"s3\"\nname = \"S\"\nvendor = \"unifi\"\nkind = \"site_manager\"\nauth = { scheme = \"bearer\" }\nsecret = { backend = \"env\", var = \"K\" }\n\n"
      "[[api_session]]\nid = \"s4\"\nname = \"S\"\nvendor = \"unifi\"\nkind = \"site_manager\"\nauth = { scheme = \"basic\", username = \"b\" }\nsecret = { backend = \"env\", var = \"K\" }\n\n"
      "[[api_session]]\nid = \"s5\"\nname = \"S\"\nvendor = \"unifi\"\nkind = \"site_manager\"\nauth = { scheme = \"login_credentials\", username = \"l\" }\nsecret = { backend = \"env\", var = \"K\" }\n");
  auto file = read_inventory_text(text);
  ASSERT_TRUE(file) << file.error().message;
  // With the count equal and the names distinct, the lookups below cover the whole map and leave
  // no room for an extra profile.
  ASSERT_EQ(file->auth.size(), std::size(profiles));
  for (const auto& [name, ref] : profiles) EXPECT_EQ(file->auth.at(name).secret, ref) << name;
  // Compares the sessions in order too, so they must be read in the sequence in which they were
  // added.
  EXPECT_EQ(file->api_session, sessions);
}

// A kind may be a plain string or an object with one key whose value is null. Any other payload is
// refused with `expected unit`, and an empty object fails because there is no key to choose the
// variant.
TEST(ApiEndpointKindJson, TextOrSingleKeyObject) {
  const JsonCase<ApiEndpointKind> cases[] = {
      {R"("generic")", ApiEndpointKind::generic, nullptr},
      {R"({"network_local":null})", ApiEndpointKind::network_local, nullptr},
      {R"("Generic")",
       {},
       "unknown variant, expected one of `site_manager`, `network_local`, `connector_proxy`, `generic`"},
      {R"({"generic":1})", {}, "invalid type: integer `1`, expected unit"},
      {"{}", {}, "invalid value: map, expected map with a single key"},
      {"3", {}, "invalid type: integer `3`, expected string or map"},
  };
  check_json_cases<ApiEndpointKind>(cases, decode_api_endpoint_kind_json);
}

}  // namespace
}  // namespace velmora::inventory

/*
 * Checks how api_session entries are read from inventory text, how a default auth scheme is
 * written and read again, and which faults bad entries give. Most tests build a small TOML text
 * around k_minimal, run it through testing::read_inventory and compare the whole record or the
 * reported fault. The fault table fixes message, source text and key path together, so a change in
 * wording or in position shows up here. The last test calls the endpoint kind decoder directly,
 * without an inventory around it.
 */
#include "velmora/inventory/api_session.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "inventory_test_support.hpp"
#include "toml_test_support.hpp"
#include "velmora/inventory/secret_ref_toml.hpp"

namespace velmora::inventory {
namespace {

using testing::Fault;
using testing::k_api_session_keys;

// Puts the lines under one array-of-tables header, so the file read from them holds a single
// session.
std::string session_text(std::string_view lines) { return "[[api_session]]\n" + std::string(lines); }

// Holds the four keys a session cannot do without and ends in a newline, so tests can append
// further keys directly.
constexpr std::string_view k_minimal = "id = \"u1\"\nname = \"UniFi\"\nvendor = \"unifi\"\nkind = \"generic\"\n";

// The same two sessions are read from tables and from positional arrays. An array may stop after
// its last required field, as the four-element one does, and a fourteenth element after the 13
// fields is dropped.
TEST(ApiSessionToml, ReadsWithDefaults) {
  ApiSession minimal;
  minimal.id = "u1";
  minimal.name = "UniFi";
  minimal.vendor = parse_device_vendor("unifi");
  minimal.kind = ApiEndpointKind::generic;

  // Starts as a copy, so id and name stay those of the minimal session and the full texts must
  // repeat them.
  ApiSession full = minimal;
  full.vendor = parse_device_vendor("cisco_nxos");
  full.kind = ApiEndpointKind::network_local;
  full.host = "10.0.0.2";
  full.console_id = "c";
  full.base_url = "https://x";
  full.group = "g";
  full.color = "#fff";
  full.tags = {"a"};
  full.auth = AuthScheme{auth_scheme::Bearer{}};
  full.secret = SecretRef{secret_ref::Keyring{"api"}};
  // Reading does not check the pin's form: a text that is not hexadecimal is kept as it stands.
  full.pinned_cert_sha256 = "not even hex";

  // A vendor read from a file must equal what parse_device_vendor makes of the same text.
  ApiSession custom_vendor = minimal;
  custom_vendor.vendor = parse_device_vendor("meraki");

  const struct {
    std::string text;
    ApiSession want;
  } cases[] = {
      {session_text(k_minimal), minimal},
      {session_text("id = \"u1\"\nname = \"UniFi\"\nvendor = \"cisco_nxos\"\nkind = { network_local = {} }\n"
                    "host = \"10.0.0.2\"\nconsole_id = \"c\"\nbase_url = \"https://x\"\ngroup = \"g\"\ncolor = \"#fff\"\n"
                    "tags = [\"a\"]\nauth = { scheme = \"bearer\" }\nsecret = { backend = \"keyring\", key = \"api\" }\n"
                    "pinned_cert_sha256 = \"not even hex\"\n"),
       full},
      {"api_session = [[\"u1\", \"UniFi\", \"cisco_nxos\", \"network_local\", \"10.0.0.2\", \"c\", \"https://x\", "
       "\"g\", \"#fff\", [\"a\"], [\"bearer\"], [\"keyring\", \"api\"], \"not even hex\", \"dropped\"]]\n",
       full},
      {"api_session = [[\"u1\", \"UniFi\", \"unifi\", \"generic\"]]\n", minimal},
      {session_text("id = \"u1\"\nname = \"UniFi\"\nvendor = \"meraki\"\nkind = \"generic\"\n"), custom_vendor},
      // A header table under the session: the secret's sub-table reads like an inline one.
      {session_text("id = \"u1\"\nname = \"UniFi\"\nvendor = \"cisco_nxos\"\nkind = { network_local = [] }\n"
                    "host = \"10.0.0.2\"\nconsole_id = \"c\"\nbase_url = \"https://x\"\ngroup = \"g\"\ncolor = \"#fff\"\n"
                    "tags = [\"a\"]\nauth = [\"bearer\"]\npinned_cert_sha256 = \"not even hex\"\n"
                    "[api_session.secret]\nbackend = \"keyring\"\nkey = \"api\"\n"),
       full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = testing::read_inventory(c.text);
    // Stops the test before the result is used, since a failed read holds no file; the remaining
    // cases are then not run.
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_EQ(file->api_session.size(), 1u);
    EXPECT_EQ(file->api_session[0], c.want);
  }
}

// The minimal text has no auth key, so the value read must be the default scheme. Its written form
// names the header but leaves the prefix out, and reading that form must give the same scheme
// again.
TEST(ApiSessionToml, DefaultSchemeIsWrittenWithoutPrefixAndReadsBack) {
  auto file = testing::read_inventory(session_text(k_minimal));
  ASSERT_TRUE(file);
  // Refers into file, which therefore has to stay alive until the last comparison.
  const AuthScheme& auth = file->api_session.at(0).auth;
  EXPECT_EQ(auth, default_auth_scheme());
  const toml::NewValue written = encode_auth_scheme_toml(auth);
  EXPECT_EQ(written.text(), R"({ scheme = "api_key", header = "X-API-KEY" })");
  // The encoder gives the value alone, so the key and the line end are added here to make it a
  // valid line of the session.
  auto again = testing::read_inventory(session_text(std::string(k_minimal) + "auth = " + written.text() + "\n"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->api_session.at(0).auth, auth);
}

// A row holds the input, then the expected message, the source text the error's range covers and
// the path of keys. A missing field is placed at the table header, an unknown one at its key, and
// both keep the path of the session itself; a bad value adds its field's name to the path.
TEST(ApiSessionToml, Faults) {
  const std::string m(k_minimal);
  const std::string kinds = "expected one of `site_manager`, `network_local`, `connector_proxy`, `generic`";
  // The other three required fields are valid here, so the fault can come from kind alone.
  const auto with_kind = [](std::string_view kind) {
    return session_text("id = \"u1\"\nname = \"n\"\nvendor = \"unifi\"\nkind = " + std::string(kind) + "\n");
  };
  // With zzz = 1 and no id, the unknown key wins over the missing one. A kind is a string or a
  // table with exactly one key whose value is an empty table or array; 1e400 is refused as an
  // overflow before its form is judged. In the array ["u1", "n"] vendor is the first required
  // field without an element, and its index 2 is the length reported. A datetime in place of a
  // session reads as a table with one marker key, which is then an unknown field.
  const testing::TextFault cases[] = {
      {session_text("vendor = \"unifi\"\nkind = \"generic\"\n"),
       {"missing field `id`", "[[api_session]]", {"api_session"}}},
      {session_text("id = \"u1\"\nname = \"n\"\n"), {"missing field `vendor`", "[[api_session]]", {"api_session"}}},
      {session_text(m + "colour = \"red\"\n"),
       {std::string("unknown field `colour`, ") + k_api_session_keys, "colour", {"api_session"}}},
      {session_text(m + "ID = \"x\"\n"),
       {std::string("unknown field `ID`, ") + k_api_session_keys, "ID", {"api_session"}}},
      {session_text("name = \"n\"\nzzz = 1\n"),
       {std::string("unknown field `zzz`, ") + k_api_session_keys, "zzz", {"api_session"}}},
      {with_kind("\"Generic\""), {"unknown variant, " + kinds, "\"Generic\"", {"api_session", "kind"}}},
      {with_kind("{}"), {"wanted exactly 1 element, found 0 elements", "{}", {"api_session", "kind"}}},
      {with_kind("{ generic = {}, site_manager = {} }"),
       {"wanted exactly 1 element, more than 1 element", "{ generic = {}, site_manager = {} }", {"api_session", "kind"}}},
      {with_kind("{ Generic = {} }"), {"unknown variant, " + kinds, "Generic", {"api_session", "kind"}}},
      {with_kind("{ generic = \"x\" }"), {"expected table, found string", "\"x\"", {"api_session", "kind"}}},
      {with_kind("{ generic = 1 }"), {"expected table, found integer", "1", {"api_session", "kind"}}},
      {with_kind("{ generic = 1.5 }"), {"expected table, found float", "1.5", {"api_session", "kind"}}},
      {with_kind("{ generic = false }"), {"expected table, found boolean", "false", {"api_session", "kind"}}},
      {with_kind("{ generic = 07:32:00 }"), {"expected table, found datetime", "07:32:00", {"api_session", "kind"}}},
      {with_kind("{ generic = [1] }"), {"expected empty array", "[1]", {"api_session", "kind"}}},
      {with_kind("{ generic = { a = 1 } }"), {"expected empty table", "{ a = 1 }", {"api_session", "kind"}}},
      {with_kind("3"), {"wanted string or table", "3", {"api_session", "kind"}}},
      {with_kind("[\"generic\"]"), {"wanted string or table", "[\"generic\"]", {"api_session", "kind"}}},
      {with_kind("1979-05-27"), {"wanted string or table", "1979-05-27", {"api_session", "kind"}}},
      {with_kind("1e400"), {"floating-point number overflowed", "1e400", {"api_session", "kind"}}},
      {session_text("id = \"u1\"\nname = \"n\"\nvendor = 7\nkind = \"generic\"\n"),
       {"invalid type: integer `7`, expected a string", "7", {"api_session", "vendor"}}},
      {session_text(m + "tags = 5\n"), {"invalid type: integer `5`, expected a sequence", "5", {"api_session", "tags"}}},
      {session_text(m + "tags = [\"a\", 2]\n"),
       {"invalid type: integer `2`, expected a string", "2", {"api_session", "tags"}}},
      {session_text(m + "auth = \"bearer\"\n"),
       {"invalid type: string, expected internally tagged enum AuthScheme", "\"bearer\"", {"api_session", "auth"}}},
      {session_text(m + "auth = { scheme = 1 }\n"),
       {"invalid type: integer `1`, expected variant identifier", "1", {"api_session", "auth"}}},
      {session_text(m + "auth = { scheme = \"basic\" }\n"),
       {"missing field `username`", "{ scheme = \"basic\" }", {"api_session", "auth"}}},
      {session_text(m + "secret = \"pw\"\n"),
       {"invalid type: string, expected internally tagged enum SecretRef", "\"pw\"", {"api_session", "secret"}}},
      {"api_session = [[\"u1\", \"n\"]]\n",
       {"invalid length 2, expected struct ApiSession with 13 elements", "[\"u1\", \"n\"]", {"api_session"}}},
      {"api_session = [[]]\n", {"invalid length 0, expected struct ApiSession with 13 elements", "[]", {"api_session"}}},
      {"api_session = [true]\n", {"invalid type: boolean `true`, expected struct ApiSession", "true", {"api_session"}}},
      {"api_session = [\"u1\"]\n", {"invalid type: string, expected struct ApiSession", "\"u1\"", {"api_session"}}},
      {"api_session = [1979-05-27T07:32:00Z]\n",
       {std::string("unknown field `$__toml_private_datetime`, ") + k_api_session_keys,
        "1979-05-27T07:32:00Z",
        {"api_session"}}},
  };
  testing::check_text_faults(cases, testing::read_inventory);
}

// A kind can be a bare string or a table with one key, where an empty table and an empty array are
// equally good as the value.
TEST(ApiSessionToml, EndpointKindForms) {
  const struct {
    const char* value;
    ApiEndpointKind kind;
  } cases[] = {
      {"\"site_manager\"", ApiEndpointKind::site_manager},
      {"\"network_local\"", ApiEndpointKind::network_local},
      {"\"connector_proxy\"", ApiEndpointKind::connector_proxy},
      {"\"generic\"", ApiEndpointKind::generic},
      {"{ generic = {} }", ApiEndpointKind::generic},
      {"{ connector_proxy = [] }", ApiEndpointKind::connector_proxy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    testing::OneValue v(c.value);
    // The decoder gets the bare value, so this covers the accepted forms apart from the session
    // reader.
    auto r = decode_api_endpoint_kind_toml(v.value());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.kind);
    // The text table is indexed by the enumerator's number, so its order must follow the enum;
    // reordering one of them alone fails here.
    EXPECT_EQ(api_endpoint_kind_text(c.kind), k_api_endpoint_kind_texts[static_cast<std::size_t>(c.kind)]);
  }
}

}  // namespace
}  // namespace velmora::inventory

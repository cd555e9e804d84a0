/*
 * Runs inventory edits against a TOML file in a temporary directory and checks both the outcome
 * and the exact bytes left behind. A fixture test first calls `load`, which puts the same text
 * into the file, the parsed document and the `original` copy. An operation then takes the document
 * and the target path as separate arguments, and the `expect_` helpers compare its result, the
 * rendered document and the file with one another. NetBox payloads start as JSON and pass through
 * the payload reader before they are applied. The last two tests check that reader and a name
 * filter on their own, without a file.
 */
#include "velmora/commands/inventory/inventory_operations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using inventory::ApiEndpointKind;
using inventory::ApiSession;
using inventory::InventoryDocument;
using Json = nlohmann::json;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// The relations matter to the cases below: `b` jumps through `a`, nothing jumps through `c`, and
// only `s1` has a pin. The comments and the three spaces before `# trusted` are there so that byte
// comparisons show whether an edit disturbed the text around it.
constexpr std::string_view k_operations_file =
    "# lab inventory\n"
    "[auth.lab]\n"
    "username = \"ops\"\n"
    "secret = { backend = \"keyring\", key = \"lab\" }\n"
    "\n"
    "[[device]]\n"
    "id = \"a\"\n"
    "host = \"10.0.0.1\"\n"
    "vendor = \"junos\"\n"
    "auth = \"lab\"\n"
    "\n"
    "[[device]]\n"
    "id = \"b\"   # behind a\n"
    "host = \"10.0.0.2\"\n"
    "vendor = \"junos\"\n"
    "auth = \"lab\"\n"
    "jump_via = \"a\"\n"
    "\n"
    "[[device]]\n"
    "id = \"c\"\n"
    "host = \"10.0.0.3\"\n"
    "vendor = \"nxos\"\n"
    "auth = \"lab\"\n"
    "\n"
    "# controllers\n"
    "[[api_session]]\n"
    "id = \"s1\"\n"
    "name = \"Site one\"\n"
    "vendor = \"unifi\"\n"
    "kind = \"site_manager\"\n"
    "secret = { backend = \"env\", var = \"S1\" }\n"
    "pinned_cert_sha256 = \"aa\"   # trusted on first use\n"
    "\n"
    "[[api_session]]\n"
    "id = \"s2\"\n"
    "name = \"Site two\"\n"
    "vendor = \"unifi\"\n"
    "kind = \"site_manager\"\n"
    "secret = { backend = \"env\", var = \"S2\" }\n";

// Changes the first match only, so `from` must be long enough to hit the intended place.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value. The guard below then hands back the text unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class InventoryOperationsTest : public ::testing::Test {
 protected:
  // Can be called repeatedly in one test: it overwrites the file, the document and the reference
  // text, so no case sees the edits of the one before.
  void load(std::string_view text = k_operations_file) {
    write_file(file, text);
    InventoryState state = reload_inventory(file);
    // The streamed message is evaluated only when the assertion fails, which is when the variant
    // holds the string and not the document.
    ASSERT_TRUE(std::holds_alternative<InventoryDocument>(state)) << std::get<std::string>(state);
    doc = std::get<InventoryDocument>(std::move(state));
    original = std::string(text);
  }
  // A failed operation leaves the document and the file as they were.
  void expect_refused(const inventory::InventoryResult<void>& r, std::string_view text) {
    // Leaves the helper early on an unexpected success, since `error()` below is meaningful only
    // for a failed result.
    ASSERT_FALSE(r);
    EXPECT_EQ(inventory::format_inventory_error(r.error()), text);
    // Compares with the text as loaded, so this also requires that an unedited document renders to
    // its source byte for byte.
    EXPECT_EQ(doc.render(), original);
    EXPECT_EQ(read_file(file), original);
  }
  // A successful one saved exactly the document.
  void expect_saved(const inventory::InventoryResult<void>& r) {
    ASSERT_TRUE(r) << inventory::format_inventory_error(r.error());
    EXPECT_EQ(read_file(file), doc.render());
  }
  // Lists devices in document order, with the jump host after a `>`: the loaded inventory gives
  // `a`, `b>a`, `c`. One comparison thus covers presence, order and jump links.
  std::vector<std::string> device_ids() {
    auto f = read_inventory_file(doc);
    EXPECT_TRUE(f) << f.error().message;
    std::vector<std::string> ids;
    if (f) {
      for (const auto& d : f->device) ids.push_back(d.id + (d.jump_via ? ">" + *d.jump_via : ""));
    }
    return ids;
  }

  // Must be declared before `file`, whose initializer uses it; members are initialized in
  // declaration order.
  TempDir dir;
  fs::path file = dir / "velmora.toml";
  InventoryDocument doc;
  // Set by `load` alone and not updated by a successful edit, so `expect_refused` has to run
  // before the first saved change or after a new `load`.
  std::string original;
};

// The name and the secret variable differ from those of both stored sessions, so updating with
// this record is a real change even when the id stays the same.
ApiSession session(std::string id, std::optional<std::string> pin = std::nullopt) {
  ApiSession s;
  s.id = std::move(id);
  s.name = "Renamed";
  s.vendor = inventory::parse_device_vendor("unifi");
  s.kind = ApiEndpointKind::site_manager;
  s.secret = inventory::SecretRef{inventory::secret_ref::Env{"S9"}};
  s.pinned_cert_sha256 = std::move(pin);
  return s;
}

std::optional<std::string> pin_of(const InventoryDocument& doc, std::string_view id) {
  auto f = read_inventory_file(doc);
  if (!f) return std::nullopt;
  for (const auto& s : f->api_session) {
    if (s.id == id) return s.pinned_cert_sha256;
  }
  // Tells a missing session from one without a pin: both return nullopt, but only the missing one
  // fails the test.
  ADD_FAILURE() << "no session " << id;
  return std::nullopt;
}

TEST_F(InventoryOperationsTest, PinReplacesOnlyItsValue) {
  load();
  expect_refused(save_pinned_cert(doc, file, "zz", "bb"), "api session 'zz' not found");
  expect_saved(save_pinned_cert(doc, file, "s1", "0f1e"));
  // The searched text includes the spacing and the `#`, so the expected file differs from the
  // loaded one only between the quotes, with the trailing comment still in place.
  EXPECT_EQ(read_file(file), replaced(std::string(k_operations_file), "= \"aa\"   #", "= \"0f1e\"   #"));
  // `s2` has no pin line yet, so this covers adding the key, where `s1` covered replacing its
  // value.
  expect_saved(save_pinned_cert(doc, file, "s2", "bb"));
  EXPECT_EQ(pin_of(doc, "s2"), "bb");
  // Python's own TOML parser reads the result, so the check doesn't rest on the same code that
  // wrote the file.
  const auto seen = velmora::testing::run_program(
      {"python3", "-c", "import sys, tomllib; tomllib.load(open(sys.argv[1], 'rb'))", file.string()});
  EXPECT_EQ(seen.exit_code, 0) << seen.err;
}

TEST_F(InventoryOperationsTest, SessionUpdatesKeepTheStoredPin) {
  load();
  // The target `s1` exists, but its new id belongs to another session, so the rename is refused.
  expect_refused(save_api_session_update(doc, file, "s1", session("s2")), "api session id 's2' is already in use");
  expect_refused(save_api_session_update(doc, file, "zz", session("zz")), "api session 'zz' not found");

  // A rename keeps the pin; a pin in the record is not taken.
  expect_saved(save_api_session_update(doc, file, "s1", session("s1b", "ff")));
  EXPECT_EQ(pin_of(doc, "s1b"), "aa");
  // The other half of the pin rule: `s2` has no stored pin, and the `ff` in the record must not
  // give it one.
  expect_saved(save_api_session_update(doc, file, "s2", session("s2", "ff")));
  EXPECT_EQ(pin_of(doc, "s2"), std::nullopt);
  // The device tables in front stay byte for byte.
  const std::string before_sessions(k_operations_file.substr(0, k_operations_file.find("# controllers")));
  EXPECT_TRUE(read_file(file).starts_with(before_sessions)) << read_file(file);
}

TEST_F(InventoryOperationsTest, AddAndRemoveSessions) {
  load();
  ApiSession generic = session("g");
  generic.kind = ApiEndpointKind::generic;
  expect_refused(save_new_api_session(doc, file, generic),
                 "invalid api session definition: api session 'g' is generic but has no base_url");
  expect_refused(save_new_api_session(doc, file, session("s1")), "api session id 's1' is already in use");
  expect_refused(remove_api_session_entry(doc, file, "zz"), "api session 'zz' not found");

  // The same record that was refused above is accepted once it has a base URL, which shows that
  // nothing else in it was at fault.
  generic.base_url = "https://ctl.example";
  expect_saved(save_new_api_session(doc, file, generic));
  // The whole loaded text must remain as a prefix, so the new session may only be appended after
  // it.
  EXPECT_TRUE(read_file(file).starts_with(k_operations_file));
  expect_saved(remove_api_session_entry(doc, file, "g"));
  expect_saved(remove_api_session_entry(doc, file, "s2"));
  auto f = read_inventory_file(doc);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->api_session.size(), 1u);
  EXPECT_EQ(f->api_session[0].id, "s1");
}

TEST_F(InventoryOperationsTest, FailedWriteRestoresTheDocument) {
  load();
  // A path below a regular file cannot be written, whoever runs the test.
  const fs::path blocked = file / "velmora.toml";
  // The document was loaded from `file` but is saved to `blocked`. The pin edit itself is valid,
  // so the write is what fails, and the in-memory change has to be undone.
  const auto r = save_pinned_cert(doc, blocked, "s1", "bb");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, inventory::InventoryErrorKind::io);
  EXPECT_EQ(doc.render(), original);
  // No device jumps through `c`, so its removal passes the reference checks and this too fails at
  // the write.
  const NetBoxApplyPayload payload{.adds = {}, .updates = {}, .deletes = {"c"}};
  ASSERT_FALSE(apply_netbox_changes(doc, blocked, payload));
  EXPECT_EQ(doc.render(), original);
  EXPECT_EQ(read_file(file), original);
}

// Keys in `extra` are added to the defaults or override them, so a case spells out only what it is
// about, such as a `port` of 0.
Json device(std::string id, Json extra = Json::object()) {
  Json d = {{"id", id}, {"host", "192.0.2.9"}, {"vendor", "junos"}, {"auth", "lab"}};
  d.update(extra);
  return d;
}

NetBoxApplyPayload payload_of(const Json& v) {
  auto p = NetBoxApplyPayload::read_json(v);
  EXPECT_TRUE(p) << p.error().message;
  // After a failed read the empty payload merely lets the caller go on; the failure is already
  // recorded.
  return p ? *p : NetBoxApplyPayload{};
}

TEST_F(InventoryOperationsTest, NetBoxApplyIsAllOrNothing) {
  struct Case {
    std::string name;
    Json payload;
    std::string error;                     // empty: succeeds
    std::vector<std::string> devices = {};  // after success, "id>jump"
  };
  // The expected results pin down the order of work: additions, then changes, then removals.
  // Adding and deleting `c` together fails because the old `c` is still there, while moving `b` to
  // `c` frees `a` for deletion. References are judged against the whole batch: `n1` may name `n2`
  // before `n2` is added, and `a` may go together with its user `b`. Deleting `c` and then `a`
  // fails on `a`, and `c` must be back afterwards.
  const std::vector<Case> cases = {
      {"addition of an existing id drops the earlier ones",
       {{"adds", {device("n1"), device("c")}}},
       "device id 'c' is already in use"},
      {"additions run before removals", {{"adds", {device("c")}}, {"deletes", {"c"}}}, "device id 'c' is already in use"},
      {"unknown profile", {{"adds", {device("n1", {{"auth", "x"}})}}}, "device 'n1' references unknown auth profile 'x'"},
      {"self jump", {{"adds", {device("n1", {{"jump_via", "n1"}})}}}, "jump-host cycle: n1 -> n1"},
      {"jump host added later in the list",
       {{"adds", {device("n1", {{"jump_via", "n2"}}), device("n2")}}},
       "",
       {"a", "b>a", "c", "n1>n2", "n2"}},
      {"removing a jump host still in use",
       {{"deletes", {"c", "a"}}},
       "device 'a' is still used as a jump host by device(s): b"},
      {"removing a jump host with its user", {{"deletes", {"a", "b"}}}, "", {"c"}},
      {"a change points the user elsewhere",
       {{"updates", {{{"id", "b"}, {"input", device("b", {{"jump_via", "c"}})}}}}, {"deletes", {"a"}}},
       "",
       {"b>c", "c"}},
      {"an id removed twice", {{"deletes", {"c", "c"}}}, "device 'c' not found"},
      {"a change of an unknown device",
       {{"updates", {{{"id", "zz"}, {"input", device("zz")}}}}},
       "device 'zz' not found"},
      {"a change onto another id",
       {{"updates", {{{"id", "c"}, {"input", device("a")}}}}},
       "device id 'a' is already in use"},
      {"a rename strands a jump user",
       {{"updates", {{{"id", "a"}, {"input", device("a2")}}}}},
       "device 'b' references unknown jump host 'a'"},
      {"a rename with its user following",
       {{"updates",
         {{{"id", "a"}, {"input", device("a2")}}, {{"id", "b"}, {"input", device("b", {{"jump_via", "a2"}})}}}}},
       "",
       {"a2", "b>a2", "c"}},
      {"port 0 is caught by the final check",
       {{"adds", {device("n1", {{"port", 0}})}}},
       "invalid device definition: device 'n1' has port 0 (must be 1-65535)"},
      {"nothing to do", Json::object(), "", {"a", "b>a", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reloads for each case, since successful ones rewrite the file and refusals are compared with
    // the freshly loaded text.
    load();
    const auto r = apply_netbox_changes(doc, file, payload_of(c.payload));
    if (c.error.empty()) {
      expect_saved(r);
      EXPECT_EQ(device_ids(), c.devices);
    } else {
      expect_refused(r, c.error);
    }
  }
}

TEST_F(InventoryOperationsTest, InlineDevicesRefuseNetBoxEditsButNotAnEmptyPayload) {
  const std::string inline_text =
      "device = [{ id = \"a\", host = \"h\", vendor = \"x\", auth = \"lab\" }]\n"
      "[auth.lab]\nusername = \"u\"\nsecret = { backend = \"prompt\" }\n";
  const std::string inline_error =
      "top-level 'device' uses an inline TOML form the in-app editor cannot modify. Rewrite it using the standard "
      "[[device]] / [auth.<name>] table syntax to enable in-app edits.";
  // One payload for each kind of edit, so additions, changes and removals are each shown to be
  // refused by themselves.
  for (const Json& p : {Json{{"adds", {device("n")}}}, Json{{"updates", {{{"id", "a"}, {"input", device("a")}}}}},
                        Json{{"deletes", {"a"}}}}) {
    SCOPED_TRACE(p.dump());
    load(inline_text);
    expect_refused(apply_netbox_changes(doc, file, payload_of(p)), inline_error);
  }
  load(inline_text);
  // With nothing to edit, the inline form is no obstacle: the call succeeds and the file keeps its
  // exact text.
  expect_saved(apply_netbox_changes(doc, file, NetBoxApplyPayload{}));
  EXPECT_EQ(read_file(file), inline_text);
}

TEST(NetBoxPayloadReader, ShapesAndTexts) {
  struct Case {
    Json value;
    std::string error;  // empty: reads
  };
  // An update may be an object or a two-element array of id and input, hence the length errors for
  // arrays of one and three. An empty array in place of the whole payload reads as a payload with
  // empty lists.
  const std::vector<Case> cases = {
      {Json::object(), ""},
      {Json::array(), ""},
      {{{"adds", nullptr}}, "invalid type: null, expected a sequence"},
      {{{"deletes", {1}}}, "invalid type: integer `1`, expected a string"},
      {{{"updates", {{"x"}}}}, "invalid length 1, expected struct NetBoxUpdateDecision with 2 elements"},
      {{{"updates", {{"x", device("x"), 3}}}}, "invalid length 3, expected fewer elements in array"},
      {{{"updates", {{{"id", "x"}, {"input", {{"id", "x"}}}}}}}, "missing field `host`"},
      {"payload", "invalid type: string, expected struct NetBoxApplyPayload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto r = NetBoxApplyPayload::read_json(c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_TRUE(r->adds.empty() && r->updates.empty() && r->deletes.empty());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // An unknown key is ignored, and every list keeps its order.
  auto r = NetBoxApplyPayload::read_json({{"extra", 1},
                                          {"deletes", {"z", "a"}},
                                          {"updates", Json::array({Json::array({"b", device("b2")})})},
                                          {"adds", {device("n2"), device("n1")}}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->deletes, (std::vector<std::string>{"z", "a"}));
  ASSERT_EQ(r->updates.size(), 1u);
  // The outer id names the device to change and `input.id` the id it gets, so this entry renames
  // `b` to `b2`.
  EXPECT_EQ(r->updates[0].id, "b");
  EXPECT_EQ(r->updates[0].input.id, "b2");
  ASSERT_EQ(r->adds.size(), 2u);
  EXPECT_EQ(r->adds[1].id, "n1");
}

TEST(JumpHostUsers, UnknownNamesKeepTheirOrder) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> deleted;
    std::vector<std::string> kept;
  };
  // Names found in the second list are dropped from the first. Duplicates that aren't dropped
  // stay, so `a`, `a` with nothing deleted comes back as both, and deleting a name that isn't
  // present has no effect.
  const std::vector<Case> cases = {
      {{"jump-b", "jump-a", "jump-c"}, {"jump-a"}, {"jump-b", "jump-c"}},
      {{"r1", "r2"}, {"r1", "r2"}, {}},
      {{"R1", "r1"}, {"r1"}, {"R1"}},  // exact comparison
      {{}, {"x"}, {}},
      {{"a", "a"}, {}, {"a", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(retain_unknown_names(c.ids, c.deleted), c.kept);
}

}  // namespace
}  // namespace velmora::commands

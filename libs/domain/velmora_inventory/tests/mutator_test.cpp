#include "velmora/inventory/mutator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_test_support.hpp"
#include "inventory_test_support.hpp"
#include "velmora/inventory/toml_entries.hpp"

namespace velmora::inventory {
namespace {

using testing::make_device;
using testing::TempDir;

constexpr std::string_view k_file =
    "# Lab inventory, kept by hand.\n"
    "groups = [ \"lab\",  'spare' ]   # declared\n"
    "\n"
    "[auth.lab]\n"
    "username = \"ops\"\n"
    "secret = { backend = \"keyring\", key = \"lab\" }\n"
    "\n"
    "# core routers\n"
    "[[device]]\n"
    "id = \"r1\"   # the first\n"
    "host = '10.0.0.1'\n"
    "vendor = \"junos\"\n"
    "auth = \"lab\"\n"
    "\n"
    "[[device]]\n"
    "id = \"r2\"\n"
    "host = \"10.0.0.2\"\n"
    "# note inside r2\n"
    "vendor = \"junos\"\n"
    "auth = \"lab\"\n"
    "group = \"lab/core\"\n"
    "\n"
    "[[device]]\n"
    "id = \"r3\"\n"
    "host =    \"10.0.0.3\"\n"
    "vendor = \"nxos\"\n"
    "auth = \"lab\"\n"
    "jump_via = \"r2\"\n"
    "\n"
    "[auth.spare]\n"
    "username = \"spare\"\n"
    "secret = { backend = \"prompt\" }\n"
    "# end of file\n";

InventoryDocument load(std::string_view text = k_file) {
  auto doc = toml::Document::parse(text);
  EXPECT_TRUE(doc) << doc.error().message;
  return doc ? std::move(*doc) : InventoryDocument();
}

// Where `header` starts in the text, up to the next table header (or the end).
std::pair<std::size_t, std::size_t> block_of(std::string_view text, std::string_view header) {
  const std::size_t start = text.find(header);
  EXPECT_NE(start, std::string_view::npos) << header;
  std::size_t end = text.find("\n[", start + 1);
  return {start, end == std::string_view::npos ? text.size() : end + 1};
}

// The edit left every byte outside [start, end) of the original as it was,
// and tomllib reads the result.
void expect_confined(std::string_view before, const InventoryDocument& doc,
                     std::pair<std::size_t, std::size_t> allowed) {
  const std::string& after = doc.render();
  EXPECT_TRUE(after.starts_with(before.substr(0, allowed.first))) << after;
  EXPECT_TRUE(after.ends_with(before.substr(allowed.second))) << after;
  TempDir dir;
  testing::write_file(dir / "velmora.toml", doc.render());
  EXPECT_TRUE(testing::tomllib_reads(dir / "velmora.toml").has_value());
}

InventoryFile records(const InventoryDocument& doc) {
  auto r = validate_inventory_document(doc.render(), "t");
  EXPECT_TRUE(r) << format_inventory_error(r.error());
  return r ? *r : InventoryFile{};
}

TEST(DeviceEdits, AddUpdateDeleteTouchOnlyTheirTable) {
  {
    InventoryDocument doc = load();
    ASSERT_TRUE(add_device_entry(doc, make_device("r4", [](Device& d) {
                                   d.port = 2222;
                                   d.tags = {"a", "b\"c"};
                                 })));
    // New [[device]] blocks follow the existing ones, the rest stays.
    const std::size_t after_r3 = block_of(k_file, "[[device]]\nid = \"r3\"").second;
    expect_confined(k_file, doc, {after_r3, after_r3});
    EXPECT_NE(doc.render().find("id = \"r4\"\nhost = \"192.0.2.1\"\nport = 2222\nvendor = \"arista_eos\"\n"
                                "tags = [\"a\", \"b\\\"c\"]\nauth = \"lab\"\n"),
              std::string::npos)
        << doc.render();
    const InventoryFile f = records(doc);
    ASSERT_EQ(f.device.size(), 4u);
    EXPECT_EQ(f.device[3], make_device("r4", [](Device& d) {
                d.port = 2222;
                d.tags = {"a", "b\"c"};
              }));
  }
  {
    InventoryDocument doc = load();
    ASSERT_TRUE(add_device_entry(doc, make_device("r4")));
    EXPECT_EQ(doc.render().find("\nport ="), std::string::npos);
  }
  {
    InventoryDocument doc = load();
    const Device r2 = make_device("r2", [](Device& d) {
      d.forward_agent = true;
      d.font_size = 13;
    });
    ASSERT_TRUE(update_device_entry(doc, "r2", r2));
    expect_confined(k_file, doc, block_of(k_file, "[[device]]\nid = \"r2\""));
    EXPECT_EQ(doc.render().find("# note inside r2"), std::string::npos);
    EXPECT_EQ(records(doc).device[1], r2);
  }
  {
    InventoryDocument doc = load();
    ASSERT_TRUE(delete_device_entry(doc, "r1"));
    // The comment above the header goes with the table.
    expect_confined(k_file, doc, {k_file.find("# core routers"), block_of(k_file, "[[device]]\nid = \"r1\"").second});
    EXPECT_EQ(records(doc).device.size(), 2u);
  }
}

struct EditRefusal {
  std::string name;
  std::function<InventoryResult<void>(InventoryDocument&)> edit;
  InventoryError error;
  std::string_view text = k_file;
};

void check_refusals(const std::vector<EditRefusal>& cases) {
  for (const EditRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    InventoryDocument doc = load(c.text);
    auto r = c.edit(doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error) << format_inventory_error(r.error());
  }
}

TEST(DeviceEdits, Refusals) {
  const std::string inline_devices =
      "device = [{ id = \"r1\", host = \"h\", vendor = \"x\", auth = \"lab\" }]\n[auth.lab]\nusername = \"u\"\n"
      "secret = { backend = \"prompt\" }\n";
  const std::string inline_auth = "auth = { lab = { username = \"u\", secret = { backend = \"prompt\" } } }\n";
  check_refusals({
      {"inline device array", [](auto& d) { return add_device_entry(d, make_device("r9")); },
       inline_form_error("device"), inline_devices},
      {"inline auth", [](auto& d) { return add_device_entry(d, make_device("r9")); }, inline_form_error("auth"),
       inline_auth},
      {"id in use", [](auto& d) { return add_device_entry(d, make_device("r2")); }, device_id_in_use_error("r2")},
      {"unknown profile",
       [](auto& d) { return add_device_entry(d, make_device("r9", [](Device& x) { x.auth = "LAB"; })); },
       unknown_auth_profile_error("r9", "LAB")},
      {"no auth table", [](auto& d) { return add_device_entry(d, make_device("r9")); },
       unknown_auth_profile_error("r9", "lab"), "# empty\n"},
      {"self jump", [](auto& d) { return add_device_entry(d, make_device("r9", [](Device& x) { x.jump_via = "r9"; })); },
       jump_host_cycle_error({"r9", "r9"})},
      {"unknown jump host",
       [](auto& d) { return add_device_entry(d, make_device("r9", [](Device& x) { x.jump_via = "zz"; })); },
       unknown_jump_host_error("r9", "zz")},
      {"rename a jump host", [](auto& d) { return update_device_entry(d, "r2", make_device("r2b")); },
       still_jump_host_error("r2", {"r3"})},
      {"rename onto another id", [](auto& d) { return update_device_entry(d, "r1", make_device("r3")); },
       device_id_in_use_error("r3")},
      {"update unknown", [](auto& d) { return update_device_entry(d, "r9", make_device("r9")); },
       device_not_found_error("r9")},
      {"delete a jump host", [](auto& d) { return delete_device_entry(d, "r2"); }, still_jump_host_error("r2", {"r3"})},
      {"delete unknown", [](auto& d) { return delete_device_entry(d, "r9"); }, device_not_found_error("r9")},
      {"cycle through validation",
       [](auto& d) { return update_device_entry(d, "r2", make_device("r2", [](Device& x) { x.jump_via = "r3"; })); },
       jump_host_cycle_error({"r2", "r3", "r2"})},
  });
  // Updating a jump host without changing its id is fine.
  InventoryDocument doc = load();
  EXPECT_TRUE(update_device_entry(doc, "r2", make_device("r2")));
}

TEST(DeviceEdits, NamesAndTextsCannotEscapeTheirValue) {
  InventoryDocument doc = load();
  const std::string name = "x.y\"]\n[[device]]\nid = 'evil'";
  ASSERT_TRUE(add_auth_profile_entry(doc, name, AuthProfile{"u\n[auth.z]", SecretRef{secret_ref::Prompt{}}}));
  ASSERT_TRUE(add_device_entry(doc, make_device("r9", [&](Device& d) {
                                 d.auth = name;
                                 d.group = "g\"\n[x]";
                               })));
  const InventoryFile f = records(doc);
  ASSERT_EQ(f.auth.size(), 3u);
  EXPECT_EQ(f.auth.at(name).username, "u\n[auth.z]");
  ASSERT_EQ(f.device.size(), 4u);
  EXPECT_EQ(f.device[3].group, "g\"\n[x]");
  TempDir dir;
  testing::write_file(dir / "v.toml", doc.render());
  auto seen = testing::tomllib_reads(dir / "v.toml");
  ASSERT_TRUE(seen);
  EXPECT_EQ((*seen)["auth"][name]["username"], "u\n[auth.z]");
  EXPECT_EQ((*seen)["device"].size(), 4u);
}

TEST(DeviceEdits, AnEditPastTheSizeLimitIsRefused) {
  const std::string big = std::string(k_file) + "#" + std::string(k_inventory_size_limit - k_file.size() - 30, 'x') +
                          "\n";
  InventoryDocument doc = load(big);
  ASSERT_TRUE(parse_inventory_text(doc));
  auto r = add_device_entry(doc, make_device("r9"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, InventoryErrorKind::file_too_large);
}

std::vector<std::string> device_groups(const InventoryDocument& doc) {
  std::vector<std::string> out;
  for (const Device& d : records(doc).device) out.push_back(d.group.value_or("-"));
  return out;
}

TEST(GroupEdits, SetAddRenameDelete) {
  struct Case {
    std::string name;
    std::function<InventoryResult<void>(InventoryDocument&)> edit;
    std::vector<std::string> groups_of_devices;  // r1, r2, r3
    std::vector<std::string> declared;
  };
  const std::vector<Case> cases = {
      {"set with slashes and blanks",
       [](auto& d) { return set_device_group_entry(d, "r1", " /lab/ "); },
       {"lab", "lab/core", "-"},
       {"lab", "spare"}},
      {"set empty removes",
       [](auto& d) { return set_device_group_entry(d, "r2", std::string("/")); },
       {"-", "-", "-"},
       {"lab", "spare"}},
      {"set none removes",
       [](auto& d) { return set_device_group_entry(d, "r2", std::nullopt); },
       {"-", "-", "-"},
       {"lab", "spare"}},
      {"add group in use changes nothing",
       [](auto& d) { return add_group_path(d, "lab/core"); },
       {"-", "lab/core", "-"},
       {"lab", "spare"}},
      {"add new group",
       [](auto& d) { return add_group_path(d, "site/b"); },
       {"-", "lab/core", "-"},
       {"lab", "spare", "site/b"}},
      {"rename to top level", [](auto& d) { return rename_group_path(d, "/lab/", ""); }, {"-", "core", "-"}, {"spare"}},
      {"rename onto an existing name keeps one",
       [](auto& d) { return rename_group_path(d, "lab", "spare"); },
       {"-", "spare/core", "-"},
       {"spare"}},
      {"delete moves to the parent",
       [](auto& d) { return delete_group_path(d, "lab/core"); },
       {"-", "lab", "-"},
       {"lab", "spare"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InventoryDocument doc = load();
    auto r = c.edit(doc);
    ASSERT_TRUE(r) << format_inventory_error(r.error());
    EXPECT_EQ(device_groups(doc), c.groups_of_devices);
    EXPECT_EQ(records(doc).groups, c.declared);
  }
  // Group changes keep the rest of the file: only r2's group line and the
  // groups line differ.
  InventoryDocument doc = load();
  ASSERT_TRUE(delete_group_path(doc, "lab/core"));
  expect_confined(k_file, doc, {k_file.find("groups"), k_file.find("\n\n[[device]]\nid = \"r3\"")});

  InventoryDocument nested = load(
      "[[device]]\nid = \"a\"\nhost = \"h\"\nvendor = \"x\"\nauth = \"l\"\ngroup = \"a/b/c\"\n"
      "[[device]]\nid = \"b\"\nhost = \"h\"\nvendor = \"x\"\nauth = \"l\"\ngroup = \"a/b\"\n"
      "[auth.l]\nusername = \"u\"\nsecret = { backend = \"prompt\" }\n");
  ASSERT_TRUE(delete_group_path(nested, "a/b"));
  EXPECT_EQ(device_groups(nested), (std::vector<std::string>{"a/c", "a"}));

  InventoryDocument empty = load("# nothing yet\n");
  ASSERT_TRUE(add_group_path(empty, "lab"));
  EXPECT_TRUE(empty.render().starts_with("# nothing yet\n")) << empty.render();
  EXPECT_EQ(records(empty).groups, std::vector<std::string>{"lab"});

  check_refusals({
      {"double slash", [](auto& d) { return set_device_group_entry(d, "r1", std::string("a//b")); },
       invalid_group_path_error("a//b")},
      {"unknown device", [](auto& d) { return set_device_group_entry(d, "r9", std::string("a")); },
       device_not_found_error("r9")},
      {"blank segment", [](auto& d) { return add_group_path(d, "a/ /b"); }, invalid_group_path_error("a/ /b")},
      {"rename from nothing", [](auto& d) { return rename_group_path(d, "//", "x"); }, invalid_group_path_error("//")},
      {"inline groups", [](auto& d) { return add_group_path(d, "x"); }, inline_form_error("groups"), "[groups]\na = 1\n"},
  });
}

AuthProfile keyring_profile(std::string user) {
  return AuthProfile{std::move(user), SecretRef{secret_ref::Keyring{"k"}}};
}

TEST(AuthProfileEdits, AddUpdateDelete) {
  InventoryDocument fresh = load("# devices later\n");
  SecretRef passphrase{secret_ref::Keyring{"pp"}};
  const AuthProfile key_profile{
      "ops", SecretRef{secret_ref::SshKey{"/home/u/.ssh/id", std::make_shared<SecretRef>(passphrase)}}};
  ASSERT_TRUE(add_auth_profile_entry(fresh, "lab", key_profile));
  ASSERT_TRUE(add_auth_profile_entry(fresh, "agent", AuthProfile{"u", SecretRef{secret_ref::SshAgent{}}}));
  EXPECT_EQ(fresh.render(),
            "# devices later\n\n[auth.lab]\nusername = \"ops\"\nsecret = { backend = \"ssh_key\", path = "
            "\"/home/u/.ssh/id\", passphrase = { backend = \"keyring\", key = \"pp\" } }\n\n[auth.agent]\n"
            "username = \"u\"\nsecret = { backend = \"ssh_agent\" }\n");
  EXPECT_EQ(records(fresh).auth.at("lab"), key_profile);

  InventoryDocument doc = load();
  ASSERT_TRUE(update_auth_profile_entry(doc, "spare", keyring_profile("new")));
  expect_confined(k_file, doc, block_of(k_file, "[auth.spare]"));
  EXPECT_EQ(records(doc).auth.at("spare"), keyring_profile("new"));

  doc = load();
  ASSERT_TRUE(delete_auth_profile_entry(doc, "spare"));
  // The blank line before the header goes with the block.
  expect_confined(k_file, doc, {k_file.find("\n[auth.spare]"), k_file.size()});

  check_refusals({
      {"exists", [](auto& d) { return add_auth_profile_entry(d, "lab", keyring_profile("u")); },
       auth_profile_exists_error("lab")},
      {"update unknown", [](auto& d) { return update_auth_profile_entry(d, "x", keyring_profile("u")); },
       auth_profile_not_found_error("x")},
      {"delete unknown", [](auto& d) { return delete_auth_profile_entry(d, "x"); }, auth_profile_not_found_error("x")},
      {"still used", [](auto& d) { return delete_auth_profile_entry(d, "lab"); },
       still_referenced_error("lab", {"r1", "r2", "r3"})},
  });
}

ApiSession make_session(std::string id, const std::function<void(ApiSession&)>& change = {}) {
  ApiSession s;
  s.id = std::move(id);
  s.name = "Site";
  s.vendor = parse_device_vendor("unifi");
  s.kind = ApiEndpointKind::site_manager;
  s.secret = SecretRef{secret_ref::Env{"UNIFI_KEY"}};
  if (change) change(s);
  return s;
}

TEST(ApiSessionEdits, AddUpdatePinDelete) {
  InventoryDocument doc = load();
  ASSERT_TRUE(add_api_session_entry(doc, make_session("s1")));
  ASSERT_TRUE(add_api_session_entry(doc, make_session("s2", [](ApiSession& s) { s.pinned_cert_sha256 = "ab"; })));
  expect_confined(k_file, doc, {k_file.size(), k_file.size()});
  EXPECT_NE(doc.render().find("kind = \"site_manager\"\nauth = { scheme = \"api_key\", header = \"X-API-KEY\" }\n"
                              "secret = { backend = \"env\", var = \"UNIFI_KEY\" }\n"),
            std::string::npos)
      << doc.render();

  // A pin changes only through set_api_session_pin.
  ASSERT_TRUE(update_api_session_entry(doc, "s2",
                                       make_session("s2", [](ApiSession& s) { s.pinned_cert_sha256 = "cd"; })));
  ASSERT_TRUE(update_api_session_entry(doc, "s1",
                                       make_session("s1b", [](ApiSession& s) { s.pinned_cert_sha256 = "ef"; })));
  InventoryFile f = records(doc);
  ASSERT_EQ(f.api_session.size(), 2u);
  EXPECT_EQ(f.api_session[0].id, "s1b");
  EXPECT_EQ(f.api_session[0].pinned_cert_sha256, std::nullopt);
  EXPECT_EQ(f.api_session[1].pinned_cert_sha256, "ab");

  const std::string before = doc.render();
  ASSERT_TRUE(set_api_session_pin(doc, "s1b", std::nullopt));
  EXPECT_EQ(doc.render(), before);
  ASSERT_TRUE(set_api_session_pin(doc, "s1b", "99"));
  EXPECT_EQ(records(doc).api_session[0].pinned_cert_sha256, "99");
  ASSERT_TRUE(delete_api_session_entry(doc, "s1b"));
  EXPECT_EQ(records(doc).api_session.size(), 1u);

  const std::string with_two = doc.render();
  InventoryDocument two = load(with_two);
  ASSERT_TRUE(add_api_session_entry(two, make_session("s3")));
  EXPECT_TRUE(update_api_session_entry(two, "s3", make_session("s3")));
  const std::string two_text = two.render();
  check_refusals({
      {"id in use", [](auto& d) { return add_api_session_entry(d, make_session("s2")); },
       api_session_id_in_use_error("s2"), with_two},
      {"rename onto another", [](auto& d) { return update_api_session_entry(d, "s3", make_session("s2")); },
       api_session_id_in_use_error("s2"), two_text},
      {"pin unknown", [](auto& d) { return set_api_session_pin(d, "zz", std::string("1")); },
       api_session_not_found_error("zz")},
      {"delete unknown", [](auto& d) { return delete_api_session_entry(d, "zz"); }, api_session_not_found_error("zz")},
      {"invalid session",
       [](auto& d) { return add_api_session_entry(d, make_session("s9", [](ApiSession& s) { s.secret.reset(); })); },
       invalid_api_session_error("api session 's9' auth scheme needs a secret, but none is set")},
  });
}


// One step of a sequence of device edits: without an index (nullptr), the
// whole document is validated; with one, only what the edit changed.
using DeviceStep = std::function<InventoryResult<void>(InventoryDocument&, DeviceIndex*)>;

DeviceStep add_step(Device d) {
  return [d = std::move(d)](InventoryDocument& doc, DeviceIndex* index) {
    return index ? add_device_entry(doc, d, *index) : add_device_entry(doc, d);
  };
}
DeviceStep update_step(std::string id, Device d) {
  return [id = std::move(id), d = std::move(d)](InventoryDocument& doc, DeviceIndex* index) {
    return index ? update_device_entry(doc, id, d, *index) : update_device_entry(doc, id, d);
  };
}
DeviceStep flag_step(std::string id, std::string key, bool value) {
  return [=](InventoryDocument& doc, DeviceIndex* index) {
    return index ? set_device_flag_entry(doc, id, key, value, *index) : set_device_flag_entry(doc, id, key, value);
  };
}
DeviceStep group_step(std::string id, std::optional<std::string> group) {
  return [=](InventoryDocument& doc, DeviceIndex* index) {
    return index ? set_device_group_entry(doc, id, group, *index) : set_device_group_entry(doc, id, group);
  };
}
// An edit that knows nothing of the index, between indexed ones.
DeviceStep delete_step(std::string id) {
  return [id = std::move(id)](InventoryDocument& doc, DeviceIndex*) { return delete_device_entry(doc, id); };
}

Device jumping(std::string id, std::string via) {
  return make_device(std::move(id), [&](Device& d) { d.jump_via = std::move(via); });
}

struct DeviceSequence {
  std::string name;
  std::vector<DeviceStep> steps;
  std::string_view text = k_file;
};

// Sets a flag of the first device on both copies: the indexed one takes its
// index up (again), so that the next step is checked through it.
void warm_up(InventoryDocument& whole, InventoryDocument& indexed, DeviceIndex& index) {
  const toml::Value* first = whole.find({"device", 0, "id"});
  ASSERT_TRUE(first != nullptr && first->is_string());
  const std::string id = first->as_string();
  ASSERT_TRUE(set_device_flag_entry(whole, id, "bold_color", true));
  ASSERT_TRUE(set_device_flag_entry(indexed, id, "bold_color", true, index));
}

// Runs every step on two copies of the document, one validated whole and one
// checked through its index, restoring a copy the refused step changed as the
// store does (and taking the index up again, so that the next step is checked
// through it; after an edit that bypasses the index, the next step must
// notice that the index is stale). Both must accept and refuse the same steps with the same texts
// and leave the same documents.
void expect_index_agrees(const DeviceSequence& c) {
  SCOPED_TRACE(c.name);
  InventoryDocument whole = load(c.text);
  InventoryDocument indexed = load(c.text);
  DeviceIndex index;
  warm_up(whole, indexed, index);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const std::string whole_before = whole.render();
    const std::string indexed_before = indexed.render();
    auto expected = c.steps[i](whole, nullptr);
    auto got = c.steps[i](indexed, &index);
    ASSERT_EQ(got.has_value(), expected.has_value())
        << (expected ? "refused: " + format_inventory_error(got.error())
                     : "accepted, while the whole validation says: " + format_inventory_error(expected.error()));
    if (!expected) {
      EXPECT_EQ(got.error(), expected.error()) << format_inventory_error(got.error());
      if (whole.render() != whole_before) whole = load(whole_before);
      if (indexed.render() != indexed_before) {
        indexed = load(indexed_before);
        warm_up(whole, indexed, index);
      }
    }
    ASSERT_EQ(indexed.render(), whole.render());
  }
}

TEST(DeviceIndexEdits, RefuseExactlyWhatTheWholeValidationRefuses) {
  const std::string near_limit = std::string(k_file) + "#" +
                                 std::string(k_inventory_size_limit - k_file.size() - 200, 'x') + "\n";
  const std::vector<DeviceSequence> cases = {
      {"fields",
       {add_step(make_device("")), add_step(make_device("r9", [](Device& d) { d.host.clear(); })),
        add_step(make_device("r9", [](Device& d) { d.port = 0; })),
        update_step("r1", make_device("r1", [](Device& d) { d.port = 0; })), update_step("r1", make_device(""))}},
      {"ids compare exactly",
       {add_step(make_device("R1")), add_step(make_device("r1")), add_step(make_device("R1")),
        add_step(make_device("r1 ")), update_step("r1", make_device("r2")), update_step("R1", make_device("r2"))}},
      {"renames follow the index",
       {update_step("r1", make_device("r9")), add_step(make_device("r1")), add_step(make_device("r9")),
        update_step("r9", make_device("r1")), update_step("r9", make_device("r7")), add_step(make_device("r9"))}},
      {"auth profiles",
       {add_step(make_device("r9", [](Device& d) { d.auth = "LAB"; })),
        add_step(make_device("r9", [](Device& d) { d.auth = "spare"; })),
        update_step("r1", make_device("r1", [](Device& d) { d.auth = "nobody"; }))}},
      {"jump hosts",
       {add_step(jumping("r9", "zz")), add_step(jumping("r9", "r9")), add_step(jumping("r9", "r3")),
        update_step("r3", jumping("r3", "r9")), update_step("r2", jumping("r2", "r3")),
        update_step("r2", make_device("r2b")), update_step("r3", make_device("r3b")),
        update_step("r1", jumping("r1", "r3b")), update_step("r3b", make_device("r3"))}},
      // r6 -> r5 -> r4 -> r3 -> r2 is as deep as allowed: neither r7 nor
      // giving r2 a jump host of its own may lengthen it.
      {"chain depth",
       {add_step(jumping("r4", "r3")), add_step(jumping("r5", "r4")), add_step(jumping("r6", "r5")),
        add_step(jumping("r7", "r6")), update_step("r2", jumping("r2", "r1")), update_step("r6", make_device("r6")),
        update_step("r2", jumping("r2", "r1"))}},
      {"secrets in the written lines",
       {add_step(make_device("r9", [](Device& d) { d.host = "h', password = 'x"; })),
        add_step(make_device("r9", [](Device& d) { d.tags = {"-----BEGIN OPENSSH PRIVATE KEY-----"}; })),
        update_step("r2", make_device("r2", [](Device& d) { d.color = "c', token = 'x"; })),
        add_step(make_device("r9", [](Device& d) { d.host = "password = \"x\""; }))}},
      {"flags and groups",
       {flag_step("r9", "forward_agent", true), flag_step("r3", "forward_agent", true), group_step("r2", "a//b"),
        group_step("r2", "/site/core/"), group_step("r9", "x"), group_step("r2", std::nullopt)}},
      {"edits that bypass the index",
       {delete_step("r1"), add_step(make_device("r1")), delete_step("r3"), update_step("r2", make_device("r3")),
        add_step(jumping("r9", "r2"))}},
      {"size limit",
       {add_step(make_device("r9")), add_step(make_device("r10")),
        add_step(make_device("r11", [](Device& d) { d.host = std::string(300, 'h'); })), add_step(make_device("r12"))},
       near_limit},
  };
  for (const DeviceSequence& c : cases) expect_index_agrees(c);
}

}  // namespace
}  // namespace velmora::inventory

/*
 * Drives the inventory commands by name through a bridge harness and checks both the replies and
 * the text of a real velmora.toml in a temporary folder. Each fixture test calls start(), which
 * loads the file into an InventoryStore and registers the commands; ok() and refused() then send
 * JSON arguments and return the parsed reply or the error text. Many expectations are built from
 * k_file, so a changed byte there can break tests far below. The plain tests at the end need
 * neither harness nor disk: they read device and API session inputs from JSON values and write
 * session views as text.
 */
#include "velmora/commands/inventory/inventory_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/api/api_records.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Comments, blank lines, quoting and key order that only a hand can write.
constexpr std::string_view k_file =
    "# Lab inventory -- kept by hand\n"
    "groups = [ \"spare\" ]   # declared\n"
    "\n"
    "[auth.lab]\n"
    "username = \"ops\"   # shared login\n"
    "secret = { backend = \"keyring\", key = \"lab\" }\n"
    "\n"
    "# core\n"
    "[[device]]\n"
    "id = \"r1\"   # first\n"
    "host = 'r1.lab'\n"
    "vendor = \"cisco_nxos\"\n"
    "auth = \"lab\"\n"
    "\n"
    "[[device]]\n"
    "id = \"r2\"\n"
    "host = \"10.0.0.2\"\n"
    "port = 2222\n"
    "# behind r1\n"
    "vendor = \"acme\"\n"
    "auth = \"lab\"\n"
    "jump_via = \"r1\"\n"
    "\n"
    "[auth.ro]\n"
    "username = 'view'\n"
    "secret = { backend = \"env\", var = \"RO\" }\n"
    "# end\n";

using velmora::testing::read_file;
using velmora::testing::write_file;

// Asks Python's standard TOML parser for a second opinion on a saved file. A parse error or a
// missing file ends python3 with a nonzero status and gives false, but so does a machine without
// python3 or with one older than tomllib. The path sits between single quotes in the shell
// command, so it must not contain one itself.
bool tomllib_accepts(const fs::path& file) {
  const std::string command = "python3 -c 'import sys, tomllib; tomllib.load(open(sys.argv[1], \"rb\"))' '" +
                              file.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// GoogleTest builds a new fixture for each test, so every test gets its own folder, harness and
// store, and no edit carries over into the next test.
class InventoryCommandsTest : public ::testing::Test {
 protected:
  InventoryCommandsTest() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string,
    // and dir is taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "velmora-inventory-cmd-XXXXXX").string();
    // A fatal ASSERT cannot be used in a constructor; throwing makes the test fail before its body
    // runs against a folder that does not exist.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    file = dir / "velmora.toml";
  }
  // Undoes make_folder_read_only() before deleting. The order matters: while the immutable flag is
  // set, neither the permissions nor the contents of the folder can be changed, and without the
  // owner's write bit a normal user could not remove the files. The error code overloads keep a
  // failed cleanup from throwing out of the destructor.
  ~InventoryCommandsTest() override {
    if (immutable) std::system(("chattr -i '" + dir.string() + "'").c_str());
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }

  // Without an argument the test begins with k_file on disk. Passing std::nullopt leaves the disk
  // as it is, either with a file the test wrote beforehand or with none. The text must be written
  // first, because reload_inventory() reads the file while the store is being built.
  void start(std::optional<std::string_view> text = k_file) {
    if (text) write_file(file, *text);
    h.states().manage(std::make_shared<InventoryStore>(file, reload_inventory(file)));
    register_inventory_commands(h.registry());
  }

  // Expects success and returns the parsed reply. On a refusal it records a failure with the error
  // text and returns null, so the test goes on; a caller that compares with null relies on the
  // check in here to tell success from failure.
  Json ok(std::string_view name, Json args = Json::object()) {
    const velmora::json::Reply r = h.call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }
  // The counterpart of ok(): expects a refusal and returns its text for an exact comparison. If
  // the command succeeds instead, the failure message shows the reply.
  std::string refused(std::string_view name, Json args = Json::object()) {
    const velmora::json::Reply r = h.call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << ": " << r.text;
    return r.text;
  }
  // Reads the ids through list_devices, not from the file, so it shows what the loaded document
  // holds, in its order. Tests pair it with read_file() to check memory and disk separately.
  std::vector<std::string> device_ids() {
    std::vector<std::string> ids;
    for (const auto& d : ok("list_devices")) ids.push_back(d["id"]);
    return ids;
  }
  // Makes the inventory's folder refuse new files, also for root.
  void make_folder_read_only() {
    // Read and execute stay set, so the tests can still list the folder and read velmora.toml.
    // Only adding, renaming or removing entries is refused.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    // Permission bits do not stop root, so a run as root also needs the immutable flag. Where the
    // file system does not support chattr, the assertion reports a failure here.
    if (geteuid() == 0) {
      ASSERT_EQ(std::system(("chattr +i '" + dir.string() + "' 2>/dev/null").c_str()), 0);
      immutable = true;
    }
  }

  fs::path dir;
  fs::path file;
  // Set only once chattr has succeeded, so the destructor clears the flag exactly when there is
  // one to clear.
  bool immutable = false;
  bridge::testing::Harness h;
};

// Builds the smallest valid device for k_file, whose profile "lab" it uses. Keys in extra are
// added or replace the defaults: {"auth", "nope"} swaps the profile, {"port", 830} adds a port.
// Without a port in extra the input has none, which is why the tables saved from it show no port
// line.
Json device_input(std::string id, Json extra = Json::object()) {
  Json d = {{"id", id}, {"host", "192.0.2.7"}, {"vendor", "junos"}, {"auth", "lab"}};
  d.update(extra);
  return d;
}

TEST_F(InventoryCommandsTest, ListsDevicesAsViews) {
  start();
  const Json list = ok("list_devices");
  ASSERT_EQ(list.size(), 2u);
  // Compares the raw text because parsing into Json sorts the keys and would hide a change of
  // order. The closing "},{" proves that nothing follows forward_agent in the first object. The
  // values also show two conversions: r1 has no port in the file and lists as 22, and its vendor
  // "cisco_nxos" lists as "nxos".
  EXPECT_TRUE(
      h.call("list_devices", Json::object())
          .text.starts_with(
              R"([{"id":"r1","host":"r1.lab","port":22,"vendor":"nxos","group":null,"color":null,"tags":[],"auth":"lab","syntax_highlighting":null,"quick_copy_paste":null,"font_family":null,"font_size":null,"bold_color":null,"allow_weak_crypto":null,"netbox_id":null,"jump_via":null,"forward_agent":null},{)"));
  EXPECT_EQ(list[1]["vendor"], "acme");
  EXPECT_EQ(list[1]["port"], 2222);
  EXPECT_EQ(list[1]["jump_via"], "r1");
  // The views name the kind of backend but not its details: neither the keyring key "lab" nor the
  // variable "RO" appears.
  EXPECT_EQ(ok("list_auth_profiles"),
            Json::parse(R"([{"name":"lab","username":"ops","backend":"keyring","key_path":null},)"
                        R"({"name":"ro","username":"view","backend":"env","key_path":null}])"));
  EXPECT_EQ(ok("list_groups"), Json::array({"spare"}));
  // Reading the lists must not send events to the frontend side of the harness.
  EXPECT_TRUE(h.events().empty());
}

TEST_F(InventoryCommandsTest, EditsShowInTheLists) {
  start();
  // A successful edit without a result replies null, which equals a default Json.
  EXPECT_EQ(ok("add_device", {{"input", device_input("r3", {{"group", "lab/core"}, {"tags", {"edge"}}})}}), Json());

  // An update replaces the whole device and does not merge: this input has no group or tags, so r3
  // loses "lab/core" and "edge".
  ok("update_device", {{"id", "r3"}, {"input", device_input("r3", {{"port", 830}})}});
  // The outer slashes are dropped on the way in. The rename below finds the group as "site" and r1
  // ends up in "hq", which would not happen if "/site/" had been stored as typed.
  ok("set_device_group", {{"id", "r1"}, {"group", "/site/"}});
  // k_file already declares "spare". Adding it again succeeds and must not create a second entry,
  // as the list below shows.
  ok("add_group", {{"path", "spare"}});
  ok("rename_group", {{"oldPath", "site"}, {"newPath", "hq"}});
  ok("add_auth_profile",
     {{"name", "ro2"}, {"input", {{"username", "view"}, {"secret", {{"backend", "env"}, {"var", "RO"}}}}}});
  ok("update_auth_profile",
     {{"name", "ro2"}, {"input", {{"username", "v2"}, {"secret", {{"backend", "ssh_key"}, {"path", "/k"}}}}}});
  // Only declared groups are listed. The group "hq" exists solely as the value on r1, so it is
  // missing here although the next line finds it on the device.
  EXPECT_EQ(ok("list_groups"), Json::array({"spare"}));
  EXPECT_EQ(ok("list_devices")[0]["group"], "hq");
  // Index 2 is the added profile, after "lab" and "ro" from the file. A key_path appears now
  // because the update switched the backend from env to ssh_key.
  EXPECT_EQ(ok("list_auth_profiles")[2],
            Json::parse(R"({"name":"ro2","username":"v2","backend":"ssh_key","key_path":"/k"})"));
  EXPECT_TRUE(tomllib_accepts(file));

  ok("delete_auth_profile", {{"name", "ro2"}});
  // Deleting a group keeps its devices: r1 remains in the list and its group becomes null.
  ok("delete_group", {{"path", "hq"}});
  ok("delete_device", {{"id", "r3"}});
  EXPECT_EQ(device_ids(), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(ok("list_devices")[0]["group"], nullptr);
}

// Pins the exact bytes each edit leaves behind. A case names the one passage that changes and its
// replacement; everything else in the file, comments and odd quoting included, has to survive.
TEST_F(InventoryCommandsTest, EachEditChangesOnlyItsTable) {
  struct Case {
    std::string name;
    Json args;
    std::string from;  // the only text of the file that changes...
    std::string to;    // ...and what it becomes
  };
  // The table runs from its header to the newline that forms the blank line before [auth.ro], and
  // that newline is not included. So r2_table ends with the jump_via line, and the delete_device
  // case puts "\n" in front of it to take the blank line above the table along while the one below
  // stays.
  const std::string r2_table = std::string(k_file.substr(
      k_file.find("[[device]]\nid = \"r2\""), k_file.find("\n[auth.ro]") - k_file.find("[[device]]\nid = \"r2\"")));
  // Replacing a device rewrites its table, so comments inside it go, such as "# behind r1" and "#
  // first". An auth profile update is finer: only the username line changes, because the secret is
  // the same as before.
  const std::vector<Case> cases = {
      {"add_device",
       {{"input", device_input("r3")}},
       "jump_via = \"r1\"\n",
       "jump_via = \"r1\"\n\n[[device]]\nid = \"r3\"\nhost = \"192.0.2.7\"\nvendor = \"junos\"\nauth = \"lab\"\n"},
      {"update_device",
       {{"id", "r2"}, {"input", device_input("r2", {{"jump_via", "r1"}, {"tags", {"a"}}})}},
       r2_table,
       "[[device]]\nid = \"r2\"\nhost = \"192.0.2.7\"\nvendor = \"junos\"\ntags = [\"a\"]\nauth = \"lab\"\njump_via = \"r1\"\n"},
      {"delete_device", {{"id", "r2"}}, "\n" + r2_table, ""},
      {"set_device_group",
       {{"id", "r1"}, {"group", "core"}},
       "auth = \"lab\"\n\n[[device]]",
       "auth = \"lab\"\ngroup = \"core\"\n\n[[device]]"},
      {"bulk_update_devices",
       {{"updates", {{{"id", "r1"}, {"input", device_input("r1")}}}}},
       "[[device]]\nid = \"r1\"   # first\nhost = 'r1.lab'\nvendor = \"cisco_nxos\"\nauth = \"lab\"\n",
       "[[device]]\nid = \"r1\"\nhost = \"192.0.2.7\"\nvendor = \"junos\"\nauth = \"lab\"\n"},
      {"add_group", {{"path", "lab"}}, "[ \"spare\" ]", "[ \"spare\", \"lab\" ]"},
      // The renamed list is written anew; its comment stays.
      {"rename_group", {{"oldPath", "spare"}, {"newPath", "hq"}}, "[ \"spare\" ]", "[\"hq\"]"},
      // The comment that ends the file stays last.
      {"add_auth_profile",
       {{"name", "new"}, {"input", {{"username", "u"}, {"secret", {{"backend", "prompt"}}}}}},
       "\n# end\n",
       "\n\n[auth.new]\nusername = \"u\"\nsecret = { backend = \"prompt\" }\n# end\n"},
      {"update_auth_profile",
       {{"name", "ro"}, {"input", {{"username", "v2"}, {"secret", {{"backend", "env"}, {"var", "RO"}}}}}},
       "username = 'view'\n",
       "username = \"v2\"\n"},
      {"delete_auth_profile",
       {{"name", "ro"}},
       "\n[auth.ro]\nusername = 'view'\nsecret = { backend = \"env\", var = \"RO\" }\n",
       ""},
  };
  write_file(file, k_file);
  // The commands are registered once for all cases; inside the loop only the file and the loaded
  // state are set back.
  start(std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the hand-written file.
    write_file(file, k_file);
    // Has to follow the write. The store still holds the document of the previous case, and saving
    // from that would bring the earlier edit back into the file.
    h.states().get<InventoryStore>()->state = reload_inventory(file);
    ok(c.name, c.args);
    std::string expected(k_file);
    // Finds the first match only, so each "from" text must be long enough to hit the right place.
    // The line auth = "lab" occurs in both devices; followed by a blank line and [[device]] it can
    // only be the one of r1.
    const std::size_t at = expected.find(c.from);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, c.from.size(), c.to);
    const std::string saved = read_file(file);
    EXPECT_EQ(saved, expected);
    // The byte comparison alone would accept an expected text that is itself broken TOML, so a
    // separate parser has to agree.
    EXPECT_TRUE(tomllib_accepts(file));
  }
}

// The cases share one store on purpose of the last check: each refusal must leave the file byte
// for byte as it was, and after all of them the loaded document must still hold only r1 and r2. An
// edit kept in memory after a refusal would show up there even though the file looks right.
TEST_F(InventoryCommandsTest, RefusalsLeaveFileAndDocumentUnchanged) {
  start();
  struct Case {
    std::string name;
    Json args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"add_device", {{"input", device_input("r1")}}, "device id 'r1' is already in use"},
      {"add_device",
       {{"input", device_input("r9", {{"auth", "nope"}})}},
       "device 'r9' references unknown auth profile 'nope'"},
      {"add_device",
       {{"input", device_input("r9", {{"port", 0}})}},
       "invalid device definition: device 'r9' has port 0 (must be 1-65535)"},
      {"update_device",
       {{"id", "r1"}, {"input", device_input("r1b")}},
       "device 'r1' is still used as a jump host by device(s): r2"},
      {"delete_device", {{"id", "r1"}}, "device 'r1' is still used as a jump host by device(s): r2"},
      {"delete_auth_profile", {{"name", "lab"}}, "auth profile 'lab' is still referenced by device(s): r1, r2"},
      {"set_device_group", {{"id", "r1"}, {"group", "a//b"}}, "invalid group path 'a//b': must be non-empty"},
      // What an import shows for a login without a user name is none.
      {"add_auth_profile",
       {{"name", "x"}, {"input", {{"username", "(default user)"}, {"secret", {{"backend", "ssh_agent"}}}}}},
       "'(default user)' is no user name \u2014 type the user name the devices of this profile log in with"},
      {"update_auth_profile",
       {{"name", "lab"}, {"input", {{"username", "(default user)"}, {"secret", {{"backend", "ssh_agent"}}}}}},
       "'(default user)' is no user name \u2014 type the user name the devices of this profile log in with"},
      {"add_auth_profile",
       {{"name", "x"}, {"input", {{"username", "u"}, {"password", "p"}, {"secret", {{"backend", "prompt"}}}}}},
       "invalid args `input` for command `add_auth_profile`: unknown field `password`, expected `username` or `secret`"},
      // A secret given where its reference belongs is named by its kind only.
      {"add_auth_profile",
       {{"name", "x"}, {"input", {{"username", "u"}, {"secret", "hunter2"}}}},
       "invalid args `input` for command `add_auth_profile`: invalid type: string, expected internally tagged enum SecretRef"},
      // The system would write to "a" while the reply named "a\0b".
      {"export_connections",
       {{"destination", std::string("a\0b", 3)}},
       "invalid args `destination` for command `export_connections`: invalid value: string, expected path "
       "string without NUL characters"},
  };
  // The texts are compared whole, since callers get them as the reply. The NUL case needs the
  // explicit length 3 in its string, or the text would end after "a" and the path would be a valid
  // one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    EXPECT_EQ(refused(c.name, c.args), c.text);
    EXPECT_EQ(read_file(file), k_file);
  }
  EXPECT_EQ(device_ids(), (std::vector<std::string>{"r1", "r2"}));
}

// A batch is applied as a unit: either all updates are kept and saved, or none, whichever position
// the bad one has.
TEST_F(InventoryCommandsTest, BulkUpdateIsAllOrNothing) {
  start();
  const Json good = {{"id", "r1"}, {"input", device_input("r1", {{"color", "red"}})}};
  const Json bad = {{"id", "r2"}, {"input", device_input("r2", {{"auth", "missing"}})}};
  // The first update is valid by itself. It must still be dropped with the second, so r1 has no
  // color afterwards, neither in the file nor in the list.
  EXPECT_EQ(refused("bulk_update_devices", {{"updates", {good, bad}}}),
            "device 'r2' references unknown auth profile 'missing'");
  EXPECT_EQ(read_file(file), k_file);
  EXPECT_EQ(ok("list_devices")[0]["color"], nullptr);

  // A rename that strands a jump host fails the final check, and nothing is kept.
  const Json rename = {{"id", "r1"}, {"input", device_input("r1x")}};
  // The same rename through update_device is refused with "still used as a jump host". In a batch
  // the references are checked on the end result, so the complaint comes from r2, whose jump_via
  // now points at nothing.
  EXPECT_EQ(refused("bulk_update_devices", {{"updates", {good, rename}}}),
            "device 'r2' references unknown jump host 'r1'");
  EXPECT_EQ(read_file(file), k_file);

  // The reply is the number of updates applied; an empty batch is no error and gives 0.
  EXPECT_EQ(ok("bulk_update_devices", {{"updates", {good}}}), 1);
  EXPECT_EQ(ok("list_devices")[0]["color"], "red");
  EXPECT_EQ(ok("bulk_update_devices", {{"updates", Json::array()}}), 0);
}

TEST_F(InventoryCommandsTest, FailedSaveRestoresTheDocument) {
  start();
  // Must come after start(), which still has to create velmora.toml in this folder.
  make_folder_read_only();
  const std::string text = refused("add_device", {{"input", device_input("r3")}});
  // The existing file is not itself write-protected; the save fails because it needs to create
  // something in the folder. Only the start of the text is fixed, as the system's reason differs
  // between missing permission and an immutable folder.
  EXPECT_TRUE(text.starts_with("io error reading " + dir.string())) << text;
  EXPECT_EQ(read_file(file), k_file);
  EXPECT_EQ(device_ids(), (std::vector<std::string>{"r1", "r2"}));
  // A failed save must not leave a temporary file next to the inventory.
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "velmora.toml");
}

// When the file cannot be loaded, lists reply with the load error instead of an empty result, and
// edits are refused so that the text a person has to repair is not overwritten.
TEST_F(InventoryCommandsTest, ErrorStateRefusesEditsAndLists) {
  const std::string bad = std::string(k_file) + "password = 'x'\n";
  write_file(file, bad);
  // Passing nullopt keeps the text just written; the default argument would replace it with
  // k_file.
  start(std::nullopt);
  const std::string load_error =
      "inline secret-shaped value at " + file.string() +
      ":28: matched pattern 'password = \"...\"'. Move secrets to a backend; see velmora.toml.example.";
  EXPECT_EQ(refused("list_devices"), load_error);
  EXPECT_EQ(refused("list_groups"), load_error);
  EXPECT_EQ(refused("add_group", {{"path", "x"}}),
            "inventory file is in error state \xE2\x80\x94 fix manually before editing in-app: " + load_error);
  EXPECT_EQ(read_file(file), bad);
}

// A missing file counts as an empty inventory, not as an error. The first edit then creates it.
TEST_F(InventoryCommandsTest, MissingFileStartsEmpty) {
  start(std::nullopt);
  EXPECT_EQ(ok("list_devices"), Json::array());
  // The profile has to exist before the device, because device_input() refers to "lab" and an
  // unknown profile is refused.
  ok("add_auth_profile", {{"name", "lab"}, {"input", {{"username", "u"}, {"secret", {{"backend", "prompt"}}}}}});
  ok("add_device", {{"input", device_input("r1")}});
  EXPECT_TRUE(tomllib_accepts(file));
  EXPECT_EQ(device_ids(), std::vector<std::string>{"r1"});
}

TEST_F(InventoryCommandsTest, ExportsConnectionsAsCsv) {
  start();
  // One device covers both kinds of quoting: the comma in the host forces quotes around the cell,
  // and the group gets an apostrophe in front as a formula and has its inner quotes doubled.
  ok("add_device", {{"input", device_input("r3", {{"host", "edge,1"}, {"group", "=HYPERLINK(\"x\")"}})}});
  // A cell that a spreadsheet would read as a formula, after a leading tab
  // or carriage return too, is written as text.
  ok("add_device", {{"input", device_input("r4", {{"group", "\t=1+2"}})}});
  ok("add_device", {{"input", device_input("r5", {{"group", "\r=1+2"}})}});
  // Neither "exports" nor "new" exists yet, so the export has to create the missing folders.
  const fs::path out = dir / "exports" / "new" / "sessions.csv";
  const Json result = ok("export_connections", {{"destination", out.string()}});
  // The username comes from the auth profile, here "ops" from "lab", and key_path is empty because
  // that profile uses a keyring. The carriage return makes quotes necessary for r5, while the tab
  // of r4 does not.
  const std::string expected =
      "name,host,port,username,vendor,group,key_path\n"
      "r1,r1.lab,22,ops,nxos,,\n"
      "r2,10.0.0.2,2222,ops,acme,,\n"
      "r3,\"edge,1\",22,ops,junos,\"'=HYPERLINK(\"\"x\"\")\",\n"
      "r4,192.0.2.7,22,ops,junos,'\t=1+2,\n"
      "r5,192.0.2.7,22,ops,junos,\"'\r=1+2\",\n";
  EXPECT_EQ(read_file(out), expected);
  EXPECT_EQ(result, (Json{{"bytes_written", expected.size()}, {"path", out.string()}, {"count", 5}}));

  // Over an existing file: replaced whole.
  write_file(out, std::string(10000, 'x'));
  for (const char* id : {"r3", "r4", "r5"}) ok("delete_device", {{"id", id}});
  EXPECT_EQ(ok("export_connections", {{"destination", out.string()}})["count"], 2);
  // With r3 to r5 deleted, the expected file is the header and the first two rows, which is the
  // earlier text up to "r3,".
  EXPECT_EQ(read_file(out), expected.substr(0, expected.find("r3,")));

  // A destination that cannot be written keeps nothing of the export.
  const fs::path blocked = file / "sessions.csv";
  EXPECT_EQ(refused("export_connections", {{"destination", blocked.string()}}),
            "io error reading " + file.string() + ": Not a directory (os error 20)");
  EXPECT_EQ(refused("export_connections", {{"destination", ""}}),
            "io error reading : inventory path has no parent directory");
  EXPECT_EQ(read_file(file).find("sessions"), std::string::npos);
}

// An export must not replace the inventory, whatever name leads to it.
TEST_F(InventoryCommandsTest, ExportNeverWritesOverTheInventory) {
  start();
  const std::string before = read_file(file);
  fs::create_symlink(file, dir / "link.csv");
  // The path itself, a spelling with "." in it and a symbolic link all reach the same file.
  // Comparing the strings would catch only the first. The reply repeats the destination as given
  // and adds the real inventory path.
  for (const fs::path& destination : {file, dir / "." / "velmora.toml", dir / "link.csv"}) {
    SCOPED_TRACE(destination.string());
    const std::string text = refused("export_connections", {{"destination", destination.string()}});
    EXPECT_EQ(text, "cannot write to " + destination.string() + ": it is the program's own inventory (" +
                        file.string() + "); choose another file");
  }
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(ok("list_devices").size(), 2u);

  // Nor over what is not a regular file, nor inside the program's folders.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // Points the chat history at a folder that does not exist. The destination is refused by its
  // location alone, and the last check shows that the attempt did not create the folder.
  velmora::testing::EnvGuard env{{"VELMORA_AGENT_CHAT_HISTORY_DIR", (dir / "history").string()}};
  const std::pair<fs::path, std::string> others[] = {
      {dir / "pipe", "it is not a regular file"},
      {dir / "history" / "chat.json",
       "it is inside the program's own chat history folder (" + (dir / "history").string() + ")"},
  };
  for (const auto& [destination, why] : others) {
    SCOPED_TRACE(destination.string());
    EXPECT_EQ(refused("export_connections", {{"destination", destination.string()}}),
              "cannot write to " + destination.string() + ": " + why + "; choose another file");
  }
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_FALSE(fs::exists(dir / "history"));
}

TEST_F(InventoryCommandsTest, ExportInTheErrorStateWritesNothing) {
  // This is well-formed TOML, but the device lacks required keys such as host, so loading fails
  // and the store starts in the error state.
  write_file(file, "[[device]]\nid = \"r1\"\n");
  start(std::nullopt);
  const fs::path out = dir / "sessions.csv";
  const std::string text = refused("export_connections", {{"destination", out.string()}});
  EXPECT_TRUE(text.starts_with("TOML parse error at " + file.string())) << text;
  // The load error has to be noticed before the destination is created, or an empty CSV file would
  // be left behind.
  EXPECT_FALSE(fs::exists(out));
}

TEST(DeviceInputReader, ShapesAndTexts) {
  const Json base = {{"id", "r1"}, {"host", "h"}, {"vendor", "junos"}, {"auth", "lab"}};
  // Returns a copy of base with the keys of extra set. The marker "<drop>" removes a key instead;
  // null cannot serve for that, since a key holding null and an absent key are different inputs
  // here.
  const auto with = [&](Json extra) {
    Json v = base;
    for (auto& [k, x] : extra.items()) {
      if (x == "<drop>") {
        v.erase(k);
      } else {
        v[k] = x;
      }
    }
    return v;
  };
  const std::string drop = "<drop>";
  struct Case {
    Json value;
    std::string error;
  };
  // Several cases hold two mistakes to fix which is reported. A wrong type wins over a missing
  // key. Between two wrong types the first key met wins, and Json keeps keys sorted, so "auth"
  // comes before "port". Between two missing keys the order of the fields counts, so `id` comes
  // before `auth`. For arrays the length named is the zero-based position of the first required
  // value that is absent: ["r1", "h"] may lack the port at 2 but not the vendor at 3, which gives
  // 3.
  const std::vector<Case> refusals = {
      {with({{"auth", drop}}), "missing field `auth`"},
      {with({{"auth", drop}, {"id", drop}}), "missing field `id`"},
      {with({{"id", drop}, {"port", "22"}}), "invalid type: string, expected u16"},
      {with({{"auth", 5}, {"port", "22"}}), "invalid type: integer `5`, expected a string"},
      {with({{"port", 65536}}), "invalid value: integer `65536`, expected u16"},
      {with({{"port", -1}}), "invalid value: integer `-1`, expected u16"},
      {with({{"port", nullptr}}), "invalid type: null, expected u16"},
      {with({{"port", 22.5}}), "invalid type: floating point `22.5`, expected u16"},
      {with({{"netbox_id", 42}}), "invalid type: integer `42`, expected a string"},
      {with({{"tags", nullptr}}), "invalid type: null, expected a sequence"},
      {with({{"tags", {"a", 2}}}), "invalid type: integer `2`, expected a string"},
      {with({{"allow_weak_crypto", "yes"}}), "invalid type: string, expected a boolean"},
      {Json::array({"r1", "h"}), "invalid length 3, expected struct DeviceInput with 17 elements"},
      {Json::array({"r1", "h", 22, "junos", "g", "red"}),
       "invalid length 7, expected struct DeviceInput with 17 elements"},
      {Json::array({"r1", "h", nullptr, "junos"}), "invalid type: null, expected u16"},
      {"r1", "invalid type: string, expected struct DeviceInput"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.value.dump());
    auto r = velmora::json::read_value<DeviceInput>(c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  Json eighteen = Json::array({"r1", "h", 22, "junos", nullptr, nullptr, Json::array(), "lab"});
  // Eight values plus ten nulls make 18, one more than the 17 fields. The nulls at positions 8 to
  // 16 are accepted as unset, so only the surplus value is refused.
  for (int i = 0; i < 10; ++i) eighteen.push_back(nullptr);
  EXPECT_EQ(velmora::json::read_value<DeviceInput>(eighteen).error().message,
            "invalid length 18, expected fewer elements in array");

  // Leaves everything but the four required fields at the defaults of Device, so the comparison
  // below also checks that the reader fills gaps with the same defaults, port 22 among them.
  inventory::Device bare;
  bare.id = "r1";
  bare.host = "h";
  bare.vendor = inventory::parse_device_vendor("junos");
  bare.auth = "lab";
  // The bare four, an object with stray or miscased keys, and the first eight
  // values of the array form all leave the rest unset.
  for (const Json& v : {base, with({{"Port", 2222}, {"extra", true}, {"font_size", nullptr}}),
                        Json::array({"r1", "h", 22, "junos", nullptr, nullptr, Json::array(), "lab"})}) {
    SCOPED_TRACE(v.dump());
    auto r = velmora::json::read_value<DeviceInput>(v);
    ASSERT_TRUE(r) << r.error().message;
    // Fails if the miscased "Port" with 2222 were taken for the port.
    EXPECT_EQ(r->port, 22);
    EXPECT_TRUE(r->tags.empty());
    EXPECT_EQ(*r, bare);
  }

  // The array form in the stored device's key order.
  auto full = velmora::json::read_value<DeviceInput>(Json::array(
      {"r1", "h", 830, "cisco_nxos", "g", "red", {"t"}, "lab", true, false, "Mono", 13, true, false, "42", "j", true}));
  ASSERT_TRUE(full) << full.error().message;
  inventory::Device d = *full;
  EXPECT_EQ(d.port, 830);
  EXPECT_EQ(inventory::device_vendor_text(d.vendor), "nxos");
  EXPECT_EQ(d.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(d.syntax_highlighting, true);
  EXPECT_EQ(d.quick_copy_paste, false);
  EXPECT_EQ(d.font_family, "Mono");
  EXPECT_EQ(d.font_size, 13);
  EXPECT_EQ(d.bold_color, true);
  EXPECT_EQ(d.allow_weak_crypto, false);
  EXPECT_EQ(d.netbox_id, "42");
  EXPECT_EQ(d.jump_via, "j");
  EXPECT_EQ(d.forward_agent, true);
}

TEST(ApiSessionInputReader, ShapesAndTexts) {
  const Json base = {{"id", "s1"}, {"name", "Site"}, {"vendor", "unifi"}, {"kind", "generic"}};
  // Null is not treated alike for all keys: a null auth is refused, while a null secret, tried
  // further down, means none. A kind may be a plain string or a map with one name, but the map's
  // value must be null, so {"generic": 1} fails on the 1.
  const std::vector<std::pair<Json, std::string>> refusals = {
      {Json::array({"s1", "Site", "unifi"}), "invalid length 3, expected struct ApiSessionInput with 12 elements"},
      {Json{{"id", "s1"}, {"name", "Site"}, {"vendor", "unifi"}}, "missing field `kind`"},
      {Json{{"id", "s1"}, {"name", "Site"}, {"vendor", "unifi"}, {"kind", "Generic"}},
       "unknown variant, expected one of `site_manager`, `network_local`, `connector_proxy`, `generic`"},
      {Json{{"id", "s1"}, {"name", "Site"}, {"vendor", "unifi"}, {"kind", {{"generic", 1}}}},
       "invalid type: integer `1`, expected unit"},
      {Json{{"id", "s1"}, {"name", "Site"}, {"vendor", "unifi"}, {"kind", 3}},
       "invalid type: integer `3`, expected string or map"},
      {Json{{"id", "s1"}, {"name", "Site"}, {"vendor", "unifi"}, {"kind", "generic"}, {"auth", nullptr}},
       "invalid type: null, expected internally tagged enum AuthScheme"},
      {Json{{"id", "s1"}, {"name", "Site"}, {"vendor", 7}, {"kind", "generic"}},
       "invalid type: integer `7`, expected a string"},
  };
  for (const auto& [value, error] : refusals) {
    SCOPED_TRACE(value.dump());
    auto r = ApiSessionInput::read_json(value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, error);
  }
  // The four required keys alone, a null secret, a stray pin, and the short
  // array form all read the defaults.
  Json with_extras = base;
  with_extras["secret"] = nullptr;
  with_extras["pinned_cert_sha256"] = "ab";
  // The map spelling of the kind has to give the same result as the string "generic".
  with_extras["kind"] = {{"generic", nullptr}};
  for (const Json& v : {base, with_extras, Json::array({"s1", "Site", "unifi", "generic"})}) {
    SCOPED_TRACE(v.dump());
    auto r = ApiSessionInput::read_json(v);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->kind, inventory::ApiEndpointKind::generic);
    EXPECT_EQ(r->auth, inventory::default_auth_scheme());
    EXPECT_FALSE(r->secret || r->host || r->console_id || r->base_url || r->group || r->color);
    EXPECT_TRUE(r->tags.empty());
  }
  // Fills the 12 positions in order, with auth and secret last. The two nulls stand for console_id
  // and base_url. There is no position for a certificate pin, which the input does not take.
  auto full = ApiSessionInput::read_json(Json::array({"s1",
                                                      "Site",
                                                      "x",
                                                      "network_local",
                                                      "ctl",
                                                      nullptr,
                                                      nullptr,
                                                      "g",
                                                      "red",
                                                      {"t"},
                                                      {{"scheme", "bearer"}},
                                                      {{"backend", "env"}, {"var", "TOKEN"}}}));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->host, "ctl");
  EXPECT_EQ(full->tags, std::vector<std::string>{"t"});
  EXPECT_EQ(full->auth, inventory::AuthScheme{inventory::auth_scheme::Bearer{}});
  EXPECT_EQ(full->secret, inventory::SecretRef{inventory::secret_ref::Env{"TOKEN"}});
}

// The view tells which backend holds the secret and leaves out the reference itself. Text is
// compared, not parsed JSON, so the order of the keys is fixed too.
TEST(ApiSessionViewWriter, KeysInOrderWithoutTheSecret) {
  inventory::ApiSession s;
  s.id = "s1";
  s.name = "Site";
  s.vendor = inventory::parse_device_vendor("Acme");
  s.kind = inventory::ApiEndpointKind::connector_proxy;
  s.console_id = "c9";
  s.tags = {"lab"};
  // Returns the error message when writing fails, so a failed comparison shows the reason.
  const auto encoded = [](const ApiSessionView& v) {
    velmora::json::Writer w;
    write_json(w, v);
    auto text = std::move(w).finish();
    return text ? *text : text.error().message;
  };
  // Without a secret the backend reads "none", not null. The auth field was not set above, so the
  // api_key scheme with its header is the default of a session.
  EXPECT_EQ(encoded(ApiSessionView{s}),
            R"({"id":"s1","name":"Site","vendor":"Acme","kind":"connector_proxy","host":null,"console_id":"c9",)"
            R"("base_url":null,"group":null,"color":null,"tags":["lab"],"backend":"none",)"
            R"("auth":{"scheme":"api_key","header":"X-API-KEY"},"pinned_cert_sha256":null})");
  s.secret = inventory::SecretRef{inventory::secret_ref::Op{"op://vault/item"}};
  s.pinned_cert_sha256 = "ab";
  const std::string text = encoded(ApiSessionView{s});
  EXPECT_NE(text.find(R"("backend":"op","auth")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("pinned_cert_sha256":"ab"})"), std::string::npos) << text;
  // The item path must not appear anywhere in the text, not just be absent from the backend key.
  EXPECT_EQ(text.find("op://"), std::string::npos) << text;
}

TEST(ApiSessionViewWriter, EveryKeyOfASessionWithASecret) {
  inventory::ApiSession s;
  s.id = "s2";
  s.name = "Lab";
  s.vendor = inventory::parse_device_vendor("junos");
  s.kind = inventory::ApiEndpointKind::generic;
  s.host = "ctl";
  s.base_url = "https://ctl/api";
  s.group = "lab/core";
  s.color = "red";
  s.auth = inventory::AuthScheme{inventory::auth_scheme::Bearer{}};
  s.secret = inventory::SecretRef{inventory::secret_ref::Env{"TOKEN"}};
  s.pinned_cert_sha256 = "ab";
  // Uses encode_compact() where the test above drives a Writer by hand. The exact text also shows
  // that the variable name "TOKEN" stays out, that an empty tag list is written as [] and that an
  // unset console_id is written as null.
  auto text = velmora::json::encode_compact(ApiSessionView{s});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, R"({"id":"s2","name":"Lab","vendor":"junos","kind":"generic","host":"ctl","console_id":null,)"
                   R"("base_url":"https://ctl/api","group":"lab/core","color":"red","tags":[],"backend":"env",)"
                   R"("auth":{"scheme":"bearer"},"pinned_cert_sha256":"ab"})");
}

}  // namespace
}  // namespace velmora::commands

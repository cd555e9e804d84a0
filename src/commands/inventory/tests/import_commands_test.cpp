/*
 * Tests previewing and importing connections and moving settings bundles, by calling the commands
 * by name through a harness and comparing replies, refusal texts and the files on disk. Profile is
 * the shared fixture: each one has its own temporary folder, inventory store and command registry,
 * so a test case that makes a new one starts from a known state. Its ok and refused methods check
 * how a call ended before they hand back the reply or the error text. The sample test goes from a
 * preview through device forms to an import, and the bundle round trip ends in that same import
 * command.
 */
#include "velmora/commands/inventory/import_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora/bridge/testing/harness.hpp"
#include "velmora/core/rfc3339.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using velmora::testing::read_file;
using velmora::testing::write_file;

const fs::path k_samples = fs::path(VELMORA_TEST_DATA_DIR) / "import";

// Runs Python's tomllib as a second, independent reader and tells whether it exited with status 0.
// python3 must be on the path: when it cannot be started the result is false, just as for a file
// that is not TOML.
bool tomllib_reads(const fs::path& file) {
  const std::string command = "python3 -c 'import sys, tomllib; tomllib.load(open(sys.argv[1], \"rb\"))' '" +
                              file.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// One user's profile: an inventory file in a folder of its own and the
// commands over it.
class Profile {
 public:
  // Without a text no inventory file is written, so the store starts from a path where nothing
  // exists yet.
  explicit Profile(std::optional<std::string_view> inventory = std::nullopt) {
    if (inventory) write_file(file, *inventory);
    // The inventory text must be on disk by now, since reload_inventory reads the file to give the
    // store its starting state.
    h.states().manage(std::make_shared<InventoryStore>(file, reload_inventory(file)));
    register_inventory_commands(h.registry());
    register_import_commands(h.registry());
  }

  // Runs a command that must succeed and returns its parsed reply. A refusal is recorded as a
  // failure but does not end the test; the caller then gets a JSON null. EXPECT is needed because
  // GoogleTest's ASSERT macros do not work in a function that returns a value.
  Json ok(std::string_view name, Json args) {
    const json::Reply r = h.call(name, std::move(args), std::chrono::seconds(120));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }
  // The counterpart for a call that must fail. It returns the text as it came, because a refusal
  // is a plain message and not JSON.
  std::string refused(std::string_view name, Json args) {
    const json::Reply r = h.call(name, std::move(args), std::chrono::seconds(120));
    EXPECT_FALSE(r.ok) << name << ": " << r.text;
    return r.text;
  }
  Json preview(std::string_view source, const fs::path& path) {
    return ok("preview_import", {{"source", source}, {"path", path.string()}});
  }

  // What the page does after a preview: one auth profile per identity, with
  // the backend the preview suggests, then every row as a device form whose
  // jump host names the row of that name.
  Json device_forms(const Json& p) {
    // Maps an identity's key to the profile made for it. Its size gives the next number, so the
    // first identity gets import-1 and the second import-2, which holds as long as the preview
    // lists no key twice.
    std::map<std::string, std::string> profile_of;
    for (const Json& id : p["identities"]) {
      const std::string name = "import-" + std::to_string(profile_of.size() + 1);
      // The backend decides what else the secret needs: ssh_key takes the path of the key file and
      // keyring takes an entry name, here the profile's own. Any other backend is sent without a
      // further field.
      Json secret = {{"backend", id["suggested_backend"]}};
      if (id["suggested_backend"] == "ssh_key") secret["path"] = id["key_path"];
      if (id["suggested_backend"] == "keyring") secret["key"] = name;
      // "(default user)" is the preview's label for rows that name no user, not a login, so a real
      // name is put in its place.
      const std::string login = id["login"] == "(default user)" ? "netops" : id["login"].get<std::string>();
      ok("add_auth_profile", {{"name", name}, {"input", {{"username", login}, {"secret", secret}}}});
      profile_of[id["key"]] = name;
    }
    // The ids are collected before any form is built, because a row may jump through one that
    // comes later in the list.
    std::set<std::string> ids;
    for (const Json& row : p["rows"]) ids.insert(row["id"]);
    Json forms = Json::array();
    for (const Json& row : p["rows"]) {
      // A port the review flags (0) is set to the default, as a user would.
      const Json port = row["port"] == 0 ? Json(22) : row["port"];
      // profile_of.at throws when a row points to an identity the preview did not list, so such a
      // mismatch fails the test instead of sending a device without a profile.
      Json d = {{"id", row["id"]},         {"host", row["host"]},   {"port", port},
                {"vendor", row["vendor"]}, {"group", row["group"]}, {"auth", profile_of.at(row["identity_key"])}};
      if (row["jump_host"].is_string()) {
        std::string jump = row["jump_host"];
        // A value such as "Session:Lab/jump1" is cut to its last part, "jump1". Without a slash,
        // rfind gives npos, and npos + 1 wraps to 0, so the text stays whole with its prefix.
        if (jump.starts_with("Session:")) jump = jump.substr(jump.rfind('/') + 1);
        // A jump host is set just when it is another row of this preview. The import refuses an
        // unknown jump host and a device that jumps through itself, and one refused device would
        // fail the whole import.
        if (ids.contains(jump) && jump != row["id"].get<std::string>()) d["jump_via"] = jump;
      }
      forms.push_back(d);
    }
    return forms;
  }

  // The order of these members matters. file is built from dir, and as members are destroyed in
  // reverse, the harness with its store is gone before the folder is.
  velmora::testing::TempDir dir;
  fs::path file = dir / "velmora.toml";
  bridge::testing::Harness h;
};

// The reply of an import that only added devices.
Json added_only(std::size_t n) {
  return {{"added", n}, {"replaced", Json::array()}, {"skipped", Json::array()}, {"created_profiles", Json::array()}};
}

// Each format's sample, previewed and imported into an empty inventory, gives
// exactly the expected file, which Python's TOML reader reads.
TEST(ImportCommands, SampleFilesImportToTheExpectedInventory) {
  // The results are compared byte for byte, so HOME is fixed to keep any path taken from it the
  // same on each machine.
  velmora::testing::EnvGuard env{{"HOME", "/home/netops"}};
  struct Case {
    std::string_view source, sample, expected;
    std::size_t rows, warnings;
  };
  // The figures are the rows and warnings of each sample's preview. rows is also the number of
  // devices the import must add, so no row may be lost on the way: 302 previewed from ssh_config
  // means 302 added. A changed sample needs its figures and its expected file renewed together.
  const Case cases[] = {
      {"ssh_config", "ssh_config", "ssh_config.expected.toml", 302, 32},
      {"csv", "connections.csv", "connections.expected.toml", 488, 213},
      {"secure_crt", "securecrt.xml", "securecrt.expected.toml", 391, 11},
      {"mt_putty", "mtputty.xml", "mtputty.expected.toml", 313, 48},
      {"moba_xterm", "sessions.mxtsessions", "mobaxterm.expected.toml", 308, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source));
    // Each format gets a profile of its own, since device_forms starts again at import-1 and the
    // names would meet in a shared inventory.
    Profile user;
    const Json p = user.preview(c.source, k_samples / c.sample);
    EXPECT_EQ(p["rows"].size(), c.rows);
    EXPECT_EQ(p["warnings"].size(), c.warnings);
    const Json forms = user.device_forms(p);
    EXPECT_EQ(user.ok("import_connections", {{"devices", forms}}), added_only(c.rows));
    const fs::path& file = user.file;
    const std::string got = read_file(file);
    const std::string want = read_file(k_samples / c.expected);
    // A result that differs is kept outside the profile's folder under the expected file's name,
    // ready for a diff. The check below compares with == inside EXPECT_TRUE so that a failure does
    // not print two whole inventories.
    if (got != want) write_file(fs::path(::testing::TempDir()) / c.expected, got);
    EXPECT_TRUE(got == want) << "written to " << ::testing::TempDir() << c.expected;
    EXPECT_TRUE(tomllib_reads(file));
  }
}

}  // namespace
}  // namespace velmora::commands

namespace velmora::commands {
namespace {

// One keyring profile and one device, R1, for imported ids to collide with. Several tests also
// compare the file with this text afterwards to show that nothing was written.
constexpr std::string_view k_inventory =
    "[auth.lab]\n"
    "username = \"ops\"\n"
    "secret = { backend = \"keyring\", key = \"lab\" }\n"
    "\n"
    "[[device]]\n"
    "id = \"R1\"\n"
    "host = \"10.0.0.1\"\n"
    "vendor = \"junos\"\n"
    "auth = \"lab\"\n";

TEST(ImportPreview, IdsCollisionsAndIdentities) {
  Profile user(k_inventory);
  const fs::path source = user.dir / "list.csv";
  write_file(source,
             "name,host,username,key_path\n"
             "R1,10.1.0.1,admin,/k/a.pem\n"
             "R1,10.1.0.2,admin,/k/a.pem\n"
             "r 1!,10.1.0.3,,\n"
             "R1,10.1.0.4,,\n"
             "x,10.1.0.5,ops,\n");
  const Json p = user.preview("csv", source);
  // R1 is in the inventory, so the first row keeps that id and is marked as colliding. Later rows
  // of the same name get the next free suffix, R1-2 and then R1-3, and no longer collide. "r 1!"
  // becomes r-1: the space turns into a hyphen and the exclamation mark goes.
  std::vector<std::pair<std::string, bool>> ids;
  for (const Json& row : p["rows"]) ids.emplace_back(row["id"], row["collides"]);
  EXPECT_EQ(ids, (std::vector<std::pair<std::string, bool>>{
                     {"R1", true}, {"R1-2", false}, {"r-1", false}, {"R1-3", false}, {"x", false}}));
  // The identity key joins user name and key path with a bar, and either part may be empty:
  // "user:admin|/k/a.pem" here, "user:|" for a row with neither. The list has no port or vendor
  // column, so the port is 22 and the vendor "unknown".
  EXPECT_EQ(p["rows"][0], Json::parse(R"({"id":"R1","host":"10.1.0.1","port":22,"username":"admin",
      "vendor":"unknown","group":null,"jump_host":null,"identity_key":"user:admin|/k/a.pem","collides":true})"));
  // The five rows fold into three identities, in the order in which they first appear. A key path
  // leads to the ssh_key backend; without one the kind is unknown and keyring is suggested.
  EXPECT_EQ(p["identities"], Json::parse(R"j([
      {"key":"user:admin|/k/a.pem","login":"admin","count":2,"auth_kind":"public_key_file",
       "suggested_backend":"ssh_key","key_path":"/k/a.pem"},
      {"key":"user:|","login":"(default user)","count":2,"auth_kind":"unknown",
       "suggested_backend":"keyring","key_path":null},
      {"key":"user:ops|","login":"ops","count":1,"auth_kind":"unknown","suggested_backend":"keyring",
       "key_path":null}])j"));
  EXPECT_EQ(p["warnings"], Json::array({"5 of 5 connection(s) name no vendor \u2014 the agent runs no command on a "
                                        "device without one; set the vendor in the review"}));
  // A preview changes nothing.
  EXPECT_EQ(read_file(user.file), k_inventory);
}

TEST(ImportPreview, WarningsAndFailuresOfTheSource) {
  Profile user(k_inventory);
  const fs::path config = user.dir / "config";
  write_file(config, "Host *\n  User x\nHost r1\nInclude a\n");
  // The Host * block gives a warning but no row, so the vendor warning counts one connection, r1.
  // Arrays are compared in order, which fixes the order of the warnings too.
  EXPECT_EQ(user.preview("ssh_config", config)["warnings"],
            Json::array({"skipped wildcard-only `Host *` (a defaults block, not a host)",
                         "1 `Include` directive(s) not followed \xE2\x80\x94 only the chosen file was read",
                         "1 of 1 connection(s) name no vendor \u2014 the agent runs no command on a device without "
                         "one; set the vendor in the review"}));

  const fs::path missing = user.dir / "missing.xml";
  EXPECT_EQ(user.refused("preview_import", {{"source", "secure_crt"}, {"path", missing.string()}}),
            "cannot read " + missing.string() + ": No such file or directory (os error 2)");
  const fs::path bad = user.dir / "bad.xml";
  // The element is left open to make the XML invalid. Just the prefix of the refusal is compared,
  // since what follows it is the detail of the parse error.
  write_file(bad, "<Servers>");
  EXPECT_TRUE(
      user.refused("preview_import", {{"source", "mt_putty"}, {"path", bad.string()}}).starts_with("XML parse error: "));
  // A CSV file without a host column is refused as a whole, not row by row, because no row could
  // give a device an address.
  write_file(bad, "name\nx\n");
  EXPECT_EQ(user.refused("preview_import", {{"source", "csv"}, {"path", bad.string()}}),
            "CSV parse error: missing required `host` column");
  // "telnet" is no import source, so the refusal speaks of the argument and not of the file.
  EXPECT_TRUE(user.refused("preview_import", {{"source", "telnet"}, {"path", bad.string()}})
                  .starts_with("invalid args `source` for command `preview_import`"));
}

// A host that is no host name is refused, a jump host that names no device
// is flagged, and a UTF-16 file without a byte-order mark is read as such.
TEST(ImportPreview, HostsJumpHostsAndUtf16WithoutAMark) {
  Profile user(k_inventory);
  const fs::path config = user.dir / "config";
  write_file(config,
             "Host a\n HostName \"bad host\"\nHost b\n ProxyJump a\nHost c\n ProxyJump R1\n"
             "Host d\n HostName 'q\"uote'\nHost e\n ProxyJump b\nHost f\n ProxyJump ops@b:2222\n");
  const Json p = user.preview("ssh_config", config);
  std::vector<std::string> ids;
  for (const Json& row : p["rows"]) ids.push_back(row["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "e", "f"}));
  // a and d are dropped for their hosts. b jumps through a, which is in the file but was dropped,
  // so b is kept with a warning. The others pass: R1 is in the inventory, b is a row here, and
  // ops@b:2222 comes down to b once user and port are taken off.
  EXPECT_EQ(p["warnings"],
            Json::array({"skipped 'a': its host holds a space, a quote or a line break, which no host name or address "
                         "has",
                         "skipped 'd': its host holds a space, a quote or a line break, which no host name or address "
                         "has",
                         "4 of 4 connection(s) name no vendor \u2014 the agent runs no command on a device without "
                         "one; set the vendor in the review",
                         "'b': jump host `a` names no device of the inventory or of this file"}));

  const fs::path csv = user.dir / "list.csv";
  std::string utf16;
  // A zero after each byte gives UTF-16 with the low byte first. That is right for the ASCII
  // characters, so only the accented letter needs the repair below.
  for (const char ch : std::string_view("name,host,port,vendor\nr\xC3\xA9,10.0.0.1,99999,cisco_nxos\n")) {
    utf16 += ch;
    utf16 += '\0';
  }
  // "é" as one UTF-16 unit, not its two UTF-8 bytes.
  utf16.replace(utf16.find("\xC3\0\xA9\0"), 4, std::string("\xE9\0", 2));
  write_file(csv, utf16);
  const Json q = user.preview("csv", csv);
  ASSERT_EQ(q["rows"].size(), 1u);
  EXPECT_EQ(q["rows"][0]["host"], "10.0.0.1");
  // The accented letter has no place in an id, so the name is cut down to "r". The vendor is
  // translated as well, from cisco_nxos to nxos.
  EXPECT_EQ(q["rows"][0]["id"], "r");
  EXPECT_EQ(q["rows"][0]["vendor"], "nxos");
  EXPECT_EQ(q["rows"][0]["port"], 0);
  // A port outside the range does not drop the row: it is set to 0 and flagged for the review. The
  // header counts as row 1, which makes this row 2, and as the row names a vendor there is no
  // vendor warning.
  EXPECT_EQ(q["warnings"], Json::array({"row 2: port `99999` is not a port number (1\u201365535)"}));

  // Line breaks and tabs inside a quoted host: the row is refused, not read
  // as a host the SSH library would take apart.
  write_file(csv, "name,host\nnl,\"10.0.0.1\nProxyCommand x\"\ncr,\"10.0.0.2\rx\"\ntab,\"10.0.0.3\tx\"\nok,10.0.0.4\n");
  const Json r = user.preview("csv", csv);
  ASSERT_EQ(r["rows"].size(), 1u);
  EXPECT_EQ(r["rows"][0]["id"], "ok");
  std::vector<std::string> refused;
  for (const Json& w : r["warnings"]) {
    const std::string text = w;
    // The list may hold other warnings, such as the one about vendors, so the refusals are picked
    // by their ending. Each is then cut before its closing quote, which leaves "skipped 'nl".
    if (text.ends_with("': its host holds a space, a quote or a line break, which no host name or address has")) {
      refused.push_back(text.substr(0, text.find("': ")));
    }
  }
  EXPECT_EQ(refused, (std::vector<std::string>{"skipped 'nl", "skipped 'cr", "skipped 'tab"})) << r["warnings"].dump();
}

TEST(ImportPreview, SixtyFourMebibyteLimit) {
  Profile user(k_inventory);
  const fs::path at_limit = user.dir / "at_limit";
  const fs::path above = user.dir / "above";
  for (const auto& [path, size] :
       {std::pair{at_limit, importers::k_import_file_limit}, std::pair{above, importers::k_import_file_limit + 1}}) {
    std::ofstream(path) << "Host r1\n";
    // Growing a file with resize_file fills it with zero bytes, so each file is one Host line
    // followed by zeros and reaches the exact size without being written out in full.
    fs::resize_file(path, size);
  }
  // The limit itself is allowed: 67108864 bytes are read, and the zeros after the Host line add no
  // row. One byte more is refused with both numbers in the message.
  const Json p = user.preview("ssh_config", at_limit);
  ASSERT_EQ(p["rows"].size(), 1u);
  EXPECT_EQ(p["rows"][0]["id"], "r1");
  EXPECT_EQ(user.refused("preview_import", {{"source", "ssh_config"}, {"path", above.string()}}),
            "file is too large to import (67108865 bytes; limit 67108864)");
}

TEST(ImportPreview, Windows1252AndTheInventoryErrorState) {
  // The id is a number where text is needed, so this inventory cannot be loaded and commands that
  // need it are refused.
  Profile broken("[[device]]\nid = 1\n");
  const fs::path source = broken.dir / "list.csv";
  write_file(source, "host\ncaf\xE9.lab\n");
  // The source is read first: its own fault shows before the inventory's.
  EXPECT_EQ(broken.refused("preview_import", {{"source", "csv"}, {"path", (broken.dir / "none").string()}}),
            "cannot read " + (broken.dir / "none").string() + ": No such file or directory (os error 2)");
  // list_devices shows how the inventory's error reads. The preview of a readable source must give
  // the same text, so the error is passed on unchanged.
  const std::string stored = broken.refused("list_devices", Json::object());
  EXPECT_EQ(broken.refused("preview_import", {{"source", "csv"}, {"path", source.string()}}), stored);

  Profile user(k_inventory);
  // The byte E9 followed by a dot is not valid UTF-8, but in Windows-1252 it is an accented e. The
  // preview must return it as the two UTF-8 bytes C3 A9.
  write_file(user.dir / "list.csv", "host\ncaf\xE9.lab\n");
  EXPECT_EQ(user.preview("csv", user.dir / "list.csv")["rows"][0]["host"], "caf\xC3\xA9.lab");
}

// Builds a small valid device form for inventories that have the profile "lab". Keys in extra are
// added or replace those given here, so a case names just what it is about: form("a", {{"port",
// 0}}) differs from a valid form in its port alone.
Json form(std::string id, Json extra = Json::object()) {
  Json d = {{"id", id}, {"host", "192.0.2.7"}, {"vendor", "unknown"}, {"auth", "lab"}};
  d.update(extra);
  return d;
}

TEST(ImportConnections, AllOrNothing) {
  struct Case {
    std::string name;
    Json devices;
    std::string refusal;
  };
  // The first three cases put a valid device "a" before the faulty one, which shows that a device
  // already accepted is not kept when a later one is refused.
  const std::vector<Case> cases = {
      {"id in the inventory", Json::array({form("a"), form("R1")}), "device id 'R1' is already in use"},
      {"same id twice", Json::array({form("a"), form("a")}), "device id 'a' is already in use"},
      {"unknown profile", Json::array({form("a"), form("b", {{"auth", "nope"}})}),
       "device 'b' references unknown auth profile 'nope'"},
      {"own jump host", Json::array({form("a", {{"jump_via", "a"}})}), "jump-host cycle: a -> a"},
      {"unknown jump host", Json::array({form("a", {{"jump_via", "zz"}})}),
       "device 'a' references unknown jump host 'zz'"},
      {"port 0", Json::array({form("a", {{"port", 0}})}),
       "invalid device definition: device 'a' has port 0 (must be 1-65535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile user(k_inventory);
    EXPECT_EQ(user.refused("import_connections", {{"devices", c.devices}}), c.refusal);
    // The file and the list the commands give are both checked, because a refused import must
    // leave either as it was: the same bytes, and R1 as the one device.
    EXPECT_EQ(read_file(user.file), k_inventory);
    EXPECT_EQ(user.ok("list_devices", Json::object()).size(), 1u);
  }
  Profile user(k_inventory);
  // A device may jump through one that a later form adds.
  EXPECT_EQ(user.ok("import_connections", {{"devices", {form("a", {{"jump_via", "b"}}), form("b")}}}), added_only(2));
  EXPECT_EQ(user.ok("import_connections", {{"devices", Json::array()}}), added_only(0));
  // R1 with a and b makes three; the empty import just before is a valid call that adds nothing.
  EXPECT_EQ(user.ok("list_devices", Json::object()).size(), 3u);
  EXPECT_TRUE(tomllib_reads(user.file));
}

// R2 jumps through R1, so a new R1 that jumps through R2 closes a loop. forward_agent on R1 is the
// setting that a replacement may keep or change.
constexpr std::string_view k_two_devices =
    "[auth.lab]\n"
    "username = \"ops\"\n"
    "secret = { backend = \"keyring\", key = \"lab\" }\n"
    "\n"
    "[[device]]\n"
    "id = \"R1\"\n"
    "host = \"10.0.0.1\"\n"
    "vendor = \"junos\"\n"
    "auth = \"lab\"\n"
    "forward_agent = true\n"
    "\n"
    "[[device]]\n"
    "id = \"R2\"\n"
    "host = \"10.0.0.2\"\n"
    "vendor = \"junos\"\n"
    "auth = \"lab\"\n"
    "jump_via = \"R1\"\n";

// The inventory in brief: each device as "id host auth [jump host]", each
// profile as "name user backend".
std::vector<std::string> device_lines(Profile& user) {
  std::vector<std::string> out;
  for (const Json& d : user.ok("list_devices", Json::object())) {
    std::string line = d["id"].get<std::string>() + " " + d["host"].get<std::string>() + " " +
                       d["auth"].get<std::string>();
    if (d["jump_via"].is_string()) line += " via " + d["jump_via"].get<std::string>();
    out.push_back(line);
  }
  return out;
}
std::vector<std::string> profile_lines(Profile& user) {
  std::vector<std::string> out;
  for (const Json& p : user.ok("list_auth_profiles", Json::object())) {
    out.push_back(p["name"].get<std::string>() + " '" + p["username"].get<std::string>() + "' " +
                  p["backend"].get<std::string>());
  }
  return out;
}

// A device id the inventory has is skipped or replaced as asked, and refused
// otherwise; the profiles the import creates are those of the devices it
// writes, and a refusal leaves the file as it was, without any of them.
TEST(ImportConnections, ExistingIdsAndCreatedProfiles) {
  const std::vector<std::string> before_devices = {"R1 10.0.0.1 lab", "R2 10.0.0.2 lab via R1"};
  const std::vector<std::string> only_lab = {"lab 'ops' keyring"};
  // A profile created by an import starts with an empty user name and the prompt backend, which is
  // how "new" shows up here.
  const std::vector<std::string> lab_and_new = {"lab 'ops' keyring", "new '' prompt"};
  // The id is taken, the host is another one and the profile "new" does not exist yet, so the
  // lists afterwards show both whether R1 was overwritten and whether a profile was made for it.
  const Json r1_elsewhere = form("R1", {{"host", "192.0.2.1"}, {"auth", "new"}});
  struct Case {
    std::string name;
    Json args;
    Json reply;            // null when refused
    std::string refusal;   // the start of the refusal
    std::vector<std::string> devices, profiles;
  };
  // A choice counts for ids the inventory already has: in "duplicate skipped" the skip list names
  // "a" too, yet "a" is new and is added. There "new" is not created either, since R1, its one
  // user, was not written. A replace entry is good for one device, so a second R1 in the same
  // import is refused. With createProfiles set, the unknown profile "other" is no fault, and the
  // refusal is about port 0 of "c".
  const std::vector<Case> cases = {
      {"new ids",
       {{"devices", {form("a", {{"auth", "new"}}), form("b", {{"jump_via", "a"}})}}, {"createProfiles", true}},
       {{"added", 2}, {"replaced", Json::array()}, {"skipped", Json::array()}, {"created_profiles", Json::array({"new"})}},
       "",
       {"R1 10.0.0.1 lab", "R2 10.0.0.2 lab via R1", "a 192.0.2.7 new", "b 192.0.2.7 lab via a"},
       lab_and_new},
      {"duplicate skipped",
       {{"devices", {r1_elsewhere, form("a")}}, {"skip", Json::array({"R1", "a"})}, {"createProfiles", true}},
       {{"added", 1}, {"replaced", Json::array()}, {"skipped", Json::array({"R1"})}, {"created_profiles", Json::array()}},
       "",
       {"R1 10.0.0.1 lab", "R2 10.0.0.2 lab via R1", "a 192.0.2.7 lab"},
       only_lab},
      {"duplicate replaced",
       {{"devices", {r1_elsewhere, form("a")}}, {"replace", Json::array({"R1"})}, {"createProfiles", true}},
       {{"added", 1},
        {"replaced", Json::array({"R1"})},
        {"skipped", Json::array()},
        {"created_profiles", Json::array({"new"})}},
       "",
       {"R1 192.0.2.1 new", "R2 10.0.0.2 lab via R1", "a 192.0.2.7 lab"},
       lab_and_new},
      {"skip wins over replace",
       {{"devices", Json::array({r1_elsewhere})},
        {"replace", Json::array({"R1"})},
        {"skip", Json::array({"R1"})},
        {"createProfiles", true}},
       {{"added", 0}, {"replaced", Json::array()}, {"skipped", Json::array({"R1"})}, {"created_profiles", Json::array()}},
       "",
       before_devices,
       only_lab},
      {"duplicate without a choice",
       {{"devices", {form("a", {{"auth", "new"}}), form("R1")}}, {"createProfiles", true}},
       nullptr,
       "device id 'R1' is already in use",
       before_devices,
       only_lab},
      {"replaced twice in one import",
       {{"devices", {r1_elsewhere, form("R1")}}, {"replace", Json::array({"R1"})}, {"createProfiles", true}},
       nullptr,
       "device id 'R1' is already in use",
       before_devices,
       only_lab},
      {"invalid device after valid ones",
       {{"devices", {form("a", {{"auth", "new"}}), form("b", {{"auth", "other"}}), form("c", {{"port", 0}})}},
        {"createProfiles", true}},
       nullptr,
       "invalid device definition: device 'c' has port 0 (must be 1-65535)",
       before_devices,
       only_lab},
      {"replacement that makes a jump loop",
       {{"devices", {form("a", {{"auth", "new"}}), form("R1", {{"jump_via", "R2"}})}},
        {"replace", Json::array({"R1"})},
        {"createProfiles", true}},
       nullptr,
       "jump-host cycle: ",
       before_devices,
       only_lab},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile user(k_two_devices);
    // A null reply marks a case that must be refused. The text is compared by its start because
    // the loop case gives no path after "jump-host cycle: ".
    if (c.reply.is_null()) {
      const std::string text = user.refused("import_connections", c.args);
      EXPECT_TRUE(text.starts_with(c.refusal)) << text;
      EXPECT_EQ(read_file(user.file), k_two_devices);
    } else {
      EXPECT_EQ(user.ok("import_connections", c.args), c.reply);
      EXPECT_TRUE(tomllib_reads(user.file));
    }
    // Runs after either outcome, so a refused import must also leave the devices and profiles that
    // the commands list as they were.
    EXPECT_EQ(device_lines(user), c.devices);
    EXPECT_EQ(profile_lines(user), c.profiles);
  }
}

// A replacing device takes the old one's place in the file and keeps this
// machine's choices that a bundle does not carry; what it does carry, it
// sets, an absent key included.
TEST(ImportConnections, ReplacedDeviceKeepsThisMachinesChoices) {
  Profile user(k_two_devices);
  // The form gives a color but no forward_agent. A bundle does not carry forward_agent, so its
  // absence says nothing and the old value true must stay.
  user.ok("import_connections", {{"devices", Json::array({form("R1", {{"host", "192.0.2.1"}, {"color", "#00ff00"}})})},
                                 {"replace", Json::array({"R1"})}});
  // Taking the first entry also checks the place: the new R1 stands before R2, as the old one did.
  const Json r1 = user.ok("list_devices", Json::object())[0];
  EXPECT_EQ(r1["id"], "R1");
  EXPECT_EQ(r1["host"], "192.0.2.1");
  EXPECT_EQ(r1["vendor"], "unknown");
  EXPECT_EQ(r1["color"], "#00ff00");
  EXPECT_EQ(r1["forward_agent"], true);
  // Here forward_agent is given, so false replaces the value kept before. The color is absent, and
  // as a bundle does carry colors, that absence clears the one set by the first import.
  user.ok("import_connections",
          {{"devices", Json::array({form("R1", {{"forward_agent", false}})})}, {"replace", Json::array({"R1"})}});
  const Json again = user.ok("list_devices", Json::object())[0];
  EXPECT_EQ(again["forward_agent"], false);
  EXPECT_TRUE(again["color"].is_null());
}

}  // namespace
}  // namespace velmora::commands

namespace velmora::commands {
namespace {

// core1 mixes keys that a bundle carries, such as port, tags and netbox_id, with keys it leaves
// out, such as the fonts and forward_agent. edge1 adds a vendor name with a space and a jump host,
// which must both survive the trip.
constexpr std::string_view k_full_inventory =
    "[auth.lab]\n"
    "username = \"ops\"\n"
    "secret = { backend = \"keyring\", key = \"lab\" }\n"
    "\n"
    "[[device]]\n"
    "id = \"core1\"\n"
    "host = \"10.0.0.1\"\n"
    "port = 2222\n"
    "vendor = \"junos\"\n"
    "group = \"Lab/Core\"\n"
    "color = \"#ff0000\"\n"
    "tags = [\"edge\", \"prod\"]\n"
    "auth = \"lab\"\n"
    "syntax_highlighting = true\n"
    "quick_copy_paste = false\n"
    "font_family = \"Hack\"\n"
    "font_size = 14\n"
    "bold_color = true\n"
    "allow_weak_crypto = true\n"
    "netbox_id = \"42\"\n"
    "forward_agent = true\n"
    "\n"
    "[[device]]\n"
    "id = \"edge1\"\n"
    "host = \"10.0.0.2\"\n"
    "vendor = \"Acme OS\"\n"
    "auth = \"lab\"\n"
    "jump_via = \"core1\"\n";

// Preferences travel as a text that is itself JSON, so the bundle escapes it a second time. The
// escaped quotes, the escaped line break and the two-byte letter would show any loss in that step.
const std::string k_preferences =
    "{\"themeId\":\"dark\",\"buttonBars\":[{\"name\":\"say \\\"hi\\\"\\n\"}],\"z\":\"\xC3\xBC\"}";

TEST(SettingsBundle, ExportLayoutAndReply) {
  Profile user;
  const fs::path dest = user.dir / "sub" / "bundle.json";
  // The folder "sub" does not exist yet, so the export has to create it.
  const Json reply = user.ok("export_settings_bundle", {{"destination", dest.string()}, {"preferences", nullptr}});
  const std::string text = read_file(dest);
  EXPECT_EQ(reply, Json({{"bytes_written", text.size()}, {"path", dest.string()}, {"count", 0}}));
  const std::string head = "{\n  \"version\": 1,\n  \"exported_at\": \"";
  // The time is the one part that varies, so the file is taken apart around it. This is an ASSERT
  // because the offsets below count from the end of this head and mean nothing without it.
  ASSERT_TRUE(text.starts_with(head)) << text;
  const std::size_t end = text.find('"', head.size());
  const std::string at = text.substr(head.size(), end - head.size());
  EXPECT_TRUE(at.ends_with("Z")) << at;
  EXPECT_TRUE(core::parse_rfc3339(at).has_value()) << at;
  // Preferences were sent as null and devices were left out; both must be written as null.
  EXPECT_EQ(text.substr(end), "\",\n  \"preferences\": null,\n  \"devices\": null\n}");
  EXPECT_EQ(user.ok("import_settings_bundle", {{"path", dest.string()}}),
            Json({{"version", 1}, {"exported_at", at}, {"preferences", nullptr}, {"devices", nullptr}}));
}

// A bundle never goes over the program's own files, into its folders, or at
// something that is not a regular file: each is refused with its cause and
// left as it was.
TEST(SettingsBundle, ExportNeverWritesOverTheProgramsFiles) {
  Profile user;
  const fs::path own = user.dir / "own";
  // These variables make files in this folder the program's own, so the checks leave the real
  // files of whoever runs the test alone. The inventory to protect is therefore the one in "own",
  // not the fixture's.
  velmora::testing::EnvGuard env{{"VELMORA_INVENTORY", (own / "velmora.toml").string()},
                                 {"VELMORA_CONFIG", (own / "config.toml").string()},
                                 {"VELMORA_KNOWN_HOSTS", (own / "known_hosts.toml").string()},
                                 {"VELMORA_AGENT_CHAT_HISTORY_DIR", (own / "history").string()}};
  const std::map<fs::path, std::string> kept = {
      {own / "velmora.toml", "[[device]]\nid = \"core1\"\n"},
      {own / "config.toml", "[developer]\n"},
      {own / "known_hosts.toml", "# pins\n"},
      {own / "history" / "chat.json", "{}"},
  };
  for (const auto& [path, text] : kept) write_file(path, text);
  // Opening a pipe for writing normally waits until something reads from it, so the export has to
  // look at the file's type first or the call would hang.
  ASSERT_EQ(::mkfifo((user.dir / "pipe").c_str(), 0600), 0);
  // The path with a dot in the middle is the known hosts file in another spelling, which a plain
  // comparison of texts would miss. new.json does not exist yet: the history folder is closed as a
  // whole, not just the files in it.
  const std::pair<fs::path, std::string> cases[] = {
      {own / "velmora.toml", "it is the program's own inventory"},
      {own / "config.toml", "it is the program's own settings file"},
      {own / "." / "known_hosts.toml", "it is the program's own known hosts file"},
      {own / "history" / "chat.json", "it is inside the program's own chat history folder"},
      {own / "history" / "new.json", "it is inside the program's own chat history folder"},
      {user.dir / "pipe", "it is not a regular file"},
  };
  for (const auto& [destination, why] : cases) {
    SCOPED_TRACE(destination.string());
    const std::string text = user.refused("export_settings_bundle", {{"destination", destination.string()}});
    EXPECT_TRUE(text.starts_with("cannot write to " + destination.string() + ": " + why)) << text;
  }
  // A refusal alone is not enough: a file could have been emptied before the check, so the
  // contents are read again.
  for (const auto& [path, text] : kept) EXPECT_EQ(read_file(path), text) << path;
  EXPECT_FALSE(fs::exists(own / "history" / "new.json"));
  EXPECT_TRUE(fs::is_fifo(user.dir / "pipe"));
}

TEST(SettingsBundle, ImportChecks) {
  Profile user;
  struct Case {
    std::string name;
    std::string text;
    std::string outcome;  // the reply, or the start of the refusal
  };
  // Versions up to 1 are accepted, 0 included; a newer one gets its own message. Unknown keys are
  // dropped, absent payloads become null, and the reply has a fixed key order. The array form
  // gives the fields by position and is refused when it is short. A repeated key is refused too,
  // although the JSON library would by default keep the last value. A payload must be text or
  // null, so an object is not taken.
  const std::vector<Case> cases = {
      {"version 0", R"({"version":0,"exported_at":"x"})",
       R"({"version":0,"exported_at":"x","preferences":null,"devices":null})"},
      {"extra keys", R"({"exported_at":"x","other":[1],"version":1,"preferences":"p"})",
       R"({"version":1,"exported_at":"x","preferences":"p","devices":null})"},
      {"array form", R"([1,"x",null,"[]"])", R"({"version":1,"exported_at":"x","preferences":null,"devices":"[]"})"},
      {"version 2", R"({"version":2,"exported_at":"x"})",
       "this bundle was written by a newer Velmora (format v2, this build reads v1). Update Velmora and try again."},
      {"no version", R"({"exported_at":"x"})", "not a Velmora settings bundle: "},
      {"no time", R"({"version":1})", "not a Velmora settings bundle: "},
      {"key twice", R"({"version":1,"version":1,"exported_at":"x"})", "not a Velmora settings bundle: "},
      {"text after", R"({"version":1,"exported_at":"x"} x)", "not a Velmora settings bundle: "},
      {"object payload", R"({"version":1,"exported_at":"x","preferences":{}})", "not a Velmora settings bundle: "},
      {"text version", R"({"version":"1","exported_at":"x"})", "not a Velmora settings bundle: "},
      {"short array", R"([1,"x"])", "not a Velmora settings bundle: "},
      {"not json", "version = 1", "not a Velmora settings bundle: "},
  };
  const fs::path path = user.dir / "b.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    // Called on the harness directly, because ok would parse the reply and lose the order of its
    // keys, which the comparison as text is meant to check.
    const json::Reply r = user.h.call("import_settings_bundle", {{"path", path.string()}});
    if (c.outcome.starts_with("{")) {
      EXPECT_TRUE(r.ok) << r.text;
      EXPECT_EQ(r.text, c.outcome);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(r.text.starts_with(c.outcome)) << r.text;
    }
  }
  EXPECT_EQ(user.refused("import_settings_bundle", {{"path", (user.dir / "none.json").string()}}),
            "could not read " + (user.dir / "none.json").string() + ": No such file or directory (os error 2)");
}

TEST(SettingsBundle, EightMebibyteCap) {
  Profile user;
  const std::string body = R"({"version":1,"exported_at":"x"})";
  const fs::path at_cap = user.dir / "at_cap.json";
  const fs::path above = user.dir / "above.json";
  // Spaces after the object pad the file without changing what it says, so size alone decides: a
  // file of exactly the limit is read, and one byte more is refused.
  write_file(at_cap, body + std::string(k_bundle_size_limit - body.size(), ' '));
  write_file(above, body + std::string(k_bundle_size_limit + 1 - body.size(), ' '));
  EXPECT_EQ(user.ok("import_settings_bundle", {{"path", at_cap.string()}})["version"], 1);
  EXPECT_EQ(user.refused("import_settings_bundle", {{"path", above.string()}}),
            "bundle is larger than 8 MB \xE2\x80\x94 refusing to parse");
}

// Whatever the page or a hand-made file puts in, a bundle's devices carry
// only the keys that may move between machines.
TEST(SettingsBundle, DevicesCarryOnlyTheBundleKeys) {
  Profile user;
  const Json device = {{"id", "r1"},
                       {"host", "h"},
                       {"port", 22},
                       {"vendor", "junos"},
                       {"auth", "lab"},
                       {"forward_agent", true},
                       {"allow_weak_crypto", true},
                       {"secret", {{"backend", "keyring"}, {"key", "k"}}},
                       {"password", "hunter2"},
                       {"font_size", 14}};
  const fs::path dest = user.dir / "bundle.json";
  user.ok("export_settings_bundle", {{"destination", dest.string()}, {"devices", Json::array({device}).dump()}});
  // The search runs over the whole file and not over the parsed devices, so a key or the password
  // would be found wherever it ended up.
  const std::string text = read_file(dest);
  for (std::string_view gone : {"forward_agent", "allow_weak_crypto", "secret", "hunter2", "font_size"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  }
  // This file is written without the export and its filter, so the import has to drop the keys
  // itself. devices is a list stored as text, hence the inner dump. The 7 is no device and comes
  // back unchanged, in its place.
  write_file(dest, Json({{"version", 1}, {"exported_at", "x"}, {"devices", Json::array({device, 7}).dump()}}).dump());
  const Json back = Json::parse(
      user.ok("import_settings_bundle", {{"path", dest.string()}})["devices"].get<std::string>());
  EXPECT_EQ(back, Json::array({{{"id", "r1"}, {"host", "h"}, {"port", 22}, {"vendor", "junos"}, {"auth", "lab"}}, 7}));
  // Text that is not a list of devices stays as it is, for the page to report.
  write_file(dest, R"({"version":1,"exported_at":"x","devices":"not json"})");
  EXPECT_EQ(user.ok("import_settings_bundle", {{"path", dest.string()}})["devices"], "not json");
}

// Export from one profile, import into an empty one the way the page applies
// a bundle: the same preferences and devices, without the keys a bundle does
// not carry, and the devices' login profiles created empty, to complete.
TEST(SettingsBundle, RoundTripIntoAnEmptyProfile) {
  Profile from(k_full_inventory);
  Json devices = from.ok("list_devices", Json::object());
  const fs::path bundle = from.dir / "bundle.json";
  from.ok("export_settings_bundle",
          {{"destination", bundle.string()}, {"preferences", k_preferences}, {"devices", devices.dump()}});

  Profile to;
  const Json got = to.ok("import_settings_bundle", {{"path", bundle.string()}});
  EXPECT_EQ(got["preferences"], k_preferences);
  const Json carried = Json::parse(got["devices"].get<std::string>());
  // The target has no profile, and both devices log in with "lab", so one profile is created and
  // reported once. The devices go in just as the bundle returned them.
  EXPECT_EQ(to.ok("import_connections", {{"devices", carried}, {"createProfiles", true}}),
            Json({{"added", 2},
                  {"replaced", Json::array()},
                  {"skipped", Json::array()},
                  {"created_profiles", Json::array({"lab"})}}));
  // What the target should list is the source's own list with the keys a bundle leaves out set to
  // null, as an unset key is shown. Everything else must be equal, including the port 2222, the
  // tags and the jump host.
  Json want = devices;
  for (Json& d : want) {
    for (const char* key : {"font_family", "font_size", "bold_color", "allow_weak_crypto", "forward_agent"})
      d[key] = nullptr;
  }
  EXPECT_EQ(to.ok("list_devices", Json::object()), want);
  EXPECT_TRUE(tomllib_reads(to.file));
}

}  // namespace
}  // namespace velmora::commands

// The file-transfer commands through the bridge the page uses, against real
// sshd servers on loopback with OpenSSH's sftp-server, and the local
// commands on a fresh temporary folder.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "connect_fixture.hpp"
#include "sshd_fixture.hpp"
#include "velmora/commands/files/files_commands.hpp"
#include "velmora/commands/kernel/connect_plan.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

using namespace velmora::ssh::testing;
using testing::install_connect_states;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;
using velmora::testing::EnvGuard;

// The sshd setting that offers the sftp subsystem. A server started without it accepts the login
// and then refuses the subsystem, which ConnectFailuresAndTheSwitch makes use of.
const std::vector<std::string> k_sftp_line = {"Subsystem sftp /usr/lib/openssh/sftp-server"};

// Builds one inventory entry, ending in a blank line, so that the results for several devices can
// simply be joined. The text in `extra` lands inside the same entry, as the jump_via line of the
// jump host test does.
std::string files_device(const std::string& id, std::uint16_t port, const std::string& extra = "") {
  return "[[device]]\nid = \"" + id + "\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) +
         "\nvendor = \"linux\"\nauth = \"lab\"\n" + extra + "\n";
}

// Made on first use, shared by the tests and never deleted, so no destructor has to join its
// threads at program exit. It has two threads on purpose small enough that a few blocked transfers
// would use it up, which the test with eight FIFOs depends on.
runtime::BlockingPool& files_pool() {
  static auto* pool = new runtime::BlockingPool(2);
  return *pool;
}

// Runs the commands on a harness whose runtime moves on only while a test pumps it. A test starts
// its servers, passes their inventory entries to start(), and then works through call() or ok(),
// which pump until the reply is there. Between those calls the servers' own processes go on, but
// the program's coroutines stand still.
class FilesCommandsTest : public ::testing::Test {
 protected:
  FilesCommandsTest() { key = make_key(tmp.path(), "id", "ed25519"); }

  // Disconnects what a test left open. This happens in the destructor's body, where the harness
  // and the temporary folder still exist. A test that never called start() has no files state and
  // nothing to close.
  ~FilesCommandsTest() override {
    if (!files) return;
    std::vector<std::string> open;
    // The ids are copied first, because each files_disconnect takes its entry out of the map being
    // walked here.
    for (const auto& [id, session] : files->sessions) open.push_back(id);
    for (const auto& id : open) h.call("files_disconnect", {{"sessionId", id}});
  }

  // Call it once, after the servers have been made, since `devices` carries their port numbers.
  // Until then `files` is null and none of the files commands is registered.
  void start(const std::string& devices) {
    // The stream is a temporary, so the inventory is flushed and closed at the end of this
    // statement, before its path is handed to the connect states.
    std::ofstream(inventory_path, std::ios::trunc)
        << "[auth.lab]\nusername = \"" + current_user() + "\"\nsecret = { backend = \"ssh_key\", path = \"" +
               key.string() + "\" }\n\n"
        << devices;
    state = install_connect_states(h, inventory_path);
    files = std::make_shared<FilesState>();
    files->pool = &files_pool();
    h.states().manage(files);
    register_files_commands(h.registry(), files_pool());
  }

  // Turns the runtime until done() holds or the limit has passed. The condition is asked before
  // each turn and once more after the deadline, so a state reached in the very last turn still
  // counts. The result must be checked by the caller, as running out of time is not a test failure
  // in itself.
  template <class Done>
  bool pump_until(Done done, std::chrono::seconds limit = std::chrono::seconds(40)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The time is the bound that matters: a busy transfer readies work on
    // almost every turn.
    // A state seen once counts: what the server does on its own (a partial
    // file renamed) may undo it before a second look.
    for (long i = 0; i < 1'000'000'000L && std::chrono::steady_clock::now() < deadline; ++i) {
      if (done()) return true;
      // An io_context that has run out of work stays stopped, and would return from each later run
      // at once without doing anything; restart() clears that before each turn.
      h.runtime().restart();
      // Everything ready runs before the next look at the events, which
      // reads them all.
      if (h.runtime().run_one_for(std::chrono::milliseconds(20)) > 0) h.runtime().poll();
    }
    return done();
  }

  // Reads all events recorded since the harness began, so what an earlier step caused is still in
  // the result. It parses every match again on each call, which suits tests with few updates;
  // final_update in the folder fixture keeps its place instead.
  std::vector<Json> events_now(const std::string& name) const {
    std::vector<Json> found;
    for (const auto& e : h.events()) {
      if (e.name == name) found.push_back(Json::parse(e.payload_json));
    }
    return found;
  }

  // Trusts every host key asked about so far.
  void trust_asked_host_keys() {
    const auto asked = events_now("host-key:confirm");
    // The position is kept across calls, so each question is answered once however often a pump
    // comes by. With one answered and two asked, only the second is handled now.
    while (answered_ < asked.size()) {
      const auto port = asked[answered_++]["port"].get<std::uint16_t>();
      // Goes through the harness directly: the fixture's own call() pumps with this very function
      // in its condition and would come back here.
      EXPECT_EQ(h.call("verify_host_key", {{"args", {{"host", "127.0.0.1"}, {"port", port}, {"trust", true}}}}),
                Reply::success("null"));
    }
  }

  // Runs a command, trusting every host key it is asked about.
  Reply call(const std::string& name, Json args) {
    // The command is only started here, not waited for. A connect may stop to ask about a host key
    // and cannot finish before verify_host_key is answered, so the answers are given from inside
    // the condition that waits for the reply.
    auto pending = h.start(name, std::move(args));
    pump_until([&] {
      trust_asked_host_keys();
      return pending->ready();
    });
    // A command that never answers is turned into a rejection with its own text, so a hang shows
    // up as a failed comparison in the test.
    return pending->get().value_or(Reply::rejection("no reply within the test's limit"));
  }

  // For commands that must succeed. A rejection is recorded as a failure with the command's name
  // and text, but the test goes on with a null value, so callers check is_object() or the size
  // before they index into the result.
  Json ok(const std::string& name, Json args) {
    const auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok) << name << ": " << reply.text;
    return reply.ok ? Json::parse(reply.text) : Json();
  }

  // Turns the entry list into a map, so that tests can look entries up without relying on the
  // order of the listing.
  std::map<std::string, Json> names_in(const Json& listing) {
    std::map<std::string, Json> out;
    for (const auto& e : listing["entries"]) out[e["name"].get<std::string>()] = e;
    return out;
  }

  // The order of these members matters. The folder comes first because the guard, the inventory
  // path and the key are built from its path, and it is destroyed last. The guard stands before
  // the harness, so the environment is already changed when the harness is made.
  TempDir tmp;
  // The transfers' journal of partial files stays out of the user's own
  // settings.
  EnvGuard config{{"XDG_CONFIG_HOME", (tmp.path() / "config").string()}};
  fs::path inventory_path = tmp.path() / "inventory.toml";
  fs::path key;
  bridge::testing::Harness h;
  std::shared_ptr<connect::ConnectState> state;
  std::shared_ptr<FilesState> files;
  std::size_t answered_ = 0;
};

// Client and server share one file system here, so the test prepares files directly on disk and
// checks what the remote commands did in the same place.
TEST_F(FilesCommandsTest, BrowsesAndChangesTheDevicesFolders) {
  Sshd sshd(tmp.path(), k_sftp_line);
  sshd.authorize(key);
  start(files_device("router", sshd.port()));
  const auto info = ok("files_connect", {{"deviceId", "router"}});
  ASSERT_TRUE(info.is_object());
  const auto id = info["session_id"].get<std::string>();
  EXPECT_TRUE(core::is_uuid(id));
  EXPECT_EQ(info["label"], "router");
  EXPECT_FALSE(info["home"].get<std::string>().empty());

  // The listing gives back resolved paths, and the temporary folder may itself be reached through
  // a link, so the expected paths are built from the canonical one.
  const fs::path base = fs::canonical(tmp.path());
  const auto work = (base / "work").string();
  EXPECT_EQ(call("files_mkdir", {{"sessionId", id}, {"path", work}}), Reply::success("null"));
  // Three of these six names can be carried and three cannot. Together with the folder "tree" made
  // below, that gives the four entries and three skipped names expected of the listing.
  for (const char* name : {"with space", "caf\xc3\xa9", "-dash", "new\nline", "back\\slash", "tab\there"}) {
    velmora::testing::write_file(base / "work" / name, "x");
  }
  fs::create_directories(base / "work" / "tree" / "deeper");
  velmora::testing::write_file(base / "work" / "tree" / "deeper" / "f", "x");

  // The extra slashes at the end must not come back: the reply names the folder in its plain form,
  // and its parent is worked out from that.
  const auto listing = ok("files_list_dir", {{"sessionId", id}, {"path", work + "//"}});
  EXPECT_EQ(listing["path"], work);
  EXPECT_EQ(listing["parent"], base.string());
  EXPECT_EQ(listing["truncated"], false);
  const auto names = names_in(listing);
  // The names with a newline, a backslash or a tab are left out, and counted.
  EXPECT_EQ(names.size(), 4u) << listing.dump();
  EXPECT_EQ(listing["skipped"], 3);
  for (const char* name : {"with space", "caf\xc3\xa9", "-dash", "tree"}) EXPECT_TRUE(names.contains(name)) << name;
  EXPECT_EQ(names.at("tree")["kind"], "dir");
  // Nine characters are three each for owner, group and others, which leaves no place for a
  // leading letter with the file type.
  EXPECT_EQ(names.at("-dash")["perms"].get<std::string>().size(), 9u);

  const auto root = ok("files_list_dir", {{"sessionId", id}, {"path", "/"}});
  EXPECT_EQ(root["path"], "/");
  EXPECT_TRUE(root["parent"].is_null());

  EXPECT_EQ(call("files_rename", {{"sessionId", id}, {"from", work + "/-dash"}, {"to", work + "/renamed"}}),
            Reply::success("null"));
  EXPECT_TRUE(fs::exists(base / "work" / "renamed"));
  EXPECT_EQ(call("files_rename", {{"sessionId", id}, {"from", work + "/gone"}, {"to", work + "/x"}}),
            Reply::rejection("remote rename failed for " + work + "/gone: No such file: No such file"));
  // A folder that still holds something survives a plain delete. Only the beginning of the text is
  // compared, so the reason given after it is not pinned down. The same folder then goes with the
  // recursive flag.
  const auto not_empty = call("files_delete", {{"sessionId", id}, {"path", work + "/tree"}, {"recursive", false}});
  EXPECT_FALSE(not_empty.ok);
  EXPECT_TRUE(not_empty.text.starts_with("remote delete failed for " + work + "/tree: ")) << not_empty.text;
  EXPECT_EQ(call("files_delete", {{"sessionId", id}, {"path", work + "/tree"}, {"recursive", true}}),
            Reply::success("null"));
  EXPECT_FALSE(fs::exists(base / "work" / "tree"));

  EXPECT_EQ(call("files_disconnect", {{"sessionId", id}}), Reply::success("null"));
  // The first disconnect took the id out of the state, so a second one, and a listing after it,
  // find no such session.
  EXPECT_EQ(call("files_disconnect", {{"sessionId", id}}), Reply::rejection("session " + id + " not found"));
  EXPECT_EQ(call("files_list_dir", {{"sessionId", id}, {"path", "/"}}),
            Reply::rejection("session " + id + " not found"));
  EXPECT_TRUE(events_now("files:" + id + ":closed").empty()) << "a user's disconnect is not announced";
}

// Loses the server under an open session and brings it back. The steps build on each other: one
// close is announced, commands are refused while the session is closed, and a reconnect makes the
// same session id usable again.
TEST_F(FilesCommandsTest, ALostConnectionIsAnnouncedOnceAndReconnectKeepsTheSession) {
  auto sshd = std::make_unique<Sshd>(tmp.path(), k_sftp_line);
  sshd->authorize(key);
  start(files_device("router", sshd->port()));
  const auto info = ok("files_connect", {{"deviceId", "router"}});
  ASSERT_TRUE(info.is_object());
  const auto id = info["session_id"].get<std::string>();
  const auto closed_event = "files:" + id + ":closed";

  // Ending only the listening process would leave the open connection running; the wait below
  // needs the session's own processes to go as well.
  sshd->kill_with_sessions();
  ASSERT_TRUE(pump_until([&] { return !events_now(closed_event).empty(); }));
  EXPECT_EQ(events_now(closed_event)[0], (Json{{"session_id", id}, {"reason", "the file-transfer connection closed"}}));
  EXPECT_EQ(call("files_list_dir", {{"sessionId", id}, {"path", "/"}}),
            Reply::rejection("the file-transfer session is closed \u2014 reconnect to continue"));

  sshd->start();  // the same port, inventory and key
  // The reply carries only the home folder, because the page already knows the session id and
  // keeps using it.
  const auto home = ok("files_reconnect", {{"sessionId", id}});
  EXPECT_EQ(home, (Json{{"home", info["home"]}}));
  const auto listing = ok("files_list_dir", {{"sessionId", id}, {"path", "/"}});
  EXPECT_EQ(listing["path"], "/");
  // Still one event after the reconnect: putting the new client in the old one's place announces
  // nothing, and the session keeps its single entry.
  EXPECT_EQ(events_now(closed_event).size(), 1u);
  EXPECT_EQ(files->sessions.size(), 1u);
}

// Covers connects that fail at different points, and the configuration switch that turns the
// feature off.
TEST_F(FilesCommandsTest, ConnectFailuresAndTheSwitch) {
  Sshd without_sftp(tmp.path());
  without_sftp.authorize(key);
  start(files_device("plain", without_sftp.port()));
  // The login works here and only the subsystem request is refused. Like the unknown device below
  // it, the attempt must leave no entry in the session map.
  const auto refused = call("files_connect", {{"deviceId", "plain"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.find("would not start the 'sftp' subsystem (the device refused the subsystem request)") !=
              std::string::npos)
      << refused.text;
  EXPECT_EQ(call("files_connect", {{"deviceId", "nobody"}}), Reply::rejection("device 'nobody' not found"));
  EXPECT_TRUE(files->sessions.empty());

  // The variable is changed after the commands were registered, so they have to read it when they
  // are called. The guard holds until the end of the test.
  EnvGuard off{{"VELMORA_FILES_ENABLED", "0"}};
  const Reply disabled = Reply::rejection("file transfer is disabled by configuration");
  EXPECT_EQ(call("files_connect", {{"deviceId", "plain"}}), disabled);
  EXPECT_EQ(call("files_list_dir", {{"sessionId", "x"}, {"path", "/"}}), disabled);
  EXPECT_EQ(call("files_local_roots", Json::object()), disabled);
  // Disconnecting is not covered by the switch: it gets as far as looking for the session, so one
  // that is still open can be closed after the feature was turned off.
  EXPECT_EQ(call("files_disconnect", {{"sessionId", "x"}}), Reply::rejection("session x not found"));
}

// Reaches a device whose inventory entry names another device as its jump host.
TEST_F(FilesCommandsTest, ThroughAJumpHost) {
  fs::create_directories(tmp.path() / "jump-dir");
  fs::create_directories(tmp.path() / "device-dir");
  // The jump host logs each forwarding it is asked for.
  std::vector<std::string> jump_lines = k_sftp_line;
  jump_lines.push_back("LogLevel DEBUG1");
  // Each server gets a folder of its own, so that the files of one do not meet those of the other.
  Sshd jump(tmp.path() / "jump-dir", jump_lines);
  Sshd device(tmp.path() / "device-dir", k_sftp_line);
  jump.authorize(key);
  device.authorize(key);
  start(files_device("bastion", jump.port()) + files_device("router", device.port(), "jump_via = \"bastion\""));
  const auto info = ok("files_connect", {{"deviceId", "router"}});
  ASSERT_TRUE(info.is_object());
  const auto listing = ok("files_list_dir", {{"sessionId", info["session_id"]}, {"path", "/"}});
  EXPECT_EQ(listing["path"], "/");
  // Both servers listen on loopback, so a direct connection would give the same listing. Only the
  // jump host's log, which names the device's port as a forwarding target, shows which way the
  // connection went.
  const std::string forwarded = "target 127.0.0.1 port " + std::to_string(device.port());
  EXPECT_NE(jump.log().find(forwarded), std::string::npos) << jump.log();
}

// Covers a connect command that is dropped while its detached task is still at work. The task
// finds nobody to take the session and has to close it again.
TEST_F(FilesCommandsTest, AConnectWhoseCallerWentAwayKeepsNoSession) {
  Sshd sshd(tmp.path(), k_sftp_line);
  sshd.authorize(key);
  start(files_device("router", sshd.port()));
  // Pin the key first, so that the detached task asks nothing.
  const auto first = ok("files_connect", {{"deviceId", "router"}});
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(call("files_disconnect", {{"sessionId", first["session_id"]}}), Reply::success("null"));

  // The test runs the task itself and not the command, because it needs the receiving end of the
  // reply in its own hands. The plan has to be made first, as the task takes the connection's
  // settings and target ready made.
  auto plan = runtime::block_on(plan_device_connect(h.app().handle(), h.states().get<SecretsState>()->registry,
                                                    "router"));
  ASSERT_TRUE(plan);
  // The receiver is moved into a scope that ends at once, so the reply has nowhere to go even
  // before the task starts.
  auto [sender, receiver] = runtime::oneshot<Result<files::FilesSessionInfo>>();
  { auto gone = std::move(receiver); }
  auto task = runtime::spawn(h.runtime().get_executor(), run_files_connect_task(plan->first, std::move(plan->second),
                                                                                "router", files, std::move(sender)));
  // Waiting for the task's end, and not for a session to show up, makes the check below final:
  // nothing can be added to the map afterwards.
  ASSERT_TRUE(pump_until([&] { return task.is_finished(); }));
  EXPECT_TRUE(files->sessions.empty());
}

// Takes one session through the conflict check, both policies, both directions, names with special
// meaning elsewhere, and refusals.
TEST_F(FilesCommandsTest, TransfersWithConflictsPoliciesProgressAndCancel) {
  Sshd sshd(tmp.path(), k_sftp_line);
  sshd.authorize(key);
  start(files_device("router", sshd.port()));
  const auto info = ok("files_connect", {{"deviceId", "router"}});
  ASSERT_TRUE(info.is_object());
  const auto id = info["session_id"].get<std::string>();
  const fs::path base = fs::canonical(tmp.path());
  fs::create_directories(base / "local" / "folder" / "sub");
  fs::create_directories(base / "remote");
  velmora::testing::write_file(base / "local" / "a.cfg", "new config");
  velmora::testing::write_file(base / "local" / "folder" / "one", "1");
  velmora::testing::write_file(base / "local" / "folder" / "sub" / "two", "22");
  velmora::testing::write_file(base / "remote" / "a.cfg", "old config");
  const auto local = (base / "local").string();
  const auto remote = (base / "remote").string();

  const Json upload_items = Json::array({{{"source_path", local + "/a.cfg"}, {"dest_dir", remote}},
                                         {{"source_path", local + "/folder"}, {"dest_dir", remote}}});
  // The remote side already has an a.cfg but no "folder", so exactly one of the two items is a
  // conflict. The check reports the target's path, not the source's.
  const auto conflicts = ok("files_check_conflicts",
                            {{"args", {{"session_id", id}, {"direction", "upload"}, {"items", upload_items}}}});
  EXPECT_EQ(conflicts, Json::array({remote + "/a.cfg"}));

  // Skip leaves the existing file and counts it; the folder is copied whole.
  const auto tickets = ok(
      "files_enqueue",
      {{"args", {{"session_id", id}, {"direction", "upload"}, {"items", upload_items}, {"policy", "skip"}}}});
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[0]["name"], "a.cfg");
  EXPECT_EQ(tickets[1]["name"], "folder");
  // Finds the transfer's first update in a state other than queued or running. It is null as long
  // as there is none, which is what the waits below test for.
  const auto final_state = [&](const std::string& transfer) -> Json {
    for (const auto& u : events_now("files:transfer:update")) {
      if (u["id"] == transfer && u["state"] != "queued" && u["state"] != "running") return u;
    }
    return Json();
  };
  // Waiting for the second ticket covers the first one too, since the transfers of one session run
  // in the order they were queued.
  ASSERT_TRUE(pump_until([&] { return !final_state(tickets[1]["id"]).is_null(); }));
  const auto skipped = final_state(tickets[0]["id"]);
  // Leaving a file out is not an error: the transfer ends as done, with the skip counted and named
  // in a warning.
  EXPECT_EQ(skipped["state"], "done");
  EXPECT_EQ(skipped["skipped"], 1);
  EXPECT_EQ(skipped["warnings"], Json::array({"skipped a.cfg (already exists)"}));
  EXPECT_EQ(velmora::testing::read_file(base / "remote" / "a.cfg"), "old config");
  const auto folder = final_state(tickets[1]["id"]);
  EXPECT_EQ(folder["state"], "done") << folder.dump();
  // Folders are not counted: "one" and "sub/two" make two files, although "folder" and "sub" were
  // created as well.
  EXPECT_EQ(folder["files_done"], 2);
  EXPECT_EQ(velmora::testing::read_file(base / "remote" / "folder" / "sub" / "two"), "22");

  // Overwrite replaces it; a download brings the folder back.
  const auto again = ok("files_enqueue", {{"args",
                                           {{"session_id", id},
                                            {"direction", "upload"},
                                            {"items", Json::array({upload_items[0]})},
                                            {"policy", "overwrite"}}}});
  ASSERT_TRUE(pump_until([&] { return !final_state(again[0]["id"]).is_null(); }));
  EXPECT_EQ(velmora::testing::read_file(base / "remote" / "a.cfg"), "new config");
  fs::create_directories(base / "back");
  const auto down = ok(
      "files_enqueue",
      {{"args",
        {{"session_id", id},
         {"direction", "download"},
         {"items", Json::array({{{"source_path", remote + "/folder"}, {"dest_dir", (base / "back").string()}}})},
         {"policy", "overwrite"}}}});
  ASSERT_TRUE(pump_until([&] { return !final_state(down[0]["id"]).is_null(); }));
  EXPECT_EQ(final_state(down[0]["id"])["state"], "done");
  EXPECT_EQ(velmora::testing::read_file(base / "back" / "folder" / "sub" / "two"), "22");

  // Local names follow Linux's rules: only a path separator or a control
  // character cannot be written.
  Json linux_names = Json::array();
  // Windows does not allow a colon in a file name and reserves names such as aux and CON. Each
  // file holds its own name as its contents, so one that landed under another name would show.
  for (const char* name : {"report:2024.txt", "aux.log", "CON.txt"}) {
    velmora::testing::write_file(base / "remote" / name, name);
    linux_names.push_back({{"source_path", remote + "/" + name}, {"dest_dir", local}});
  }
  const auto named = ok(
      "files_enqueue",
      {{"args", {{"session_id", id}, {"direction", "download"}, {"items", linux_names}, {"policy", "overwrite"}}}});
  ASSERT_EQ(named.size(), 3u);
  // Only the last of the three is waited for, again relying on the queue's order.
  ASSERT_TRUE(pump_until([&] { return !final_state(named[2]["id"]).is_null(); }));
  for (const char* name : {"report:2024.txt", "aux.log", "CON.txt"}) {
    EXPECT_EQ(velmora::testing::read_file(base / "local" / name), name);
  }
  // No file of this name was made on the remote side, so the refusal rests on the name alone and
  // comes before a ticket is handed out. The reply shows the single backslash doubled, as it
  // quotes the name.
  const auto refused = call("files_enqueue",
                            {{"args",
                              {{"session_id", id},
                               {"direction", "download"},
                               {"items", Json::array({{{"source_path", remote + "/back\\slash"}, {"dest_dir", local}}})},
                               {"policy", "overwrite"}}}});
  EXPECT_EQ(refused, Reply::rejection("refusing the name \"back\\\\slash\": the name contains a path separator"));
  EXPECT_EQ(call("files_cancel", {{"transferId", "nope"}}), Reply::rejection("transfer nope not found"));
}

// Loses the server in the middle of an upload, then checks the failed transfer's text, the
// refusals while the session is closed, and a retry after the reconnect.
TEST_F(FilesCommandsTest, AConnectionKilledMidTransferEndsItWithItsText) {
  auto sshd = std::make_unique<Sshd>(tmp.path(), k_sftp_line);
  sshd->authorize(key);
  start(files_device("router", sshd->port()));
  const auto info = ok("files_connect", {{"deviceId", "router"}});
  ASSERT_TRUE(info.is_object());
  const auto id = info["session_id"].get<std::string>();
  const fs::path base = fs::canonical(tmp.path());
  // 64 MiB leaves time between the first reported progress and the end of the copy, so that the
  // server can be killed in between.
  std::string big(64 * 1024 * 1024, 'v');
  velmora::testing::write_file(base / "big.img", big);
  fs::create_directories(base / "dest");
  velmora::testing::write_file(base / "dest" / "big.img", "previous");
  const auto tickets = ok("files_enqueue", {{"args",
                                             {{"session_id", id},
                                              {"direction", "upload"},
                                              {"items", Json::array({{{"source_path", (base / "big.img").string()},
                                                                      {"dest_dir", (base / "dest").string()}}})},
                                              {"policy", "overwrite"}}}});
  ASSERT_EQ(tickets.size(), 1u);
  const auto transfer = tickets[0]["id"];
  // Progress must have been reported before the server is killed; otherwise the test would cover a
  // transfer that never began.
  ASSERT_TRUE(pump_until([&] {
    for (const auto& u : events_now("files:transfer:update")) {
      if (u["id"] == transfer && u["bytes_done"].get<std::uint64_t>() > 0) return true;
    }
    return false;
  }));
  sshd->kill_with_sessions();
  Json last;  // the state the transfer ended in
  ASSERT_TRUE(pump_until([&] {
    for (const auto& u : events_now("files:transfer:update")) {
      if (u["id"] == transfer && (u["state"] == "error" || u["state"] == "done")) last = u;
    }
    return !last.is_null();
  }));
  EXPECT_EQ(last["state"], "error");
  EXPECT_EQ(last["error"], "the file-transfer session is closed — reconnect to continue");
  // The earlier contents are untouched because the upload writes to a partial file, which takes
  // the target's name only once it is complete.
  EXPECT_EQ(velmora::testing::read_file(base / "dest" / "big.img"), "previous");
  EXPECT_EQ(call("files_enqueue", {{"args",
                                    {{"session_id", id},
                                     {"direction", "upload"},
                                     {"items", Json::array({{{"source_path", (base / "big.img").string()},
                                                             {"dest_dir", (base / "dest").string()}}})},
                                     {"policy", "overwrite"}}}}),
            Reply::rejection("the file-transfer session is closed — reconnect to continue"));
  // The retry finds the failed transfer by its id but is refused for the same reason as a new one,
  // and the refusal does not use the row up: the retry below still works.
  EXPECT_EQ(call("files_retry", {{"transferId", transfer}}),
            Reply::rejection("the file-transfer session is closed — reconnect to continue"));
  sshd->start();
  EXPECT_TRUE(ok("files_reconnect", {{"sessionId", id}}).is_object());

  // After the reconnect the lost transfer runs again from its row, under its
  // own id, and leaves no partial file on either side.
  const auto again = ok("files_retry", {{"transferId", transfer}});
  EXPECT_EQ(again["id"], transfer);
  EXPECT_EQ(again["name"], "big.img");
  Json done;
  // 64 MiB on a loaded machine under the sanitizers: the bound catches a hang.
  ASSERT_TRUE(pump_until(
      [&] {
        // The retry keeps the id, so the earlier error is still among the events. Walking back
        // from the newest event and stopping at the first one of this transfer looks at its latest
        // state alone.
        const auto all = events_now("files:transfer:update");
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
          if ((*it)["id"] == transfer) {
            if ((*it)["state"] == "done" || (*it)["state"] == "error") done = *it;
            break;
          }
        }
        return !done.is_null();
      },
      std::chrono::seconds(300)));
  EXPECT_EQ(done["state"], "done") << done.dump();
  // Compared inside EXPECT_TRUE, so that a mismatch does not print two strings of 64 MiB.
  EXPECT_TRUE(velmora::testing::read_file(base / "dest" / "big.img") == big);
  for (const auto& e : fs::directory_iterator(base / "dest")) {
    EXPECT_FALSE(e.path().string().ends_with(".velmorapart")) << e.path();
  }
  // Once the transfer has ended as done there is nothing left to run again, and the same id is
  // refused.
  EXPECT_EQ(call("files_retry", {{"transferId", transfer}}),
            Reply::rejection("transfer " + transfer.get<std::string>() + " cannot be retried"));
}

// Needs no server. A state without sessions is not live, but a lock held by someone else makes it
// count as live, because the check does not wait to look inside. When the lock goes at the end of
// the inner scope, the answer changes back.
TEST(FilesQuitCheck, LiveWhileLockedOrTransferring) {
  FilesState state;
  EXPECT_FALSE(files_transfers_live(state));
  {
    auto held = state.mutex.try_lock();
    ASSERT_TRUE(held);
    EXPECT_TRUE(files_transfers_live(state));
  }
  EXPECT_FALSE(files_transfers_live(state));
}

// Cancels an upload that has already moved some bytes. The target held other contents before, so
// the test can tell whether the old file or the new one is there at the end.
TEST_F(FilesCommandsTest, CancelMidTransferLeavesTheTargetAndNoPartial) {
  Sshd sshd(tmp.path(), k_sftp_line);
  sshd.authorize(key);
  start(files_device("router", sshd.port()));
  const auto info = ok("files_connect", {{"deviceId", "router"}});
  ASSERT_TRUE(info.is_object());
  const auto id = info["session_id"].get<std::string>();
  const fs::path base = fs::canonical(tmp.path());
  velmora::testing::write_file(base / "big.img", std::string(64 * 1024 * 1024, 'c'));
  fs::create_directories(base / "dest");
  velmora::testing::write_file(base / "dest" / "big.img", "previous");
  const auto tickets = ok("files_enqueue", {{"args",
                                             {{"session_id", id},
                                              {"direction", "upload"},
                                              {"items", Json::array({{{"source_path", (base / "big.img").string()},
                                                                      {"dest_dir", (base / "dest").string()}}})},
                                              {"policy", "overwrite"}}}});
  ASSERT_EQ(tickets.size(), 1u);
  const auto transfer = tickets[0]["id"].get<std::string>();
  // The wait for counted bytes puts the cancel inside the copy, after the partial file has been
  // begun.
  ASSERT_TRUE(pump_until([&] {
    for (const auto& u : events_now("files:transfer:update")) {
      if (u["id"] == transfer && u["bytes_done"].get<std::uint64_t>() > 0) return true;
    }
    return false;
  }));
  EXPECT_TRUE(files_transfers_live(*files));
  const auto cancelled = call("files_cancel", {{"transferId", transfer}});
  Json last;
  ASSERT_TRUE(pump_until([&] {
    // Accepts any state that is neither queued nor running, as the transfer may have finished
    // before the cancel reached it. The checks below then follow the state that was found.
    for (const auto& u : events_now("files:transfer:update")) {
      if (u["id"] == transfer && u["state"] != "running" && u["state"] != "queued") last = u;
    }
    return !last.is_null();
  }));
  // The cancel may meet the transfer's last bytes, and the copy may end
  // before it; either way the target is whole, old or new, never half.
  if (!cancelled.ok) {
    EXPECT_EQ(cancelled, Reply::rejection("transfer " + transfer + " not found"));
  }
  const auto target = velmora::testing::read_file(base / "dest" / "big.img");
  if (last["state"] == "cancelled") {
    EXPECT_EQ(target, "previous");
  } else {
    EXPECT_EQ(last["state"], "done") << last.dump();
    EXPECT_TRUE(target == std::string(64 * 1024 * 1024, 'c')) << target.size() << " bytes";
  }
  for (const auto& e : fs::directory_iterator(base / "dest")) {
    EXPECT_FALSE(e.path().string().ends_with(".velmorapart")) << e.path();
  }
  // The last update may reach the page shortly before the queue lets go of the transfer, so this
  // is waited for and not checked just once.
  EXPECT_TRUE(pump_until([&] { return !files_transfers_live(*files); }));
}

// The program's settings folder and its files are never written, renamed or
// deleted through the file browser, whatever the spelling; a link to them
// may itself go.
TEST_F(FilesCommandsTest, TheProgramsOwnFilesAndFoldersAreLeftAlone) {
  const fs::path base = fs::canonical(tmp.path());
  const fs::path app = base / "xdg" / "Velmora";
  // Moves the settings folder to xdg/Velmora for this test and names the inventory outright, so
  // both count as the program's own. This guard is destroyed before the fixture's, so the two
  // changes of XDG_CONFIG_HOME are undone in reverse order.
  EnvGuard env{{"XDG_CONFIG_HOME", (base / "xdg").string()}, {"VELMORA_INVENTORY", inventory_path.string()}};
  velmora::testing::write_file(app / "velmora.toml", "kept");
  velmora::testing::write_file(base / "mine.txt", "mine");
  fs::create_directory_symlink(app, base / "to-app");
  // Links named last that lead into the settings folder.
  fs::create_symlink(app / "velmora.toml", base / "to-app-file");
  // This link leads to a name that does not exist yet. Creating it would still put something into
  // the settings folder, so the check cannot rely on the link's target being there.
  fs::create_symlink(app / "new", base / "to-app-new");
  Sshd sshd(tmp.path(), k_sftp_line);
  sshd.authorize(key);
  start(files_device("router", sshd.port()));
  const auto info = ok("files_connect", {{"deviceId", "router"}});
  ASSERT_TRUE(info.is_object());
  const auto id = info["session_id"].get<std::string>();
  // A download writes to the destination folder plus the source's last name. These three names
  // therefore decide what would be hit: the settings file, the settings folder itself, or the
  // inventory.
  velmora::testing::write_file(base / "remote" / "velmora.toml", "the device's bytes");
  velmora::testing::write_file(base / "remote" / "Velmora" / "config.toml", "the device's bytes");
  velmora::testing::write_file(base / "remote" / "inventory.toml", "the device's bytes");

  // The end of the expected text names the real settings folder, even where the path in front of
  // it reached that folder through a link.
  const std::string inside = ": it is inside the program's own settings folder (" + app.string() + ")";
  const auto download = [&](const fs::path& source, const fs::path& dest) {
    return Json{{"args",
                 {{"session_id", id},
                  {"direction", "download"},
                  {"items", Json::array({{{"source_path", source.string()}, {"dest_dir", dest.string()}}})},
                  {"policy", "overwrite"}}}};
  };
  struct Case {
    const char* command;
    Json args;
    std::string refusal;
  };
  // Each refusal names the path as it was given, such as to-app/velmora.toml, and then the reason.
  // One end inside the settings folder is enough to refuse a rename. The folder above it, xdg,
  // gets a text of its own, because moving or deleting it would take the settings folder along.
  const Case cases[] = {
      {"files_enqueue", download(base / "remote" / "velmora.toml", app),
       "local write failed for " + (app / "velmora.toml").string() + inside},
      {"files_enqueue", download(base / "remote" / "velmora.toml", base / "to-app"),
       "local write failed for " + (base / "to-app" / "velmora.toml").string() + inside},
      {"files_enqueue", download(base / "remote" / "Velmora", base / "xdg"),
       "local write failed for " + app.string() + inside},
      {"files_enqueue", download(base / "remote" / "inventory.toml", base),
       "local write failed for " + (base / "inventory.toml").string() + ": it is the program's own inventory (" +
           inventory_path.string() + ")"},
      {"files_local_rename",
       {{"from", (base / "mine.txt").string()}, {"to", (app / "velmora.toml").string()}},
       "local rename failed for " + (app / "velmora.toml").string() + inside},
      {"files_local_rename",
       {{"from", (app / "velmora.toml").string()}, {"to", (base / "taken.toml").string()}},
       "local rename failed for " + (app / "velmora.toml").string() + inside},
      {"files_local_rename",
       {{"from", (base / "xdg").string()}, {"to", (base / "moved").string()}},
       "local rename failed for " + (base / "xdg").string() + ": it holds the program's own settings folder (" +
           app.string() + ")"},
      {"files_local_delete",
       {{"path", app.string()}, {"recursive", true}},
       "local delete failed for " + app.string() + inside},
      {"files_local_delete",
       {{"path", (base / "to-app").string() + "/."}, {"recursive", true}},
       "local delete failed for " + (base / "to-app").string() + "/." + inside},
      {"files_local_delete",
       {{"path", (base / "to-app").string() + "/"}, {"recursive", true}},
       "local delete failed for " + (base / "to-app").string() + "/" + inside},
      {"files_local_delete",
       {{"path", (app / "velmora.toml").string()}, {"recursive", false}},
       "local delete failed for " + (app / "velmora.toml").string() + inside},
      {"files_local_delete",
       {{"path", (base / "xdg").string()}, {"recursive", true}},
       "local delete failed for " + (base / "xdg").string() + ": it holds the program's own settings folder (" +
           app.string() + ")"},
      {"files_local_mkdir",
       {{"path", (app / "new").string()}},
       "local mkdir failed for " + (app / "new").string() + inside},
      {"files_local_rename",
       {{"from", (base / "mine.txt").string()}, {"to", (base / "to-app-file").string()}},
       "local rename failed for " + (base / "to-app-file").string() + inside},
      {"files_local_mkdir",
       {{"path", (base / "to-app-new").string()}},
       "local mkdir failed for " + (base / "to-app-new").string() + inside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const auto reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.refusal);
  }
  // Checked after all the cases, so a change by any one of them would show. The list of names also
  // proves that nothing was added, neither by the mkdir cases nor by the downloads.
  EXPECT_EQ(velmora::testing::read_file(app / "velmora.toml"), "kept");
  EXPECT_EQ(velmora::testing::file_names(app), std::vector<std::string>{"velmora.toml"});
  EXPECT_EQ(velmora::testing::read_file(base / "mine.txt"), "mine");

  // The links themselves are the user's, and so is every other folder.
  for (const char* link : {"to-app", "to-app-file"}) {
    // Without a slash at the end the path names the link and not the folder behind it, so this is
    // allowed, while to-app/ and to-app/. were refused above.
    EXPECT_EQ(call("files_local_delete", {{"path", (base / link).string()}, {"recursive", false}}),
              Reply::success("null"))
        << link;
    // symlink_status does not follow the link, so a link that is still there would be found
    // whatever it leads to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / link))) << link;
  }
  EXPECT_EQ(velmora::testing::read_file(app / "velmora.toml"), "kept");
  fs::create_directories(base / "dl");
  // The same remote file that was refused above, now going to an ordinary folder: it is the place
  // that is protected, not the name velmora.toml.
  const auto tickets = ok("files_enqueue", download(base / "remote" / "velmora.toml", base / "dl"));
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_TRUE(pump_until([&] { return fs::exists(base / "dl" / "velmora.toml"); }));
}

// Covers the commands that work on the local file system and need no session.
TEST_F(FilesCommandsTest, LocalCommandsKeepLinkTargets) {
  // An inventory without devices is enough here, as nothing connects.
  start("");
  // Changed after the commands were registered, so the home folder has to be looked up when a
  // command asks for it.
  EnvGuard home{{"HOME", tmp.path().string()}};
  const auto roots = ok("files_local_roots", Json::object());
  ASSERT_GE(roots.size(), 1u);
  EXPECT_EQ(roots[0], (Json{{"path", tmp.path().string()}, {"label", "Home"}}));

  const fs::path base = fs::canonical(tmp.path());
  const auto folder = (base / "local").string();
  EXPECT_EQ(call("files_local_mkdir", {{"path", folder}}), Reply::success("null"));
  const auto again = call("files_local_mkdir", {{"path", folder}});
  EXPECT_EQ(again, Reply::rejection("local mkdir failed for " + folder + ": File exists"));
  fs::create_directories(base / "outside");
  velmora::testing::write_file(base / "outside" / "keep", "keep");
  velmora::testing::write_file(base / "local" / "a file", "x");
  // A link inside the folder that is deleted recursively later on. Its target lies outside that
  // folder, so a delete that went through the link would remove the file "keep".
  fs::create_directory_symlink(base / "outside", base / "local" / "link");

  const auto listing = ok("files_local_list_dir", {{"path", folder}});
  EXPECT_EQ(listing["path"], folder);
  const auto names = names_in(listing);
  EXPECT_EQ(names.at("link")["kind"], "symlink");
  // Local entries have no permission text, unlike the nine characters that a remote listing gives.
  EXPECT_TRUE(names.at("a file")["perms"].is_null());
  // A null path stands for the home folder, which the guard above has set to the temporary folder.
  // The reply gives its resolved path.
  const auto home_listing = ok("files_local_list_dir", {{"path", nullptr}});
  EXPECT_EQ(home_listing["path"], base.string());

  velmora::testing::write_file(base / "local" / "taken", "taken");
  // A rename onto an existing name is refused, where a plain rename on Linux would replace the
  // file there without a word.
  EXPECT_EQ(call("files_local_rename", {{"from", folder + "/a file"}, {"to", folder + "/taken"}}),
            Reply::rejection("local rename failed for " + folder +
                             "/a file: a file named \"taken\" already exists there"));
  EXPECT_EQ(velmora::testing::read_file(base / "local" / "taken"), "taken");
  EXPECT_EQ(call("files_local_rename", {{"from", folder + "/a file"}, {"to", folder + "/b file"}}),
            Reply::success("null"));
  EXPECT_TRUE(fs::exists(base / "local" / "b file"));
  // Takes the folder with the link in it. The link goes as a link, which the last check confirms
  // by reading the file behind it.
  EXPECT_EQ(call("files_local_delete", {{"path", folder}, {"recursive", true}}), Reply::success("null"));
  EXPECT_FALSE(fs::exists(base / "local"));
  EXPECT_EQ(velmora::testing::read_file(base / "outside" / "keep"), "keep");
}

// A link to a folder named with a trailing "/" or "/." goes as a link on
// either side, recursive or not; the folder it names keeps its files.
TEST_F(FilesCommandsTest, DeletingALinkToAFolderHoweverSpeltKeepsTheFolder) {
  Sshd sshd(tmp.path(), k_sftp_line);
  sshd.authorize(key);
  start(files_device("router", sshd.port()));
  const auto info = ok("files_connect", {{"deviceId", "router"}});
  ASSERT_TRUE(info.is_object());
  const auto id = info["session_id"].get<std::string>();
  const fs::path base = fs::canonical(tmp.path());
  velmora::testing::write_file(base / "outside" / "keep", "keep");
  velmora::testing::write_file(base / "outside" / "deep" / "keep2", "keep2");
  const fs::path link = base / "lnk";
  // Two commands, four spellings and two flags make sixteen rounds, each with a newly made link,
  // so that one round cannot pass on what another left behind.
  for (const char* command : {"files_delete", "files_local_delete"}) {
    for (const char* spelling : {"/", "/.", "//./", "/./."}) {
      for (const bool recursive : {true, false}) {
        SCOPED_TRACE(std::string(command) + " lnk" + spelling + (recursive ? " recursive" : ""));
        fs::create_directory_symlink(base / "outside", link);
        Json args = {{"path", link.string() + spelling}, {"recursive", recursive}};
        // Only the remote command takes a session; the remaining arguments are the same for both.
        if (std::string_view(command) == "files_delete") args["sessionId"] = id;
        EXPECT_EQ(call(command, args), Reply::success("null"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        EXPECT_EQ(velmora::testing::read_file(base / "outside" / "keep"), "keep");
        EXPECT_EQ(velmora::testing::read_file(base / "outside" / "deep" / "keep2"), "keep2");
        // Does nothing after a round that went well, since removing a path that is not there is no
        // error. After a failed round it clears the link away, so that the next one can be made.
        fs::remove(link);
      }
    }
  }
}

// A NUL inside a remote path is refused by name before anything is sent,
// whichever command carries it, and the session goes on.
TEST_F(FilesCommandsTest, ARemotePathWithANulIsRefusedAndTheSessionGoesOn) {
  Sshd sshd(tmp.path(), k_sftp_line);
  sshd.authorize(key);
  start(files_device("router", sshd.port()));
  const auto info = ok("files_connect", {{"deviceId", "router"}});
  ASSERT_TRUE(info.is_object());
  const auto id = info["session_id"].get<std::string>();
  const fs::path base = fs::canonical(tmp.path());
  velmora::testing::write_file(base / "dir" / "a", "kept");
  const auto dir = (base / "dir").string();
  // The NUL is added as a string of length one, because a "\0" literal would be taken as empty.
  // Cut off at the NUL, the path would read dir/a, which exists, so a command that let it through
  // would act on a real file.
  const std::string bad = dir + "/a" + std::string(1, '\0') + "b";
  // The NUL appears in the text as a backslash and a zero, so the message itself stays printable.
  const std::string refused = "refusing the name \"" + dir + "/a\\0b\": the name contains a NUL or control character";
  const auto items = [&](const std::string& source, const std::string& dest) {
    return Json::array({{{"source_path", source}, {"dest_dir", dest}}});
  };
  struct Case {
    const char* command;
    Json args;
    std::string refusal;
  };
  // The bad path is put on the remote side each time: as the destination of an upload and as the
  // source of a download. A rename is tried with it at either end.
  const Case cases[] = {
      {"files_list_dir", {{"sessionId", id}, {"path", bad}}, refused},
      {"files_mkdir", {{"sessionId", id}, {"path", bad}}, refused},
      {"files_rename", {{"sessionId", id}, {"from", bad}, {"to", dir + "/c"}}, refused},
      {"files_rename", {{"sessionId", id}, {"from", dir + "/a"}, {"to", bad}}, refused},
      {"files_delete", {{"sessionId", id}, {"path", bad}, {"recursive", true}}, refused},
      {"files_check_conflicts",
       {{"args", {{"session_id", id}, {"direction", "download"}, {"items", items(bad, dir)}}}},
       refused},
      {"files_check_conflicts",
       {{"args", {{"session_id", id}, {"direction", "upload"}, {"items", items(dir + "/a", bad)}}}},
       refused},
      {"files_enqueue",
       {{"args", {{"session_id", id}, {"direction", "download"}, {"items", items(bad, dir)}, {"policy", "overwrite"}}}},
       refused},
      {"files_enqueue",
       {{"args",
         {{"session_id", id}, {"direction", "upload"}, {"items", items(dir + "/a", bad)}, {"policy", "overwrite"}}}},
       refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const auto reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, c.refusal);
    // Listing the folder after each refusal shows two things at once: the session still answers,
    // and "a" is still the only entry, so nothing was made, renamed or deleted.
    const auto listing = ok("files_list_dir", {{"sessionId", id}, {"path", dir}});
    ASSERT_TRUE(listing.is_object());
    EXPECT_EQ(names_in(listing).size(), 1u) << listing.dump();
  }
  EXPECT_EQ(velmora::testing::read_file(base / "dir" / "a"), "kept");
  EXPECT_TRUE(events_now("files:" + id + ":closed").empty());
}

// An sshd whose "sftp" subsystem is a script that notes the server's pid
// and runs `server`, in a folder of its own.
struct ServerCase {
  const char* what;
  std::string command;  // after the pid is noted, with $LOG the server's log
};

// The script notes its shell's pid before it runs the command. When the command ends in exec, the
// server takes over that same process, so the noted pid is the server's own and can be sent
// signals. LOG is set ahead of the command, which can then use it as $LOG.
fs::path files_subsystem_script(const fs::path& dir, const std::string& command) {
  fs::create_directories(dir);
  const auto script = dir / "subsystem.sh";
  std::ofstream(script) << "#!/bin/sh\necho $$ > " << (dir / "server.pid").string()
                        << "\nLOG=" << (dir / "server.log").string() << "\n"
                        << command << "\n";
  // The script has to be executable to be run as a subsystem. The stream that wrote it was a
  // temporary and is closed by now.
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Files of varied size and bytes, `n` of them, the last ones in a sub-folder.
void files_make_many(const fs::path& folder, int n) {
  fs::create_directories(folder / "sub");
  for (int i = 0; i < n; ++i) {
    // Sizes lie between 0 and 1499 bytes. File 0 is empty, and file 41 has 17 bytes, as 41 * 37 is
    // 1517. Because 37 and 1500 share no factor, a size comes back only after 1500 files.
    std::string bytes(static_cast<std::size_t>((i * 37) % 1500), '\0');
    // The bytes depend on the file's number as well as the position, so files differ in more than
    // their size. File 2 starts with 6, 13 and 20: 262, 269 and 276 cut down to their low eight
    // bits.
    for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>((i * 131 + j * 7) & 0xFF);
    // Every tenth file goes into "sub", starting with f9, and the others stay at the top. For
    // 2,000 files that makes 200 in the sub-folder.
    velmora::testing::write_file(folder / (i % 10 == 9 ? "sub" : "") / ("f" + std::to_string(i)), bytes);
  }
}

// The folder's regular files by their path inside it, with their bytes.
std::map<std::string, std::string> files_tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Paths are taken relative to the folder, so a source and its copy under another parent
    // compare equal. Empty folders leave no trace in the result.
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = velmora::testing::read_file(e.path());
  }
  return out;
}

// Looks at any depth for the ending that unfinished copies carry. The folder must exist, as the
// iterator throws otherwise, so callers create it before the transfer begins.
std::vector<std::string> files_partials(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().string().ends_with(".velmorapart")) out.push_back(e.path().string());
  }
  return out;
}

// What a server behind the tap was asked, from line `from` of its log on;
// `lines` is told how many the log holds.
struct ServerLog {
  int most_open = 0;  // handles open at once
  int reads = 0;      // read requests
};

// Follows the server's handles through the log, line by line. Lines before `from` are not counted,
// so it should point to a place where no file is open. The length left in `lines` can serve as
// `from` for the next transfer on the same server.
ServerLog files_server_log(const fs::path& log, std::size_t from, std::size_t& lines) {
  std::ifstream in(log);
  ServerLog out;
  int open = 0;
  lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (lines++ < from) continue;
    // The highest value is kept along the way: open, open, close, open takes the count through 1,
    // 2, 1, 2, and most_open ends at 2.
    if (line.starts_with("open \"")) out.most_open = std::max(out.most_open, ++open);
    if (line.starts_with("close \"")) --open;
    if (line == "read") ++out.reads;
  }
  return out;
}

// Adds chosen SFTP servers and whole-folder transfers to the fixture. The order of calls matters:
// connect once for each server, then start(devices) once, since that writes the inventory, and
// then open_session with the server's place in the list.
class FilesFolderTest : public FilesCommandsTest {
 protected:
  // Starts an sshd running the case's server, the next device "dev<n>".
  void connect(const ServerCase& server, const fs::path& dir) {
    const auto script = files_subsystem_script(dir, server.command);
    sshds.push_back(std::make_unique<Sshd>(dir, std::vector<std::string>{"Subsystem sftp " + script.string()}));
    sshds.back()->authorize(key);
    // The number is taken after the server was added, so the first one is "dev1", and
    // open_session(0, ...) adds one to find it. The inventory text is only collected here and
    // takes effect with start().
    devices += files_device("dev" + std::to_string(sshds.size()), sshds.back()->port());
  }

  // A files session on the n-th device started by connect (from 0), with
  // its "up" and "down" folders in `dir`; empty when it would not open.
  std::string open_session(std::size_t n, const fs::path& dir) {
    const auto info = ok("files_connect", {{"deviceId", "dev" + std::to_string(n + 1)}});
    if (!info.is_object()) return {};
    fs::create_directories(dir / "up");
    fs::create_directories(dir / "down");
    return info["session_id"].get<std::string>();
  }

  // Queues one folder one way and waits for its last update.
  Json transfer(const std::string& session, const std::string& direction, const fs::path& source, const fs::path& dest) {
    const auto tickets = ok("files_enqueue",
                            {{"args",
                              {{"session_id", session},
                               {"direction", direction},
                               {"items", Json::array({{{"source_path", source.string()}, {"dest_dir", dest.string()}}})},
                               {"policy", "overwrite"}}}});
    // A rejected enqueue comes back from ok() as null, whose size is 0, so this covers a refusal
    // as well as a wrong number of tickets. Callers see a null update in both cases.
    if (tickets.size() != 1) return Json();
    return final_update(tickets[0]["id"].get<std::string>());
  }

  // Thousands of files on a loaded machine may take minutes. The transfer
  // runs only while the events are looked at, so each look reads only the
  // ones that came since the last.
  Json final_update(const std::string& transfer) {
    Json last;
    // Starts at the first event, so an ending that came before this call is still found. It lives
    // outside the condition: with 500 events read and 520 recorded, the next look parses only 20.
    std::size_t seen = 0;
    pump_until(
        [&] {
          const auto events = h.events();
          for (; seen < events.size(); ++seen) {
            if (events[seen].name != "files:transfer:update") continue;
            const auto u = Json::parse(events[seen].payload_json);
            if (u["id"] == transfer && u["state"] != "queued" && u["state"] != "running") last = u;
          }
          return !last.is_null();
        },
        std::chrono::seconds(300));
    // Null when the time ran out, so a caller that compares the state sees a failure rather than
    // an old value.
    return last;
  }

  // Counts updates in all states, the queued and the final one included, so the number is at least
  // that of the progress reports.
  std::size_t updates_of(const std::string& transfer) {
    std::size_t n = 0;
    for (const auto& u : events_now("files:transfer:update")) n += u["id"] == transfer ? 1 : 0;
    return n;
  }

  // Destroyed before the base fixture's destructor runs, so sessions a test leaves open are
  // disconnected there after the server objects have gone.
  std::vector<std::unique_ptr<Sshd>> sshds;
  std::string devices;
};

// Puts the logging program in front of the given server. The shell running the subsystem script
// fills in $LOG, so each server writes a log in its own folder.
std::string files_tapped(const std::string& server) {
  return std::string("exec ") + VELMORA_SFTP_TAP + " $LOG " + server;
}

// A folder of 2,000 small files goes up and comes back whole, several files
// open at once on the server, each read no further than its size, with
// updates paced rather than one a file and exact counts, against OpenSSH's
// server and one without its extensions.
TEST_F(FilesFolderTest, ManySmallFilesBothWaysArriveWhole) {
  const ServerCase cases[] = {{"OpenSSH sftp-server", files_tapped("/usr/lib/openssh/sftp-server")},
                              {"gesftpserver", files_tapped("/usr/libexec/gesftpserver")}};
  const fs::path base = fs::canonical(tmp.path());
  constexpr int k_files = 2000;
  files_make_many(base / "many", k_files);
  // Read once from the source and used for both directions and both servers.
  const auto want = files_tree(base / "many");
  // Both servers must be in the inventory text before start() writes it, hence one loop to set
  // them up and a second one to use them.
  for (std::size_t i = 0; i < std::size(cases); ++i) connect(cases[i], base / ("server" + std::to_string(i)));
  start(devices);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& server = cases[i];
    SCOPED_TRACE(server.what);
    const fs::path dir = base / ("server" + std::to_string(i));
    const auto session = open_session(i, dir);
    ASSERT_FALSE(session.empty());

    std::size_t lines = 0;
    const auto up = transfer(session, "upload", base / "many", dir / "up");
    ASSERT_TRUE(up.is_object());
    EXPECT_EQ(up["state"], "done") << up.dump();
    EXPECT_EQ(up["files_done"], k_files);
    // Fewer than 1,000 updates for 2,000 files; one update for each file would already fail here.
    EXPECT_LT(updates_of(up["id"]), static_cast<std::size_t>(k_files / 2));
    EXPECT_TRUE(files_tree(dir / "up" / "many") == want);
    // Reads the log from its beginning and leaves its length in `lines`, so that the download's
    // part can be told apart below.
    EXPECT_GT(files_server_log(dir / "server.log", 0, lines).most_open, 1);

    // Brings back the copy that was just uploaded, so the comparison covers the way there and
    // back.
    const auto down = transfer(session, "download", dir / "up" / "many", dir / "down");
    EXPECT_EQ(down["state"], "done") << down.dump();
    EXPECT_EQ(down["files_done"], k_files);
    EXPECT_TRUE(files_tree(dir / "down" / "many") == want);
    // Passing `lines` twice works because the starting point is taken by value at the call, before
    // the function sets the count back to zero.
    const auto asked = files_server_log(dir / "server.log", lines, lines);
    EXPECT_GT(asked.most_open, 1);
    // Each file is smaller than one read: one for its bytes, at most one more to see its end.
    EXPECT_LE(asked.reads, 2 * k_files);
  }
}

// A cancel while many files are in flight, with the server stopped where it
// stands so that the cancel meets them half done, leaves no partial file on
// either side, both ways. A big file among them is what leaves a partial
// file while it moves: the cancel comes once one is there.
TEST_F(FilesFolderTest, ACancelAmongManyFilesLeavesNoPartialFile) {
  const fs::path base = fs::canonical(tmp.path());
  files_make_many(base / "many", 2000);
  // Made empty and then stretched to 64 MiB, which gives a file of zero bytes without writing them
  // out. It is the 2,001st file, which is where the limit on files_done below comes from.
  velmora::testing::write_file(base / "many" / "big.bin", "");
  fs::resize_file(base / "many" / "big.bin", 64u << 20);
  const fs::path dir = base / "server";
  connect({"OpenSSH sftp-server", "exec /usr/lib/openssh/sftp-server"}, dir);
  start(devices);
  const auto info = ok("files_connect", {{"deviceId", "dev1"}});
  ASSERT_TRUE(info.is_object());
  const auto session = info["session_id"].get<std::string>();
  // The pid can be read only after the session is open, because the script writes it when sshd
  // starts the subsystem for that session.
  const auto pid = std::stoi(velmora::testing::read_file(dir / "server.pid"));
  fs::create_directories(dir / "remote");
  fs::create_directories(dir / "local");
  // Fills remote/many, which the download further down takes as its source.
  ASSERT_EQ(transfer(session, "upload", base / "many", dir / "remote")["state"], "done");

  struct Way {
    const char* direction;
    fs::path source;
    fs::path dest;
  };
  // The upload goes to a folder of its own, "again", so that it neither meets the first copy nor
  // changes the download's source.
  for (const Way& way : {Way{"upload", base / "many", dir / "remote" / "again"},
                         Way{"download", dir / "remote" / "many", dir / "local"}}) {
    SCOPED_TRACE(way.direction);
    fs::create_directories(way.dest);
    const auto tickets = ok(
        "files_enqueue",
        {{"args",
          {{"session_id", session},
           {"direction", way.direction},
           {"items", Json::array({{{"source_path", way.source.string()}, {"dest_dir", way.dest.string()}}})},
           {"policy", "overwrite"}}}});
    ASSERT_EQ(tickets.size(), 1u);
    const auto transfer_id = tickets[0]["id"].get<std::string>();
    // Between two turns of the runtime nothing of the transfer moves on, so
    // the partial file seen here is still there when the cancel comes.
    ASSERT_TRUE(pump_until([&] { return !files_partials(way.dest).empty(); }, std::chrono::seconds(300)));
    ::kill(pid, SIGSTOP);
    // The server is stopped while this runs and cannot answer anything, so the cancel must be
    // confirmed without waiting for a reply from it.
    const auto cancelled = call("files_cancel", {{"transferId", transfer_id}});
    ::kill(pid, SIGCONT);
    EXPECT_TRUE(cancelled.ok) << cancelled.text;
    // Waited for only after the server goes on, since partial files on its side can be removed
    // only then. They have to be gone by the time the last update comes, as the check below looks
    // just once.
    const auto last = final_update(transfer_id);
    EXPECT_EQ(last["state"], "cancelled") << last.dump();
    // The small files may all have arrived before the cancel; the big one,
    // half moved when it came, never counts as done.
    EXPECT_LT(last["files_done"].get<int>(), 2001);
    EXPECT_EQ(files_partials(way.dest), std::vector<std::string>());
  }
}

// Servers with room for one open file: one that says so, and one that says
// nothing and refuses a second open. Each still moves a folder whole, one
// file at a time.
TEST_F(FilesFolderTest, AServerWithOneHandleStillGetsEveryFile) {
  // For the second server, a limit of four descriptors leaves one beside the three standard
  // streams, so opening one file uses up what is left.
  const ServerCase cases[] = {
      // OpenSSH's server offers what its descriptor limit leaves after 5.
      {"OpenSSH sftp-server announcing one handle", "ulimit -n 6; exec /usr/lib/openssh/sftp-server"},
      {"gesftpserver refusing a second handle", "ulimit -n 4; exec /usr/libexec/gesftpserver"}};
  const fs::path base = fs::canonical(tmp.path());
  files_make_many(base / "some", 60);
  const auto want = files_tree(base / "some");
  for (std::size_t i = 0; i < std::size(cases); ++i) connect(cases[i], base / ("server" + std::to_string(i)));
  start(devices);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const fs::path dir = base / ("server" + std::to_string(i));
    const auto session = open_session(i, dir);
    ASSERT_FALSE(session.empty());
    // An end as done, with an equal tree, means that a refused open neither failed the transfer
    // nor lost a file from it.
    const auto up = transfer(session, "upload", base / "some", dir / "up");
    EXPECT_EQ(up["state"], "done") << up.dump();
    EXPECT_TRUE(files_tree(dir / "up" / "some") == want);
    const auto down = transfer(session, "download", dir / "up" / "some", dir / "down");
    EXPECT_EQ(down["state"], "done") << down.dump();
    EXPECT_TRUE(files_tree(dir / "down" / "some") == want);
  }
}

// A server starts its SFTP server through the user's login shell, which may
// be slow: the start is waited for as long as the connection's own limit,
// and past it the text says the server has not started it yet.
TEST_F(FilesFolderTest, ASlowSftpServerIsWaitedForAsLongAsTheConnection) {
  const fs::path base = fs::canonical(tmp.path());
  // Later than a quarter minute, within the connection's half minute.
  connect({"late", "sleep 17; exec /usr/lib/openssh/sftp-server"}, base / "late");
  // Starts no SFTP server within the test; killed at its end by the pid it noted.
  connect({"silent", "exec sleep 120"}, base / "silent");
  start(devices);
  // Goes through the ordinary command, so the connection's usual limit applies and not one set by
  // the test.
  EXPECT_FALSE(open_session(0, base / "late").empty());

  // Gets what it needs as parameters and captures nothing, because a coroutine keeps its
  // parameters in its own frame, while captures would live only as long as the lambda. It returns
  // a text in each case, so that the test has one thing to compare.
  const auto start_silent = [](bridge::AppHandle app,
                               std::shared_ptr<auth::SecretRegistry> secrets) -> boost::asio::awaitable<std::string> {
    auto plan = co_await plan_device_connect(app, std::move(secrets), "dev2");
    if (!plan) co_return plan.error().message;
    // Six seconds instead of the usual limit, so that the silent server is given up soon. The same
    // number has to turn up in the message.
    plan->first.attempt_limit = std::chrono::seconds(6);
    auto started = co_await start_files_session(std::move(plan->first), std::move(plan->second), "dev2");
    if (started) co_return "started";
    co_return started.error().message;
  };
  // Started on the harness's runtime with a future for its result, and not run to the end in one
  // blocking call, because the connection to a new server first asks about its host key.
  auto pending = boost::asio::co_spawn(h.runtime(),
                                       start_silent(h.app().handle(), h.states().get<SecretsState>()->registry),
                                       boost::asio::use_future);
  ASSERT_TRUE(pump_until([&] {
    trust_asked_host_keys();
    // Asks with a wait of zero. A real wait would block the thread that has to turn the runtime,
    // and the result could never arrive.
    return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(pending.get(),
            "the server has not started its SFTP server yet after 6 s \u2014 the connection is up; a slow login shell "
            "on the server (a busy .bashrc or .profile) is a common cause");
  // The noted pid is that of the sleep, which took over the script's process. An empty file reads
  // as 0, and the check for that matters: kill with pid 0 would signal the test's whole process
  // group.
  if (const auto pid = std::atoi(velmora::testing::read_file(base / "silent" / "server.pid").c_str()); pid > 0) {
    ::kill(pid, SIGKILL);
  }
}

// A socket file at `path`, as a program that listened there leaves it.
void files_socket_file(const fs::path& path) {
  sockaddr_un address{};
  // The address has room for only a short path, 108 bytes on Linux with the closing zero. A longer
  // one fails here and is not cut to the name of some other file. ASSERT leaves only this helper,
  // so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the room there is. As the address was zeroed, the path ends
  // in a zero byte.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Binding is what creates the file. Closing the descriptor does not remove it, so a socket file
  // with no listener stays behind.
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// A folder with names the other side cannot take arrives without them, both
// ways, and its last update counts and names each; names up to the file
// system's limit of 255 bytes arrive whole, their partial files cut to fit.
TEST_F(FilesFolderTest, NamesThatCannotBeCarriedAreCountedAndTheRestArrive) {
  const fs::path base = fs::canonical(tmp.path());
  const std::vector<std::string> refused = {"back\\slash", "new\nline", "tab\there"};
  // The ending .velmorapart alone takes 12 bytes. With a name of 220 bytes that gives 232 and
  // still fits; with 255 it gives 267, over the file system's limit, so the partial file's name
  // has to be shortened.
  const std::vector<std::string> kept = {std::string(220, 'l'), std::string(255, 'm'), "plain.txt"};
  for (const auto& name : refused) velmora::testing::write_file(base / "names" / name, "x");
  // Each file holds its own name, so contents that arrived under another name would be noticed.
  for (const auto& name : kept) velmora::testing::write_file(base / "names" / name, name);
  // Written in sorted order, because the reported warnings are sorted before they are compared.
  const std::vector<std::string> warnings = {"skipped \"back\\\\slash\": the name contains a path separator",
                                             "skipped \"new\\nline\": the name contains a NUL or control character",
                                             "skipped \"tab\\there\": the name contains a NUL or control character"};
  const fs::path dir = base / "server";
  connect({"OpenSSH sftp-server", "exec /usr/lib/openssh/sftp-server"}, dir);
  start(devices);
  const auto session = open_session(0, dir);
  ASSERT_FALSE(session.empty());
  // Both ways start from the same folder, since the server reads this machine's file system too.
  for (const auto& [direction, dest] : {std::pair{"upload", dir / "up"}, std::pair{"download", dir / "down"}}) {
    SCOPED_TRACE(direction);
    const auto last = transfer(session, direction, base / "names", dest);
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(last["state"], "done") << last.dump();
    EXPECT_EQ(last["files_done"], kept.size());
    EXPECT_EQ(last["skipped"], refused.size());
    auto told = last["warnings"].get<std::vector<std::string>>();
    // A folder's entries come in no fixed order, so neither do the warnings about them.
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, warnings);
    EXPECT_EQ(velmora::testing::file_names(dest / "names").size(), kept.size());
    for (const auto& name : kept) EXPECT_EQ(velmora::testing::read_file(dest / "names" / name), name);
    EXPECT_EQ(files_partials(dest), std::vector<std::string>());
  }
}

// A FIFO, a socket or a device, picked alone or met in a folder, on either
// side, is skipped and reported; the folder's regular files arrive.
TEST_F(FilesFolderTest, WhatIsNotARegularFileIsSkippedAndReported) {
  const fs::path base = fs::canonical(tmp.path());
  const fs::path src = base / "src";
  velmora::testing::write_file(src / "tree" / "kept.txt", "kept");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((src / "tree" / "inner-pipe").c_str(), 0600), 0);
  // A failed ASSERT inside the helper would only return from the helper; the wrapper makes the
  // test stop as well.
  ASSERT_NO_FATAL_FAILURE(files_socket_file(src / "sock"));
  ASSERT_NO_FATAL_FAILURE(files_socket_file(src / "tree" / "inner-sock"));
  const fs::path dir = base / "server";
  connect({"OpenSSH sftp-server", "exec /usr/lib/openssh/sftp-server"}, dir);
  start(devices);
  const auto session = open_session(0, dir);
  ASSERT_FALSE(session.empty());
  const std::vector<std::string> inner = {"skipped inner-pipe (not a regular file)",
                                          "skipped inner-sock (not a regular file)"};
  struct Case {
    const char* direction;
    fs::path source;
    std::vector<std::string> warnings;
    int files_done;
  };
  // Each odd file is tried alone and inside "tree", both ways. /dev/zero never runs out, so a copy
  // that opened it and read to the end would not come back. Picked alone, a skipped file gives no
  // files done and one warning.
  const Case cases[] = {
      {"upload", src / "pipe", {"skipped pipe (not a regular file)"}, 0},
      {"upload", src / "sock", {"skipped sock (not a regular file)"}, 0},
      {"upload", "/dev/zero", {"skipped zero (not a regular file)"}, 0},
      {"upload", src / "tree", inner, 1},
      {"download", src / "pipe", {"skipped pipe (not a regular file)"}, 0},
      {"download", src / "sock", {"skipped sock (not a regular file)"}, 0},
      {"download", "/dev/zero", {"skipped zero (not a regular file)"}, 0},
      {"download", "/dev/null", {"skipped null (not a regular file)"}, 0},
      {"download", src / "tree", inner, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.direction) + " " + c.source.string());
    // The single items and the tree go into the same folder for each direction, which lets the
    // checks after the loop look at all the results together.
    const fs::path dest = dir / (std::string_view(c.direction) == "upload" ? "up" : "down");
    const auto last = transfer(session, c.direction, c.source, dest);
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(last["state"], "done") << last.dump();
    EXPECT_EQ(last["skipped"], c.warnings.size());
    auto told = last["warnings"].get<std::vector<std::string>>();
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, c.warnings);
    EXPECT_EQ(last["files_done"], c.files_done);
  }
  // Only "tree" may be there on either side. A file or folder named after one of the skipped items
  // would show that something was created before the kind was checked.
  for (const char* side : {"up", "down"}) {
    SCOPED_TRACE(side);
    EXPECT_EQ(velmora::testing::file_names(dir / side), std::vector<std::string>{"tree"});
    EXPECT_EQ(velmora::testing::file_names(dir / side / "tree"), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(velmora::testing::read_file(dir / side / "tree" / "kept.txt"), "kept");
  }
}

// Eight uploads from FIFOs, each on a session of its own so that they run at
// once, hold no thread: the local commands, which share the transfers'
// threads, still answer, and each upload ends with its FIFO skipped.
TEST_F(FilesFolderTest, UploadsFromFifosHoldUpNoOtherCommand) {
  constexpr int k_uploads = 8;
  const fs::path base = fs::canonical(tmp.path());
  std::vector<fs::path> fifos;
  for (int i = 0; i < k_uploads; ++i) {
    fifos.push_back(base / ("pipe" + std::to_string(i)));
    ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
  }
  // Should an open wait on a FIFO after all, its other end lets it go, so
  // that the test ends.
  struct FifoRelease {
    // Declared after the list it refers to, so it is destroyed while the list still exists, and
    // before the fixture disconnects the sessions.
    const std::vector<fs::path>& fifos;
    ~FifoRelease() {
      for (const auto& fifo : fifos) {
        // Opening the write end wakes a reader that waits in its own open. Without a reader,
        // O_NONBLOCK makes this fail at once instead of waiting here.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
  } release{fifos};
  const fs::path dir = base / "server";
  connect({"OpenSSH sftp-server", "exec /usr/lib/openssh/sftp-server"}, dir);
  start(devices);
  std::vector<std::string> sessions;
  for (int i = 0; i < k_uploads; ++i) {
    // Eight sessions on the one device, because uploads within a single session would wait for
    // each other and only one FIFO would be tried at a time.
    sessions.push_back(open_session(0, dir));
    ASSERT_FALSE(sessions.back().empty());
  }
  std::vector<std::string> transfers;
  for (int i = 0; i < k_uploads; ++i) {
    const auto tickets = ok(
        "files_enqueue",
        {{"args",
          {{"session_id", sessions[i]},
           {"direction", "upload"},
           {"items", Json::array({{{"source_path", fifos[i].string()}, {"dest_dir", (dir / "up").string()}}})},
           {"policy", "overwrite"}}}});
    ASSERT_EQ(tickets.size(), 1u);
    transfers.push_back(tickets[0]["id"].get<std::string>());
  }
  // The pool has two threads. If uploads were stuck opening their FIFOs, both would be taken and
  // this listing would get no reply within the limit.
  const auto local = ok("files_local_list_dir", {{"path", base.string()}});
  EXPECT_TRUE(local.is_object() && names_in(local).contains("pipe0")) << local.dump();
  const auto remote = ok("files_list_dir", {{"sessionId", sessions[0]}, {"path", base.string()}});
  EXPECT_TRUE(remote.is_object() && remote["path"] == base.string()) << remote.dump();

  std::map<std::string, Json> ended;
  // Endings are collected by transfer id, so reading the same events again on each look does not
  // count a transfer twice.
  EXPECT_TRUE(pump_until([&] {
    for (const auto& u : events_now("files:transfer:update")) {
      if (u["state"] != "queued" && u["state"] != "running") ended[u["id"].get<std::string>()] = u;
    }
    return ended.size() == transfers.size();
  }));
  for (int i = 0; i < k_uploads; ++i) {
    SCOPED_TRACE(fifos[i].string());
    ASSERT_TRUE(ended.contains(transfers[i]));
    const auto& last = ended.at(transfers[i]);
    EXPECT_EQ(last["state"], "done") << last.dump();
    EXPECT_EQ(last["warnings"], Json::array({"skipped pipe" + std::to_string(i) + " (not a regular file)"}));
    // A transfer that has ended is no longer known to the queue, so cancelling it is refused like
    // an unknown id.
    EXPECT_EQ(call("files_cancel", {{"transferId", transfers[i]}}),
              Reply::rejection("transfer " + transfers[i] + " not found"));
  }
  // Nothing may be left for the skipped FIFOs, not even an empty file.
  EXPECT_TRUE(velmora::testing::file_names(dir / "up").empty());
  for (const auto& session : sessions) {
    EXPECT_EQ(call("files_disconnect", {{"sessionId", session}}), Reply::success("null"));
  }
  EXPECT_FALSE(files_transfers_live(*files));
}

// An SFTP server whose one folder, "/lies", never ends: each READDIR is
// answered at once with a hundred names the program refuses or, in
// "alternating" mode, with no names every other time, starting afresh with
// each OPENDIR.
constexpr std::string_view k_lying_sftp_server = R"PY(
import struct, sys
inp, out = sys.stdin.buffer, sys.stdout.buffer
def take(n):
    got = inp.read(n)
    if len(got) < n:
        sys.exit(0)
    return got
def text(b):
    return struct.pack(">I", len(b)) + b
def batch(names):
    return struct.pack(">I", len(names)) + b"".join(text(n) + text(b"") + folder for n in names)
folder = struct.pack(">II", 4, 0o40755)
refused = batch([b"a\\b", b"new\nline", b"tab\tx", b"x\\y"] * 25)
empty = batch([])
alternating = sys.argv[1] == "alternating"
turn = 0
while True:
    body = take(struct.unpack(">I", take(4))[0])
    kind, rid = body[0], body[1:5]
    if kind == 1:
        reply = bytes([2]) + struct.pack(">I", 3)
    elif kind == 16:
        path = body[9:9 + struct.unpack(">I", body[5:9])[0]]
        reply = bytes([104]) + rid + struct.pack(">I", 1) + text(b"/lies" if path == b"." else path) + text(b"") + struct.pack(">I", 0)
    elif kind in (7, 17):
        reply = bytes([105]) + rid + folder
    elif kind == 11:
        turn = 0
        reply = bytes([102]) + rid + text(b"d")
    elif kind == 12:
        turn += 1
        reply = bytes([104]) + rid + (empty if alternating and turn % 2 == 1 else refused)
    else:
        reply = bytes([101]) + rid + struct.pack(">I", 0) + text(b"") + text(b"")
    out.write(text(reply))
    out.flush()
)PY";

// A server whose folder never ends: the listing, a recursive download and a
// recursive delete through the commands each come to an end at the listing
// cap of 20,000 entries read, every answer without a name counting as one.
// A server that only ever answers with no names comes to the same end after
// 20,001 round trips per command; one that does so every other time shows
// the same counting in a few hundred.
TEST_F(FilesFolderTest, AFolderThatNeverEndsStillComesToAnEnd) {
  const fs::path base = fs::canonical(tmp.path());
  velmora::testing::write_file(base / "lying_sftp.py", std::string(k_lying_sftp_server));
  struct Case {
    const char* mode;
    std::size_t refused;  // names the listing left out before the cap
  };
  // In the first mode 200 answers of 100 names reach 20,000. In the second a pair of answers
  // counts 1 + 100 = 101, so 198 pairs give 19,998 with 19,800 names; an empty answer and one more
  // name reach 20,000, with 19,801 names left out.
  const Case cases[] = {
      {"refused", 20000},
      // 198 pairs of answers read 19,998, the next empty answer one more,
      // and the first refused name after it reaches the cap.
      {"alternating", 198 * 100 + 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The mode is passed on as the script's argument, which chooses how the server answers.
    connect({cases[i].mode, "exec /usr/bin/python3 " + (base / "lying_sftp.py").string() + " " + cases[i].mode},
            base / ("server" + std::to_string(i)));
  }
  start(devices);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.mode);
    const fs::path dir = base / ("server" + std::to_string(i));
    const auto session = open_session(i, dir);
    ASSERT_FALSE(session.empty());

    const auto listing = ok("files_list_dir", {{"sessionId", session}, {"path", "/lies"}});
    ASSERT_TRUE(listing.is_object());
    EXPECT_EQ(listing["path"], "/lies");
    // No entry is listed, because each name the server sends is one the program refuses. The
    // truncated mark is what tells this apart from an empty folder.
    EXPECT_EQ(listing["entries"], Json::array());
    EXPECT_EQ(listing["truncated"], true);
    EXPECT_EQ(listing["skipped"], c.refused);

    const auto down = transfer(session, "download", "/lies", dir / "down");
    ASSERT_TRUE(down.is_object());
    EXPECT_EQ(down["state"], "done") << down.dump();
    EXPECT_EQ(down["files_done"], 0);
    // One above the listing's count, which goes with the cut-off that the first warning reports.
    EXPECT_EQ(down["skipped"], c.refused + 1);
    ASSERT_FALSE(down["warnings"].empty());
    EXPECT_EQ(down["warnings"][0], "/lies holds more than 20000 entries \u2014 the rest were skipped");
    // The folder itself is still created, and stays empty as none of its names could be used.
    EXPECT_EQ(velmora::testing::file_names(dir / "down"), std::vector<std::string>{"lies"});
    EXPECT_TRUE(velmora::testing::file_names(dir / "down" / "lies").empty());

    // Here the cap is an error, unlike for the listing and the download, which both end normally
    // and report what they left out.
    const auto removed = call("files_delete", {{"sessionId", session}, {"path", "/lies"}, {"recursive", true}});
    EXPECT_FALSE(removed.ok);
    EXPECT_EQ(removed.text, "entries in one directory of a recursive delete exceeded Velmora's safety limit of 20000");
    // The session is still there for the next command.
    EXPECT_EQ(ok("files_list_dir", {{"sessionId", session}, {"path", "/lies"}})["skipped"], c.refused);
  }
}

}  // namespace
}  // namespace velmora::commands

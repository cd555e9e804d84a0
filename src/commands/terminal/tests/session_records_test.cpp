// Session logs, exports and command captures through the bridge against
// real sessions: a scripted "router#" device behind a real sshd, bash on a
// pseudo-terminal, and a console cable made of socat-linked pseudo-terminals.
// The device prints an SNMP community and an enable secret, for `show run
// split` cut in three parts that it prints one typed line apart; no file any
// command writes may hold either.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <future>
#include <regex>

#include <boost/asio/io_context.hpp>

#include "local_sessions_fixture.hpp"
#include "session_fixture.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/capture_commands.hpp"
#include "velmora/commands/terminal/local_terminal_commands.hpp"
#include "velmora/commands/terminal/session_record_commands.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/console/ports.hpp"
#include "velmora/console/session.hpp"
#include "velmora/console/testing/serial_fixtures.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/localpty/session.hpp"
#include "velmora/session/paging.hpp"

namespace velmora::commands {
namespace {

using namespace velmora::ssh::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;
using console::testing::FakeSysfs;
using console::testing::SerialPair;

// Both constants repeat text that the device script prints. They have to change together, or the
// search for leaked secrets would look for something that was never printed and pass for nothing.
constexpr const char* k_community = "N3tw0rkRO";
constexpr const char* k_enable_hash = "hx5rVt7rPNoS4wqbXKX7m0";

// The loop prints a prompt after each line, known or not, and ends when its input does. For the
// split answer, echo is turned off so that the empty lines typed to release the next part do not
// show up inside the output. The single quotes keep the shell from expanding the dollar signs of
// the secret.
const char* const k_device_script =
    "#!/bin/sh\n"
    "printf 'router#'\n"
    "while IFS= read -r line; do\n"
    "  case \"$line\" in\n"
    "    'show run') printf 'hostname r1\\nsnmp-server community N3tw0rkRO RO\\n'\n"
    "                printf 'enable secret 5 $1$mERr$hx5rVt7rPNoS4wqbXKX7m0\\nend\\n' ;;\n"
    "    'show run split') stty -echo; printf 'hostname r1\\nsnmp-server commu'; IFS= read -r go\n"
    "                printf 'nity N3tw0rkRO RO\\nenable secret 5 $1$mERr$'; IFS= read -r go; stty echo\n"
    "                printf 'hx5rVt7rPNoS4wqbXKX7m0\\nend\\n' ;;\n"
    "    'show clock') printf '12:00:00.000 UTC Mon Dec 14 2026\\n' ;;\n"
    "  esac\n"
    "  printf 'router#'\n"
    "done\n";

// The mask also keeps the set-id and sticky bits, so comparing with 0600 rules those out too. If
// stat fails, the zeroed struct gives mode 0, which matches none of the expected modes.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Called while the device member is being built, because the path goes into the sshd
// configuration. The execute bits are needed since sshd runs the file as a command.
std::string written_device_script(const std::filesystem::path& dir) {
  const auto path = dir / "device.sh";
  velmora::testing::write_file(path, k_device_script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  return path.string();
}

// Real sessions are opened through the same commands or registration a user's would be, and their
// output is read back from the harness's events. Anything a command writes should land below one
// folder, which the tests search for the seeded secrets at the end.
class SessionRecordsTest : public ::testing::Test {
 protected:
  SessionRecordsTest() : sys(out / "sys") {
    h.states().manage(terminals);
    h.states().manage(std::make_shared<SessionLogState>());
    // The port list reads the fake sysfs and takes the output folder for /dev, so a cable created
    // there as "ttyUSB0" is found like a real port.
    const console::PortRoots roots{.sysfs = sys.root(), .dev = out.path()};
    EXPECT_TRUE(manage_console_state(
        h.app().handle(), h.runtime().get_executor(), pool, [roots] { return console::list_serial_ports(roots); },
        200ms));
    // The console state is made inside the call above, so it is fetched back here; the destructor
    // needs it to close the sessions.
    consoles = h.states().get<ConsoleState>();
    register_terminal_commands(h.registry());
    register_local_terminal_commands(h.registry(), pool);
    register_session_record_commands(h.registry(), pool);
    register_capture_commands(h.registry());
  }

  // The sessions are ended while the harness, the sshd and the folders still exist, and the last
  // run lets the work this makes ready finish.
  ~SessionRecordsTest() override {
    testing::end_forwarders(*terminals->registry);
    testing::close_local_sessions(*terminals, *consoles);
    h.run_ready();
  }

  // A session on the scripted device, registered as the connect flow does.
  std::string open_device(const std::string& device_id = "lab-r1") {
    // Each call makes a connection of its own. An empty id stands for a failed connect or open, so
    // callers check it before they use it.
    auto connection = device.connect();
    if (!connection) return {};
    // The coroutine reads its captures from this lambda object, which therefore has to outlive it.
    // That holds because the lambda is a named local and run_on waits for the result.
    auto work = [this, connection, device_id]() -> boost::asio::awaitable<std::string> {
      auto opened = co_await ssh::SshSession::open(*connection, "xterm-256color", 80, 24,
                                                   inventory::DeviceVendor(inventory::DeviceVendor::Kind::linux));
      EXPECT_TRUE(opened.has_value()) << (opened ? "" : ssh::display(opened.error()));
      if (!opened) co_return std::string();
      auto id = co_await register_ssh_session(h.app().handle(), *terminals->registry, device_id, *opened, connection);
      co_return id;
    };
    const auto id = run_on(test_runtime(), work()).value_or("");
    // Waiting for the first prompt means the script is reading before anything is typed. It also
    // keeps that prompt out of a log started afterwards.
    EXPECT_TRUE(output_shows(id, "router#"));
    return id;
  }

  std::string open_shell() {
    // Without the startup files, the prompt and the output do not depend on the account that runs
    // the test. The label comes back later as the device id of a capture.
    const Reply opened = h.call(
        "open_local_shell", {{"params", {{"program", "bash"}, {"label", "Bash"}, {"args", {"--norc", "--noprofile"}}}}});
    EXPECT_TRUE(opened.ok) << opened.text;
    // The text is parsed only on success, since a rejection holds a plain message that is not JSON
    // and would make the parser throw.
    return opened.ok ? Json::parse(opened.text)["session_id"].get<std::string>() : "";
  }

  std::string open_cable(SerialPair& cable) {
    const Reply opened = h.call("connect_console_cable",
                                {{"args",
                                  {{"port_path", cable.port().string()}, {"baud", 9600}, {"vendor", "cisco_ios"}}}});
    EXPECT_TRUE(opened.ok) << opened.text;
    return opened.ok ? Json::parse(opened.text)["session_id"].get<std::string>() : "";
  }

  // Nothing is added to the text: a caller that wants a line to be run has to include the line
  // feed.
  Reply type(const std::string& id, const std::string& text) {
    return h.call("send_input", {{"sessionId", id}, {"dataB64", core::base64_encode_unpadded(text)}});
  }

  // Joins the session's output events from the very first, so text cut between two events is still
  // found. Earlier output is found as well, which is why the tests wait for words that have not
  // appeared before.
  std::string output_of(const std::string& id) const {
    std::string text;
    for (const auto& e : h.events()) {
      if (e.name != "pty:" + id + ":output") continue;
      text += core::base64_decode_unpadded(Json::parse(e.payload_json)["data_b64"].get<std::string>()).value_or("");
    }
    return text;
  }

  // As real processes have to answer here, the limit is a generous 30 seconds; a condition that
  // comes true earlier ends the wait.
  template <class F>
  bool pumped(F done) {
    return velmora::testing::eventually(
        [&] {
          h.run_ready();
          return done();
        },
        30s);
  }
  bool output_shows(const std::string& id, const std::string& text) {
    return pumped([&] { return output_of(id).find(text) != std::string::npos; });
  }

  // Every file below the output folder that holds a seeded secret.
  std::vector<std::string> files_with_secrets() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out_dir())) {
      // Skips anything that is not a regular file, such as the FIFO one test creates, where
      // opening it to read would wait for a writer.
      if (!entry.is_regular_file()) continue;
      const auto text = velmora::testing::read_file(entry.path());
      if (text.find(k_community) != std::string::npos || text.find(k_enable_hash) != std::string::npos) {
        // Paths are returned instead of a count, so a failed comparison names the files that
        // leaked.
        out.push_back(entry.path().string());
      }
    }
    return out;
  }
  const std::filesystem::path& out_dir() const { return out.path(); }

  // The script holds both secrets in clear, so it lives in a folder of its own, outside the one
  // that is searched for them.
  velmora::testing::TempDir scripts;
  // ForceCommand makes sshd run the script for each login in place of a shell. The scripts folder
  // has to be declared before this member, whose initializer writes into it.
  KeyedSshd device{{"ForceCommand " + written_device_script(scripts.path())}};
  velmora::testing::TempDir out;
  // With the configuration folder moved below the output folder, stored captures are searched for
  // secrets too. The guard stands before the harness so that the variables are set when it is
  // built, and after the folder whose path it uses.
  velmora::testing::EnvGuard env{{"VELMORA_TERMINAL_ENABLED", "on"}, {"XDG_CONFIG_HOME", out.path().string()}};
  FakeSysfs sys;
  runtime::BlockingPool pool{2};
  bridge::testing::Harness h;
  std::shared_ptr<TerminalsState> terminals = std::make_shared<TerminalsState>();
  std::shared_ptr<ConsoleState> consoles;
};

// ---- Session logs ---------------------------------------------------------------

TEST_F(SessionRecordsTest, DeviceSessionLogsArePlainOrStampedAndRedacted) {
  // Two sessions on the same device get the same input, so the two log formats can be compared on
  // equal output.
  const auto plain_id = open_device();
  const auto stamped_id = open_device();
  ASSERT_FALSE(plain_id.empty() || stamped_id.empty());
  const auto plain = out_dir() / "plain.log";
  const auto stamped = out_dir() / "stamped.log";
  ASSERT_TRUE(h.call("start_session_log",
                     {{"args", {{"session_id", plain_id}, {"destination", plain.string()}, {"timestamped", false}}}})
                  .ok);
  ASSERT_TRUE(
      h.call("start_session_log", {{"args", {{"session_id", stamped_id}, {"destination", stamped.string()}}}}).ok);

  // Each secret reaches the log in two chunks: the device prints its second
  // part only after the first has come and a line was typed.
  for (const auto& id : {plain_id, stamped_id}) {
    ASSERT_EQ(type(id, "show run split\n"), Reply::success("null"));
    for (const char* part : {"snmp-server commu", "$1$mERr$"}) {
      // Typing before the first part has shown could let the next part follow too early and join
      // it in one chunk, and the cut inside the secret would be lost.
      ASSERT_TRUE(output_shows(id, part)) << output_of(id);
      ASSERT_EQ(type(id, "\n"), Reply::success("null"));
    }
  }
  for (const auto& path : {plain, stamped}) {
    ASSERT_TRUE(pumped([&] { return velmora::testing::read_file(path).find("end\r\n") != std::string::npos; }))
        << velmora::testing::read_file(path);
  }
  // The whole file is compared: the echoed command comes first, the carriage returns of the
  // terminal stay, and the prompt after "end" is still missing because no line feed followed it.
  EXPECT_EQ(velmora::testing::read_file(plain),
            "show run split\r\nhostname r1\r\nsnmp-server community [REDACTED:snmp-community] RO\r\n"
            "enable secret [REDACTED:cisco-enable-secret]\r\nend\r\n");
  const auto stamped_text = velmora::testing::read_file(stamped);
  // The fraction of a second may be absent or have one to nine digits. The carriage return counts
  // as part of the line, since only a line feed ends the match.
  const std::regex stamped_line(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z\] [^\n]*\n)");
  const std::string expected_lines[] = {"show run split\r\n", "hostname r1\r\n",
                                        "snmp-server community [REDACTED:snmp-community] RO\r\n",
                                        "enable secret [REDACTED:cisco-enable-secret]\r\n", "end\r\n"};
  // Marks the start of the next unread line. Each round takes the text up to and including the
  // line feed and steps past it, so after five lines it must equal the file's size; a sixth line
  // or a stray prompt would leave it short.
  std::size_t at = 0;
  for (const auto& line : expected_lines) {
    const auto end = stamped_text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << stamped_text;
    const auto got = stamped_text.substr(at, end + 1 - at);
    EXPECT_TRUE(std::regex_match(got, stamped_line)) << got;
    EXPECT_TRUE(got.ends_with("] " + line)) << got;
    at = end + 1;
  }
  EXPECT_EQ(at, stamped_text.size()) << "the prompt waits for its line feed";

  // Disconnecting ends the plain log by itself; the stamped one is stopped.
  ASSERT_EQ(h.call("disconnect_session", {{"sessionId", plain_id}}), Reply::success("null"));
  ASSERT_TRUE(pumped([&] {
    for (const auto& e : h.events())
      if (e.name == "session-log:changed") return true;
    return false;
  }));
  std::vector<std::string> changed;
  for (const auto& e : h.events())
    if (e.name == "session-log:changed") changed.push_back(e.payload_json);
  // Only the disconnected session is announced; the other log is still running and is the one row
  // listed below.
  EXPECT_EQ(changed, std::vector<std::string>{Json(plain_id).dump()});
  EXPECT_TRUE(velmora::testing::read_file(plain).ends_with("end\r\nrouter#")) << "the held-back prompt is written";
  EXPECT_EQ(h.call("list_session_logs", Json::object()),
            Reply::success("[{\"session_id\":\"" + stamped_id + "\",\"path\":" + Json(stamped.string()).dump() + "}]"));
  EXPECT_EQ(h.call("stop_session_log", {{"sessionId", stamped_id}}), Reply::success("null"));
  EXPECT_EQ(h.call("list_session_logs", Json::object()), Reply::success("[]"));

  EXPECT_EQ(mode_of(plain), 0600u);
  EXPECT_EQ(mode_of(stamped), 0600u);
  EXPECT_EQ(files_with_secrets(), std::vector<std::string>{});
}

// ---- Session exports ------------------------------------------------------------

TEST_F(SessionRecordsTest, EverySessionKindExportsPlainAndEncryptedRedacted) {
  // The name and the folder have to match the port roots given in the fixture, or the connect
  // command would not find the cable.
  SerialPair cable(out_dir(), "ttyUSB0");
  struct Kind {
    const char* name;
    std::string id;
    std::function<void(const std::string&)> print_secret;
  };
  // All three sessions are opened here, before the loop runs. The shell line puts its secret
  // together only when it runs: "${c}nity" becomes "community" and "N3tw0rk%s" takes the final RO,
  // so the output reads "snmp-server community N3tw0rkRO RO".
  std::vector<Kind> kinds = {
      {"ssh device", open_device(), [&](const std::string& id) { ASSERT_TRUE(type(id, "show run\n").ok); }},
      {"local shell", open_shell(),
       [&](const std::string& id) {
         // The typed line itself holds no whole secret; its output does.
         ASSERT_TRUE(type(id, "c=commu; printf \"snmp-server ${c}nity N3tw0rk%s RO\\nend\\n\" RO\n").ok);
       }},
      {"console cable", open_cable(cable),
       [&](const std::string&) { cable.device_write("snmp-server community N3tw0rkRO RO\r\nend\r\nrouter#"); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_FALSE(kind.id.empty());
    kind.print_secret(kind.id);
    // In the typed shell line "end" is followed by a literal backslash, so "end\r\n" matches only
    // what the command printed, not the echo of the command.
    ASSERT_TRUE(output_shows(kind.id, "end\r\n")) << output_of(kind.id);
    // The prompt after the output: nothing more comes until something is typed.
    ASSERT_TRUE(pumped([&] {
      const auto text = output_of(kind.id);
      return text.find("end\r\n") != std::string::npos && session::looks_like_prompt(text);
    })) << output_of(kind.id);

    // Neither of these two folder levels exists yet, so the first export has to create both.
    const auto folder = out_dir() / kind.name / "new";
    const auto plain = folder / "export.txt";
    const Reply exported = h.call("export_session",
                                  {{"args", {{"session_id", kind.id}, {"destination", plain.string()}}}}, 60s);
    ASSERT_TRUE(exported.ok) << exported.text;
    const auto text = velmora::testing::read_file(plain);
    // The count is that of the file as written, after redaction, and so equals the size of the
    // text read back.
    EXPECT_EQ(exported.text,
              "{\"bytes_written\":" + std::to_string(text.size()) + ",\"path\":" + Json(plain.string()).dump() + "}");
    EXPECT_NE(text.find("snmp-server community [REDACTED:snmp-community] RO"), std::string::npos) << text;
    EXPECT_EQ(mode_of(plain), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u) << "the missing folders are made for the user alone";

    const auto sealed = folder / "export.age";
    const Reply encrypted = h.call("export_session",
                                   {{"args",
                                     {{"session_id", kind.id},
                                      {"destination", sealed.string()},
                                      {"encryption", {{"kind", "age_passphrase"}, {"passphrase", "correct horse"}}}}}},
                                   60s);
    ASSERT_TRUE(encrypted.ok) << encrypted.text;
    // Here the count is the size of the encrypted file, not of the text inside it.
    EXPECT_EQ(Json::parse(encrypted.text)["bytes_written"], std::filesystem::file_size(sealed));
    EXPECT_EQ(mode_of(sealed), 0600u);
    const auto opened = folder / "opened.txt";
    const auto decrypted = velmora::testing::age_decrypt(sealed, opened, "correct horse");
    ASSERT_TRUE(decrypted.exited);
    ASSERT_EQ(decrypted.exit_code, 0) << decrypted.out << decrypted.err;
    // An equal text shows that redaction came before encryption. The search for secrets cannot see
    // into the sealed file, but it does read this decrypted copy.
    EXPECT_EQ(velmora::testing::read_file(opened), text);
  }
  const auto wrong = velmora::testing::age_decrypt(out_dir() / "ssh device" / "new" / "export.age",
                                                   out_dir() / "wrong.txt", "wrong horse");
  ASSERT_TRUE(wrong.exited);
  EXPECT_NE(wrong.exit_code, 0);
  // The tool may have created its output file before it gave up, so an empty file is accepted as
  // well as none.
  EXPECT_FALSE(std::filesystem::exists(out_dir() / "wrong.txt") &&
               !velmora::testing::read_file(out_dir() / "wrong.txt").empty());
  EXPECT_EQ(files_with_secrets(), std::vector<std::string>{});
}

TEST_F(SessionRecordsTest, ExportFailuresLeaveNothingBehind) {
  const auto id = open_shell();
  ASSERT_FALSE(id.empty());
  // The first prompt may come before the output events start; an answer comes after.
  ASSERT_TRUE(type(id, "echo ready-$((1+1))\n").ok);
  // The shell does the sum, so "ready-2" can only be output; the echo of the typed line still
  // reads "ready-$((1+1))".
  ASSERT_TRUE(output_shows(id, "ready-2"));
  // The target of the unknown session and of the refused passphrases. It has content from the
  // start, so that an overwrite or a truncation would show.
  const auto kept = out_dir() / "kept.txt";
  velmora::testing::write_file(kept, "earlier export\n");
  velmora::testing::write_file(out_dir() / "a-file", "");
  const auto inventory = out_dir() / "velmora.toml";
  velmora::testing::write_file(inventory, "");
  const auto chat = out_dir() / "history" / "chat.json";
  velmora::testing::write_file(chat, "{}");
  const auto pipe = out_dir() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  velmora::testing::EnvGuard own{{"VELMORA_INVENTORY", inventory.string()},
                                 {"VELMORA_AGENT_CHAT_HISTORY_DIR", chat.parent_path().string()}};
  struct Case {
    const char* name;
    std::string session_id;
    std::string destination;
    std::string error_start;
  };
  // An unknown session is refused without the "write failed: " prefix, while each destination that
  // cannot be written carries it. Only the start of a message is compared, as the rest may hold a
  // system error.
  const Case cases[] = {
      {"unknown session", "nope", kept.string(), "session nope not found"},
      {"folder is a file", id, (out_dir() / "a-file" / "x.txt").string(), "write failed: "},
      {"root", id, "/", "write failed: cannot write to /: it is a folder, not a regular file"},
      {"the program's own file", id, inventory.string(), "write failed: cannot write to "},
      {"a FIFO", id, pipe.string(), "write failed: cannot write to " + pipe.string() + ": it is not a regular file"},
      {"a chat history file", id, chat.string(),
       "write failed: cannot write to " + chat.string() + ": it is inside the program's own chat history folder"},
  };
  // Looks through the whole tree, because a temporary file might be left beside any of the
  // destinations used above.
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out_dir())) {
      if (e.path().filename().string().starts_with(".tmp")) names.push_back(e.path().string());
    }
    return names;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = h.call(
        "export_session",
        {{"args", {{"session_id", c.session_id}, {"destination", c.destination}, {"encryption", {{"kind", "none"}}}}}});
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(r.text.starts_with(c.error_start)) << r.text;
  }
  // A passphrase that protects nothing is refused before anything is written.
  for (const std::string& passphrase : {std::string(" "), std::string(1, '\0'), std::string(" \t\r\n\x7f")}) {
    SCOPED_TRACE(Json(passphrase).dump());
    // The three passphrases are a space, a single NUL byte, and a mix of white space with the DEL
    // character. The NUL is built with a length because a plain literal would end at it and give
    // an empty string.
    const Reply r = h.call("export_session",
                           {{"args",
                             {{"session_id", id},
                              {"destination", kept.string()},
                              {"encryption", {{"kind", "age_passphrase"}, {"passphrase", passphrase}}}}}});
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.text.find("an encrypted export needs a passphrase"), std::string::npos) << r.text;
  }
  // Checked after all the refusals, so one comparison per file covers the whole set of cases.
  EXPECT_EQ(velmora::testing::read_file(kept), "earlier export\n");
  EXPECT_EQ(velmora::testing::read_file(inventory), "");
  EXPECT_EQ(velmora::testing::read_file(chat), "{}");
  EXPECT_TRUE(std::filesystem::is_fifo(pipe)) << "not replaced by a file";
  EXPECT_EQ(listing(), std::vector<std::string>{}) << "no temporary file is left";

  // An existing export is replaced whole.
  const Reply replaced = h.call("export_session", {{"args", {{"session_id", id}, {"destination", kept.string()}}}});
  ASSERT_TRUE(replaced.ok) << replaced.text;
  // The old text must be gone entirely: an export replaces its destination, where a session log
  // appends to it.
  EXPECT_EQ(velmora::testing::read_file(kept).find("earlier export"), std::string::npos);
}

// ---- Command captures -----------------------------------------------------------

TEST_F(SessionRecordsTest, CapturesCollectionsAndTheirDiff) {
  // The space and the slash are there on purpose. The capture's id doubles as its file name and
  // turns them into "core-sw-1", while the stored device id keeps them.
  const auto id = open_device("core sw/1");
  ASSERT_FALSE(id.empty());
  const Reply run = h.call("capture_command", {{"sessionId", id}, {"command", "show run"}}, 60s);
  ASSERT_TRUE(run.ok) << run.text;
  const auto run_meta = Json::parse(run.text);
  EXPECT_EQ(run_meta.size(), 4u);
  EXPECT_EQ(run_meta["device_id"], "core sw/1");
  EXPECT_EQ(run_meta["command"], "show run");
  const std::string run_id = run_meta["id"];
  EXPECT_TRUE(run_id.ends_with("__core-sw-1")) << run_id;
  // The text starts with the echoed command and ends in a line feed. The session log of the same
  // output keeps the carriage returns that are dropped here.
  EXPECT_EQ(h.call("read_capture", {{"id", run_id}}),
            Reply::success(Json("show run\nhostname r1\nsnmp-server community [REDACTED:snmp-community] RO\n"
                                "enable secret [REDACTED:cisco-enable-secret]\nend\n")
                               .dump()))
      << "text without carriage returns and without the prompt that follows it";
  // Below the output folder, because the fixture points XDG_CONFIG_HOME there.
  const auto folder = out_dir() / "Velmora" / "captures";
  EXPECT_EQ(mode_of(folder / (run_id + ".json")), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);

  // A blank entry is skipped; the failure of the third is dropped since one capture was stored.
  const Reply collected = h.call("run_collection",
                                 {{"sessionId", id}, {"commands", {"show clock", "   ", "show\tclock"}}}, 60s);
  ASSERT_TRUE(collected.ok) << collected.text;
  const auto metas = Json::parse(collected.text);
  // Three commands were given and one capture came back, so the length of the reply does not tell
  // which ones failed; the command in each entry does.
  ASSERT_EQ(metas.size(), 1u) << collected.text;
  EXPECT_EQ(metas[0]["command"], "show clock");
  const std::string clock_id = metas[0]["id"];
  EXPECT_EQ(h.call("read_capture", {{"id", clock_id}}),
            Reply::success(Json("show clock\n12:00:00.000 UTC Mon Dec 14 2026\n").dump()));

  // The two captures share no line, so the five lines of the first are deletions and the two of
  // the second insertions, with the deletions listed first.
  EXPECT_EQ(h.call("diff_captures", {{"a", run_id}, {"b", clock_id}}),
            Reply::success(R"({"lines":[{"op":"delete","text":"show run"},{"op":"delete","text":"hostname r1"},)"
                           R"({"op":"delete","text":"snmp-server community [REDACTED:snmp-community] RO"},)"
                           R"({"op":"delete","text":"enable secret [REDACTED:cisco-enable-secret]"},)"
                           R"({"op":"delete","text":"end"},{"op":"insert","text":"show clock"},)"
                           R"({"op":"insert","text":"12:00:00.000 UTC Mon Dec 14 2026"}],"added":2,"removed":5})"));

  const auto listed = Json::parse(h.call("list_captures", Json::object()).text);
  ASSERT_EQ(listed.size(), 2u);
  // The collection ran after the single capture, so its entry leads the list.
  EXPECT_EQ(listed[0]["id"], clock_id) << "newest first";
  EXPECT_EQ(listed[1]["id"], run_id);

  struct Refusal {
    const char* name;
    const char* command;
    Json args;
    std::string text;
  };
  // A collection puts the command before each failure and joins them with "; ", while a single
  // capture returns the bare error. A tab inside a command is refused as a control character, just
  // as a line feed is.
  const Refusal refusals[] = {
      {"only a failing entry",
       "run_collection",
       {{"sessionId", id}, {"commands", {"show\tclock"}}},
       "show\tclock: dispatcher error: refusing to send command containing control characters"},
      {"a line feed",
       "capture_command",
       {{"sessionId", id}, {"command", "show clock\n"}},
       "dispatcher error: refusing to send command containing control characters"},
      {"an unknown session",
       "run_collection",
       {{"sessionId", "nope"}, {"commands", {"show clock", "show run"}}},
       "show clock: session nope not found; show run: session nope not found"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(h.call(r.command, r.args, 60s), Reply::rejection(r.text));
  }
  // Blank entries are dropped before the check for control characters, so a lone tab is skipped
  // and not refused, and a collection with nothing left to run succeeds with an empty list.
  EXPECT_EQ(h.call("run_collection", {{"sessionId", id}, {"commands", {" ", "\t"}}}), Reply::success("[]"));
  EXPECT_EQ(Json::parse(h.call("list_captures", Json::object()).text).size(), 2u) << "no failure stored anything";
  EXPECT_EQ(files_with_secrets(), std::vector<std::string>{});
}

TEST_F(SessionRecordsTest, LocalShellAndConsoleCapturesAreTextWithoutThePrompt) {
  SerialPair cable(out_dir(), "ttyUSB0");
  const auto shell = open_shell();
  const auto console = open_cable(cable);
  ASSERT_FALSE(shell.empty() || console.empty());
  // Bash is reading its line once the prompt after an answer has come; the
  // first prompt may come before the output events start.
  ASSERT_TRUE(type(shell, "echo ready-$((1+1))\n").ok);
  // Both conditions are needed: the answer shows that the shell ran the line, and the prompt after
  // it shows that it is ready for the next one.
  ASSERT_TRUE(pumped([&] {
    const auto text = output_of(shell);
    return text.find("ready-2") != std::string::npos && session::looks_like_prompt(text);
  })) << output_of(shell);

  // The sum again tells output from echo: "cap-42" is not in the typed line, so finding it in the
  // capture means that the command's result was stored.
  const Reply ran = h.call("capture_command", {{"sessionId", shell}, {"command", "echo cap-$((6*7))"}}, 60s);
  ASSERT_TRUE(ran.ok) << ran.text;
  const auto meta = Json::parse(ran.text);
  // A local shell has no device id of its own, so the label it was opened with is used.
  EXPECT_EQ(meta["device_id"], "Bash");
  const Reply read = h.call("read_capture", {{"id", meta["id"]}});
  ASSERT_TRUE(read.ok) << read.text;
  const auto content = Json::parse(read.text).get<std::string>();
  // Only the end is compared. The line feed in front of "cap-42" shows that it stands on a line of
  // its own after the echoed command, and nothing, not even the prompt, follows it.
  EXPECT_TRUE(content.ends_with("\ncap-42\n")) << Json(content).dump();
  EXPECT_EQ(content.find('\x1b'), std::string::npos) << Json(content).dump();
  EXPECT_EQ(content.find('\r'), std::string::npos) << Json(content).dump();
  // The raw bytes stay in the scrollback.
  EXPECT_NE(output_of(shell).find("\x1b[?2004"), std::string::npos) << "bash marks its input for bracketed paste";

  // The console's device answers the line the capture sent.
  auto answered = std::async(std::launch::async, [&] {
    const bool got = cable.wait_device_read("show clock\n", 30s);
    // The answer holds an echo, bold codes around the time and a prompt. The stored text must keep
    // the first two lines without the codes and drop the prompt.
    if (got) cable.device_write("show clock\r\n\x1b[1m12:00\x1b[0m\r\nrouter#");
    return got;
  });
  const Reply clock = h.call("capture_command", {{"sessionId", console}, {"command", "show clock"}}, 60s);
  // Collected before the capture's reply is asserted, so if the command never reached the device,
  // the failure shows what did arrive.
  EXPECT_TRUE(answered.get()) << cable.device_received();
  ASSERT_TRUE(clock.ok) << clock.text;
  EXPECT_EQ(h.call("read_capture", {{"id", Json::parse(clock.text)["id"]}}),
            Reply::success(Json("show clock\n12:00\n").dump()));
}

}  // namespace
}  // namespace velmora::commands

// The session log commands through the bridge over echo sessions standing
// in for any session kind: the log's life (start, list, stop, the end of the
// session), its errors, and a writer that falls behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>

#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/commands/terminal/session_record_commands.hpp"
#include "velmora/commands/terminal/terminal_commands.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/session/echo_session.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::commands {
namespace {

using Json = nlohmann::json;
using Reply = velmora::json::Reply;
using velmora::testing::read_file;

// One SessionLogInfo, keys in their order.
std::string info(const std::string& id, const std::filesystem::path& path) {
  // The object is put together by hand because a default nlohmann object sorts its keys and would
  // print "path" before "session_id". Only the values go through Json, which quotes and escapes
  // them.
  return "{\"session_id\":" + Json(id).dump() + ",\"path\":" + Json(path.string()).dump() + "}";
}

// The tests call the log commands through the harness but make sessions directly in the registry,
// so a test can drive the far end of a session itself. The fixture keeps its own pointers to the
// state objects it hands to the harness.
class SessionLogCommandsTest : public ::testing::Test {
 protected:
  SessionLogCommandsTest() {
    h.states().manage(terminals);
    h.states().manage(logs);
    register_session_record_commands(h.registry(), pool);
  }

  // Runs while the members still exist: the sessions are taken out of the registry first, then the
  // work that is ready gets its turn before the harness goes away.
  ~SessionLogCommandsTest() override {
    terminals->registry->try_take_all();
    h.run_ready();
  }

  // An echo session registered as a local shell, under `id`.
  std::shared_ptr<session::EchoSession> add_session(const std::string& id) {
    // The registry entry and the caller share this one object, so an echo or a close made by the
    // test is what the log sees. The blocking add means that the id is registered before a start
    // command can name it.
    auto s = std::make_shared<session::EchoSession>();
    session::TerminalEntry entry;
    entry.session = s;
    entry.kind = session::TerminalKind::local;
    runtime::block_on(terminals->registry->add(id, std::move(entry)));
    return s;
  }

  // Logs are plain unless a test asks otherwise. Passing nullopt leaves the key out of the call,
  // which is how a test reaches the command's own default.
  Reply start(const std::string& id, const std::filesystem::path& path, std::optional<bool> timestamped = false) {
    Json args = {{"session_id", id}, {"destination", path.string()}};
    if (timestamped) args["timestamped"] = *timestamped;
    return h.call("start_session_log", {{"args", args}});
  }

  // The harness's work advances only when it is run, so each attempt runs what is ready before it
  // looks. Polling the condition alone would give the log writer no turn.
  bool pumped_until(const std::function<bool()>& done) {
    return velmora::testing::eventually([&] {
      h.run_ready();
      return done();
    });
  }

  // The payloads stay JSON text, in the order of the events, so an event for session a compares
  // equal to "\"a\"" with its quotes.
  std::vector<std::string> changed_events() const {
    std::vector<std::string> out;
    for (const auto& e : h.events())
      if (e.name == "session-log:changed") out.push_back(e.payload_json);
    return out;
  }

  // Members are destroyed in reverse order: the harness goes before the pool its commands were
  // registered with, and the folder goes last.
  velmora::testing::TempDir dir;
  runtime::BlockingPool pool{1};
  bridge::testing::Harness h;
  std::shared_ptr<TerminalsState> terminals = std::make_shared<TerminalsState>();
  std::shared_ptr<SessionLogState> logs = std::make_shared<SessionLogState>();
};

TEST_F(SessionLogCommandsTest, StartListAndTheSessionsEnd) {
  auto a = add_session("a");
  auto b = add_session("b");
  const auto path_a = dir / "a.log";
  velmora::testing::write_file(path_a, "earlier\n");
  // Output from before the start is not logged; the exact file text compared further down has no
  // trace of it.
  ASSERT_TRUE(a->echo("before the log\n"));
  EXPECT_EQ(start("a", path_a), Reply::success(info("a", path_a)));
  EXPECT_EQ(start("b", dir / "b.log", std::nullopt), Reply::success(info("b", dir / "b.log")));
  EXPECT_EQ(h.call("list_session_logs", Json::object()),
            Reply::success("[" + info("a", path_a) + "," + info("b", dir / "b.log") + "]"));

  // The community is cut between two chunks, and the run in between lets the first be handled
  // alone. Redacting chunk by chunk would miss it, so the log has to work on whole lines.
  ASSERT_TRUE(a->echo("snmp-server community N3tw"));
  h.run_ready();
  ASSERT_TRUE(a->echo("0rkRO RO\nrouter#"));
  ASSERT_TRUE(b->echo("line one\npartial"));
  // Only the finished line can be awaited here. The "router#" after it has no line feed and stays
  // held back until the session ends.
  ASSERT_TRUE(pumped_until([&] { return read_file(path_a).ends_with("RO\n"); })) << read_file(path_a);

  a->end_remotely("remote closed the channel");
  ASSERT_TRUE(pumped_until([&] { return !changed_events().empty(); }));
  EXPECT_EQ(changed_events(), std::vector<std::string>{"\"a\""});
  EXPECT_EQ(read_file(path_a), "earlier\nsnmp-server community [REDACTED:snmp-community] RO\nrouter#")
      << "appended after what was there; the prompt is written when the output ends";
  EXPECT_EQ(h.call("list_session_logs", Json::object()), Reply::success("[" + info("b", dir / "b.log") + "]"));

  // Without the key the log is time-stamped; the unfinished line is written unstamped at the end.
  b->close_now();
  // The second event comes from closing b, so a close on this side is announced just as a remote
  // end is.
  ASSERT_TRUE(pumped_until([&] { return changed_events().size() == 2; }));
  const auto b_text = read_file(dir / "b.log");
  EXPECT_TRUE(b_text.starts_with("[")) << b_text;
  // The held-back tail of a stamped log gets a line feed at the end of the session, while the
  // plain log above ends in a bare "router#".
  EXPECT_TRUE(b_text.ends_with("Z] line one\npartial\n")) << b_text;
  EXPECT_EQ(h.call("list_session_logs", Json::object()), Reply::success("[]"));

  struct stat st{};
  ASSERT_EQ(::stat((dir / "b.log").c_str(), &st), 0);
  // Checked on b.log because the log command created it; a.log was made by the test before its log
  // started.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each row logs a whole line and an unfinished prompt, then stops. The plain log must then end in
// the prompt, the stamped one in its last whole line.
TEST_F(SessionLogCommandsTest, StoppingKeepsWhatAPlainLogHeldBack) {
  struct Case {
    const char* name;
    bool timestamped;
    std::string expected_end;  // what the file ends in after the stop
  };
  const Case cases[] = {
      {"plain", false, "one\nrouter#"},
      {"time-stamped", true, "Z] one\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.name;
    auto s = add_session(id);
    const auto path = dir / (id + ".log");
    ASSERT_TRUE(start(id, path, c.timestamped).ok);
    ASSERT_TRUE(s->echo("one\nrouter#"));
    // Waits until the whole line is in the file, so that only the prompt is still held back when
    // the stop comes.
    ASSERT_TRUE(pumped_until([&] { return read_file(path).find("one\n") != std::string::npos; }));
    EXPECT_EQ(h.call("stop_session_log", {{"sessionId", id}}), Reply::success("null"));
    // The reply to the stop does not promise that the tail is on disk yet, so the file is polled
    // again.
    ASSERT_TRUE(pumped_until([&] { return read_file(path).ends_with(c.expected_end); })) << read_file(path);
    EXPECT_EQ(h.call("stop_session_log", {{"sessionId", id}}), Reply::success("null")) << "no log is no error";
    // The echo must still succeed: stopping a log leaves its session running.
    ASSERT_TRUE(s->echo("after the stop\n"));
    h.run_ready();
    EXPECT_EQ(read_file(path).find("after the stop"), std::string::npos);
    // A new log of the same session appends to the same file.
    ASSERT_TRUE(start(id, path, false).ok);
    // The start just before could succeed only because the stop had freed the session; a session
    // with a running log is refused a second one. This log is plain in both rows, so the text
    // arrives unstamped.
    ASSERT_TRUE(s->echo("again\n"));
    ASSERT_TRUE(pumped_until([&] { return read_file(path).ends_with("again\n"); })) << read_file(path);
    EXPECT_EQ(h.call("stop_session_log", {{"sessionId", id}}), Reply::success("null"));
  }
  h.run_ready();
  EXPECT_TRUE(changed_events().empty()) << "stopping is not announced";
}

TEST_F(SessionLogCommandsTest, Refusals) {
  add_session("s");
  ASSERT_TRUE(start("s", dir / "s.log").ok);
  EXPECT_EQ(start("s", dir / "other.log"), Reply::rejection("session s is already being logged"));
  // The refusal has to come before the destination is opened, or an empty file would be left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "other.log"));
  EXPECT_EQ(start("nope", dir / "n.log"), Reply::rejection("session nope not found"));

  // A second session is needed, since s has a running log and would be refused for that instead of
  // for its destination.
  add_session("t");
  const Reply no_folder = start("t", dir / "no-folder" / "t.log");
  EXPECT_TRUE(no_folder.text.starts_with("cannot open log file: ")) << no_folder.text;
  EXPECT_FALSE(std::filesystem::exists(dir / "no-folder"));

  // The program's own files are no log destination.
  const auto inventory = dir / "velmora.toml";
  velmora::testing::write_file(inventory, "");
  // The variable is what turns this ordinary file into the program's inventory, so the guard has
  // to live through the start below.
  velmora::testing::EnvGuard env{{"VELMORA_INVENTORY", inventory.string()}};
  const Reply own = start("t", inventory);
  EXPECT_TRUE(own.text.starts_with("cannot open log file: cannot write to ")) << own.text;
  EXPECT_EQ(read_file(inventory), "");
  // None of the refused starts left a row behind; only the first log is listed.
  EXPECT_EQ(h.call("list_session_logs", Json::object()), Reply::success("[" + info("s", dir / "s.log") + "]"));
  EXPECT_EQ(h.call("stop_session_log", {{"sessionId", "s"}}), Reply::success("null"));
}

TEST_F(SessionLogCommandsTest, AFailedWriteEndsTheLog) {
  auto s = add_session("s");
  const auto path = dir / "s.log";
  ASSERT_TRUE(start("s", path).ok);
  // A file-size limit of zero makes the first write fail (EFBIG instead of
  // the signal); both are put back before anything else is written.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit none = before;
  // Only the soft limit is lowered. With the hard limit untouched, an unprivileged process may
  // raise the soft one again afterwards.
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  // The outcome is kept as a bool because a failing ASSERT would return from the test at once,
  // with the limit still zero and the signal still ignored.
  const bool ended = [&] {
    if (!s->echo("one line\n")) return false;
    return pumped_until([&] { return !changed_events().empty(); });
  }();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_TRUE(ended);
  // A log that ends by a failed write is announced and leaves the list, like one whose session
  // ended.
  EXPECT_EQ(changed_events(), std::vector<std::string>{"\"s\""});
  EXPECT_EQ(h.call("list_session_logs", Json::object()), Reply::success("[]"));
}

// A FIFO that no one reads is refused at once, like every destination that is
// not a regular file, and the other log commands answer meanwhile. The call
// runs on a second thread: were the open to wait for a reader, the test opens
// the reading end to let it go and fails.
TEST_F(SessionLogCommandsTest, AFifoWithoutReaderIsRefusedWithoutWaiting) {
  add_session("s");
  add_session("t");
  ASSERT_TRUE(start("t", dir / "t.log").ok);
  const auto pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The link shows that the check looks at what a path leads to, not at the path's own type.
  std::filesystem::create_symlink(pipe, dir / "to-pipe");
  for (const auto& destination : {pipe, dir / "to-pipe"}) {
    SCOPED_TRACE(destination.string());
    auto pending = h.start("start_session_log", Json{{"args", {{"session_id", "s"}, {"destination", destination}}}});
    std::thread runner([&] { h.wait(pending); });
    // This thread only looks at the pending call and does not run the harness, which the second
    // thread is using until it is joined.
    const bool answered = velmora::testing::eventually([&] { return pending->ready(); });
    if (!answered) {
      // O_NONBLOCK lets the reading end open without a writer. It is closed only after the join,
      // so a waiting open finds its reader.
      const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      runner.join();
      if (reader >= 0) ::close(reader);
      FAIL() << "start_session_log waited for a reader of the FIFO";
    }
    runner.join();
    // The message names the destination as it was given, so for the link it shows "to-pipe" and
    // not the FIFO behind it.
    EXPECT_EQ(pending->get(), Reply::rejection("cannot open log file: cannot write to " + destination.string() +
                                               ": it is not a regular file; choose another file"));
    EXPECT_EQ(h.call("list_session_logs", Json::object()), Reply::success("[" + info("t", dir / "t.log") + "]"));
  }
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_EQ(h.call("stop_session_log", {{"sessionId", "t"}}), Reply::success("null"));
}

// Inside the program's folders nothing is a log destination.
TEST_F(SessionLogCommandsTest, TheProgramsFoldersAreNoDestination) {
  add_session("s");
  const auto chat = dir / "history" / "chat.json";
  velmora::testing::write_file(chat, "{}");
  velmora::testing::EnvGuard env{{"VELMORA_AGENT_CHAT_HISTORY_DIR", chat.parent_path().string()}};
  EXPECT_EQ(start("s", chat), Reply::rejection("cannot open log file: cannot write to " + chat.string() +
                                               ": it is inside the program's own chat history folder (" +
                                               chat.parent_path().string() + "); choose another file"));
  EXPECT_EQ(read_file(chat), "{}");
  EXPECT_EQ(h.call("list_session_logs", Json::object()), Reply::success("[]"));
}

TEST_F(SessionLogCommandsTest, AWriterThatFellBehindSaysHowMuchItMissed) {
  auto s = add_session("s");
  const auto path = dir / "s.log";
  ASSERT_TRUE(start("s", path, false).ok);
  // The writer task gets no turn while the chunks are published.
  for (std::size_t i = 0; i < session::k_output_capacity + 5; ++i) ASSERT_TRUE(s->echo(std::to_string(i) + "\n"));
  // 260 is k_output_capacity + 4, the last index sent, which holds for a capacity of 256. A change
  // of the capacity has to change this number too.
  ASSERT_TRUE(pumped_until([&] { return read_file(path).ends_with("260\n"); })) << read_file(path);
  const auto text = read_file(path);
  // The oldest chunks are the ones lost: 0 to 4 are gone and the text resumes at 5. The notice
  // counts messages, not bytes, and stands before the first line that survived.
  EXPECT_TRUE(text.starts_with("\n[velmora-log: dropped 5 message(s) \xE2\x80\x94 logger fell behind]\n5\n6\n"))
      << text.substr(0, 120);
  EXPECT_EQ(h.call("stop_session_log", {{"sessionId", "s"}}), Reply::success("null"));
}

TEST(SessionLogRows, SessionLogRowsInMapOrder) {
  // The rows are entered out of order; the map sorts them by session id, so "console-a" comes
  // first and "ssh-b" last.
  std::map<std::string, SessionLogState::Active> active;
  active["ssh-b"].path = "/logs/b log.txt";
  active["console-a"].path = "relative/a.log";
  active["ssh-a"].path = "/logs/a.log";
  std::vector<std::pair<std::string, std::string>> rows;
  // Copied into pairs so that the whole list is compared at once. The relative path and the one
  // with a space must come through unchanged.
  for (const auto& row : collect_session_logs(active)) rows.emplace_back(row.session_id, row.path.string());
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"console-a", "relative/a.log"}, {"ssh-a", "/logs/a.log"}, {"ssh-b", "/logs/b log.txt"}}));
  EXPECT_TRUE(collect_session_logs({}).empty());
}

}  // namespace
}  // namespace velmora::commands

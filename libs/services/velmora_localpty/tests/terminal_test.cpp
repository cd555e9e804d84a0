// The local shell as a terminal session: its state, the forwarder's events,
// and the JSON forms of its records.

#include <algorithm>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "velmora/core/base64.hpp"
#include "velmora/json/record_reader.hpp"
#include "velmora/json/value_reader.hpp"
#include "velmora/json/writer.hpp"
#include "velmora/localpty/discovery.hpp"
#include "velmora/localpty/session.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/session/output_forwarder.hpp"

namespace velmora::localpty {
namespace {

namespace asio = boost::asio;

// The fixed prompt and the skipped startup files keep foreign text out of the output collected
// below.
OpenParams quiet_terminal_bash() {
  return OpenParams{.program = "bash",
                    .args = {"--norc", "--noprofile"},
                    .cwd = std::nullopt,
                    .env = {{"PS1", "$ "}},
                    .label = "bash",
                    .cols = 80,
                    .rows = 24,
                    .executable = std::nullopt};
}

// Follows one shell through the forwarder, which turns the output and state streams into a single
// series of events. The closing event must come last and just once, even though the exit follows
// right behind the output.
TEST(LocalShellTerminal, ExitIsAnnouncedOnceAfterItsOutput) {
  auto opened = LocalPtySession::open(quiet_terminal_bash());
  ASSERT_TRUE(opened) << opened.error().message;
  // Held through the general interface, as the forwarder's side sees it; the last line casts back
  // because close_local_session takes the concrete type.
  std::shared_ptr<session::TerminalSession> term = *opened;
  EXPECT_EQ(term->status().state, session::SessionState::open);

  std::vector<std::string> kinds;
  std::string output;
  std::string reason;
  // The lambda is called at once and its captures are references. That holds because block_on
  // returns only after the coroutine is done, while the lambda and the locals above still exist.
  runtime::block_on([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto emit = [&](const session::PtyEvent& event) -> Result<void> {
      kinds.push_back(std::holds_alternative<session::SessionData>(event) ? "output" : "closed");
      if (const auto* data = std::get_if<session::SessionData>(&event)) {
        // Output travels as base64 without padding. The decoded pieces are joined first, since the
        // text looked for may be split between two events.
        if (auto bytes = core::base64_decode_unpadded(data->data_b64)) output += *bytes;
      } else if (const auto* closed = std::get_if<session::SessionClosed>(&event)) {
        reason = closed->reason;
      }
      return {};
    };
    // Both subscriptions are taken before the command is written, so neither its output nor the
    // quick exit can slip by unseen.
    auto task = runtime::spawn(ex, session::run_pty_forwarder(term->subscribe_output(), term->subscribe_state(), "L1",
                                                              std::move(emit)));
    (void)co_await term->write("echo bye''-now; exit 7\n");
    // The time limit keeps a forwarder that never finishes from hanging the test; it is aborted,
    // and the checks below then report what is missing.
    auto joined = co_await task.join_for(std::chrono::seconds(20));
    if (!joined) task.abort();
  }());

  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), "closed");
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "closed"), 1);
  // The event and the status word the same end differently: the event carries a general reason,
  // while the status says that the shell exited and keeps its code, 7.
  EXPECT_EQ(reason, "remote closed the channel");
  EXPECT_NE(output.find("bye-now"), std::string::npos) << output;
  const auto status = term->status();
  EXPECT_EQ(status.state, session::SessionState::closed);
  EXPECT_EQ(status.reason, "the shell exited");
  EXPECT_EQ(status.exit_status, 7u);
  EXPECT_FALSE(status.by_user);
  close_local_session(std::static_pointer_cast<LocalPtySession>(term));
}

TEST(LocalShellTerminal, CloseByTheUserIsMarkedAsSuch) {
  auto opened = LocalPtySession::open(quiet_terminal_bash());
  ASSERT_TRUE(opened) << opened.error().message;
  auto term = *opened;
  // The cast picks the interface's close, a coroutine without arguments, instead of the session's
  // own close that takes a time limit.
  runtime::block_on(static_cast<session::TerminalSession&>(*term).close());
  const auto status = term->status();
  EXPECT_EQ(status.state, session::SessionState::closed);
  EXPECT_TRUE(status.by_user);
  // A close asked for by the user leaves the reason empty, unlike the exit in the test above,
  // where by_user is false and a reason is given.
  EXPECT_EQ(status.reason, "");
}

// An object may leave out everything but program and label, and unknown keys such as "timeout" are
// ignored. An array goes by position: program, args, cwd, env, label, then the size. For ["bash"]
// the middle three may be absent, so the first one truly lacking is label at index 4, which is the
// length the error names.
TEST(OpenParamsJson, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    std::string error;  // empty: reads
    std::vector<std::string> args = {};
    std::optional<std::string> cwd = std::nullopt;
    std::vector<std::pair<std::string, std::string>> env = {};
    // The defaults apply to an absent key only: a null cwd is accepted, but a null cols is an
    // error. 70000 is refused because a u16 ends at 65535, and 24.0 because it is written as a
    // floating point number, though its value is whole.
    std::uint16_t cols = 80, rows = 24;
  } cases[] = {
      {R"({"program":"bash","label":"Bash"})", ""},
      {R"({"program":"bash","label":"Bash","cwd":null,"timeout":3})", ""},
      {R"({"program":"bash","label":"B","args":["-l"],"cwd":"/tmp","env":[["A","1"]],"cols":120,"rows":40})",
       "",
       {"-l"},
       "/tmp",
       {{"A", "1"}},
       120,
       40},
      {R"(["bash", [], null, [], "Bash"])", ""},
      {R"(["bash"])", "invalid length 4, expected struct OpenParams with 7 elements"},
      {R"({"label":"Bash"})", "missing field `program`"},
      {R"({"program":"bash"})", "missing field `label`"},
      {R"({"program":"bash","label":"B","cols":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"program":"bash","label":"B","rows":24.0})", "invalid type: floating point `24.0`, expected u16"},
      {R"({"program":"bash","label":"B","cols":null})", "invalid type: null, expected u16"},
      {R"({"program":"bash","label":"B","env":{"A":"1"}})", "invalid type: map, expected a sequence"},
      {R"({"program":"bash","label":"B","env":[["A","1","2"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"program":"bash","label":"B","env":[["A"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"("bash")", "invalid type: string, expected struct OpenParams"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = json::read_value<OpenParams>(nlohmann::json::parse(c.json));
    // A case with an error text must fail with exactly that message, and there is then no value to
    // compare.
    if (!c.error.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->program, "bash");
    EXPECT_EQ(read->args, c.args);
    EXPECT_EQ(read->cwd, c.cwd);
    EXPECT_EQ(read->env, c.env);
    EXPECT_EQ(read->cols, c.cols);
    EXPECT_EQ(read->rows, c.rows);
  }
}

// Compares the whole encoded text, so a change in the order of keys fails as well. Empty args must
// appear as [] and a missing version as null; neither key may be left out.
TEST(ShellInfoJson, EveryKeyInOrderWithNullVersion) {
  std::vector<ShellInfo> shells = {
      {.id = "bash",
       .label = "bash",
       .path = "/usr/bin/bash",
       .program = "bash",
       .args = {},
       .kind = "shell",
       .version = "GNU bash, version 5.2",
       .is_default = true},
      {.id = "python",
       .label = "Python",
       .path = "/usr/bin/python3",
       .program = "python3",
       .args = {"-q"},
       .kind = "repl",
       .version = std::nullopt,
       .is_default = false},
  };
  // If encoding fails, value_or gives an empty string, which shows up as an ordinary mismatch.
  EXPECT_EQ(json::encode_compact(shells).value_or(""),
            R"([{"id":"bash","label":"bash","path":"/usr/bin/bash","program":"bash","args":[],"kind":"shell",)"
            R"("version":"GNU bash, version 5.2","is_default":true},)"
            R"({"id":"python","label":"Python","path":"/usr/bin/python3","program":"python3","args":["-q"],)"
            R"("kind":"repl","version":null,"is_default":false}])");
}

}  // namespace
}  // namespace velmora::localpty

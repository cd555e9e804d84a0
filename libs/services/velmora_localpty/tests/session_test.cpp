/*
 * Starts real bash processes on pseudo-terminals and checks them from outside. Input goes in
 * through small blocking wrappers around the session's coroutines; output is read back by polling
 * the scrollback, since it arrives at its own time. The end of a program is seen through the
 * receiver from closed(), which the tests take before they end the session. The terminal echoes
 * what is typed, so commands are written so that the expected text differs from the typed line.
 */
#include "velmora/localpty/session.hpp"

#include "velmora/localpty/discovery.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/session/output_pace.hpp"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "velmora/testing/testing.hpp"

namespace velmora::localpty {
namespace {

using namespace std::chrono_literals;

using velmora::testing::eventually;

// Blocks until the write has finished, so a refusal comes back as a plain Result that a test can
// check.
Result<void> send(session::TerminalSession& s, std::string bytes) {
  return runtime::block_on(s.write(std::move(bytes)));
}
Result<void> resize_to(session::TerminalSession& s, std::uint16_t cols, std::uint16_t rows) {
  return runtime::block_on(s.resize(cols, rows));
}

std::string scrollback_text(const LocalPtySession& s) {
  auto bytes = s.scrollback()->snapshot();
  return std::string(bytes.begin(), bytes.end());
}

// Searches all the scrollback so far, the echo of typed commands included. Pass a text that the
// typed line does not contain, or the wait succeeds before the command has run.
bool shows(const LocalPtySession& s, const std::string& text) {
  return eventually([&] { return scrollback_text(s).find(text) != std::string::npos; });
}

// Without the startup files and with a fixed prompt, the output does not depend on the account
// running the tests.
OpenParams quiet_bash(std::uint16_t cols = 80, std::uint16_t rows = 24) {
  return OpenParams{.program = "bash",
                    .args = {"--norc", "--noprofile"},
                    .cwd = std::nullopt,
                    .env = {{"PS1", "$ "}},
                    .label = "bash",
                    .cols = cols,
                    .rows = rows,
                    .executable = std::nullopt};
}

TEST(LocalPtySession, BashEchoesResizesAndExits) {
  auto opened = LocalPtySession::open(quiet_bash());
  ASSERT_TRUE(opened) << opened.error().message;
  auto session = *opened;
  EXPECT_EQ(session->program(), "bash");
  EXPECT_EQ(session->label(), "bash");
  // Subscribed before anything is typed, so that the output of the command can reach this
  // receiver.
  auto output = session->subscribe_output();
  auto closed = session->closed();
  EXPECT_FALSE(*closed.borrow());

  // The quotes keep the typed line (echoed by the terminal) apart from the output.
  ASSERT_TRUE(send(*session, "echo hel''lo-from-pty\n"));
  EXPECT_TRUE(shows(*session, "hello-from-pty"));
  // try_recv does not wait, so it comes after the scrollback has shown output. The chunk may be
  // just the prompt, hence only a check that it is not empty.
  auto first = output.try_recv();
  ASSERT_TRUE(first) << "the subscriber got no chunk";
  EXPECT_FALSE((*first)->empty());

  ASSERT_TRUE(resize_to(*session, 132, 43));
  ASSERT_TRUE(send(*session, "stty size\n"));
  // stty prints rows before columns, the reverse of the order resize takes: 132 by 43 reads back
  // as "43 132".
  EXPECT_TRUE(shows(*session, "43 132"));

  ASSERT_TRUE(send(*session, "echo $TERM-$COLORTERM; tty; exit 3\n"));
  EXPECT_TRUE(eventually([&] { return *closed.borrow(); }));
  EXPECT_TRUE(shows(*session, "xterm-256color-truecolor"));
  EXPECT_TRUE(shows(*session, "/dev/pts/"));
  close_local_session(std::move(session));
}

// Holding the pace stops reading from the terminal. Its buffer fills up and the program blocks in
// its own write, so nothing is lost and the rest arrives after release.
TEST(LocalPtySession, AHeldPaceLeavesTheProgramWaitingUntilItEnds) {
  velmora::testing::TempDir dir;
  const auto pid_file = dir / "pid";
  auto opened = LocalPtySession::open(quiet_bash());
  ASSERT_TRUE(opened) << opened.error().message;
  auto session = *opened;
  ASSERT_TRUE(shows(*session, "$ "));
  auto pace = session->output_pace();
  ASSERT_NE(pace, nullptr);
  pace->hold();
  // sh writes its own pid and then becomes seq through exec, so the pid file names the process
  // that will block. The numbers come to about 2 MB, far more than a terminal buffers. The sum
  // makes the output "pace-2" while the echo shows "pace-$((1+1))".
  ASSERT_TRUE(send(*session, "sh -c 'echo $$ > " + pid_file.string() + "; exec seq 1 300000'; echo pace-$((1+1))\n"));
  // The program waits on a full terminal while nothing more is read.
  ASSERT_TRUE(velmora::testing::wait_held_in_write(pid_file, [&] { return session->scrollback()->len(); }, 60s));
  // The echoed command also contains 300000, but followed by a quote; only seq's last line has CR
  // LF after it.
  EXPECT_EQ(scrollback_text(*session).find("300000\r\n"), std::string::npos);
  pace->release();
  EXPECT_TRUE(eventually([&] { return scrollback_text(*session).find("300000\r\npace-2") != std::string::npos; }, 120s));
  close_local_session(std::move(session));
}

// A zero size is raised to one by one. In that case the expected text includes the line end, so
// that a longer column count starting with 1 cannot match.
TEST(LocalPtySession, SizesAndEnvironmentOfTheStart) {
  struct Case {
    const char* name;
    std::uint16_t cols, rows;
    std::vector<std::pair<std::string, std::string>> env;
    std::string command;
    std::string expected;
  } cases[] = {
      {"zero size becomes one by one", 0, 0, {}, "stty size", "1 1\r\n"},
      {"size from the parameters", 90, 30, {}, "stty size", "30 90"},
      {"caller's TERM wins", 80, 24, {{"TERM", "vt100"}}, "echo T=$TERM", "T=vt100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = quiet_bash(c.cols, c.rows);
    // Added after the defaults of quiet_bash. The session sets TERM to xterm-256color by itself,
    // as the first test shows, and must give way to the caller's value.
    params.env.insert(params.env.end(), c.env.begin(), c.env.end());
    auto session = LocalPtySession::open(std::move(params));
    ASSERT_TRUE(session) << session.error().message;
    ASSERT_TRUE(send(**session, c.command + "\n"));
    EXPECT_TRUE(shows(**session, c.expected)) << scrollback_text(**session);
    close_local_session(std::move(*session));
  }
}

TEST(LocalPtySession, StartsInTheGivenFolder) {
  auto params = quiet_bash();
  params.cwd = "/usr/lib";
  auto session = LocalPtySession::open(std::move(params));
  ASSERT_TRUE(session) << session.error().message;
  ASSERT_TRUE(send(**session, "echo W=$(pwd)\n"));
  EXPECT_TRUE(shows(**session, "W=/usr/lib"));
  close_local_session(std::move(*session));
}

// The failure must come back from open itself. A missing working folder gives the same error as a
// missing program, and the message names the program, not the folder.
TEST(LocalPtySession, ProgramThatCannotStartLeavesNoSession) {
  struct Case {
    std::string program;
    std::optional<std::string> cwd;
    std::string expected;
  } cases[] = {
      {"/nonexistent/shell", std::nullopt, "failed to spawn shell /nonexistent/shell: No such file or directory"},
      {"no-such-shell-velmora", std::nullopt, "failed to spawn shell no-such-shell-velmora: No such file"},
      {"bash", "/nonexistent/folder", "failed to spawn shell bash: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    OpenParams params;
    params.program = c.program;
    params.cwd = c.cwd;
    auto session = LocalPtySession::open(std::move(params));
    ASSERT_FALSE(session);
    // rfind with position 0 can match only at the start, so this is a prefix test and the message
    // may go on after it.
    EXPECT_EQ(session.error().message.rfind(c.expected, 0), 0u) << session.error().message;
  }
}

TEST(LocalPtySession, ResolvedExecutableRunsWhateverThePathSays) {
  velmora::testing::TempDir tmp;
  velmora::testing::write_file(tmp / "bash", "#!/bin/sh\necho planted\n");
  std::filesystem::permissions(tmp / "bash", std::filesystem::perms::owner_all);
  auto params = quiet_bash();
  // The child's PATH leads only to the planted script, so a lookup by name would run that one. The
  // path in `executable` has to win.
  params.env.emplace_back("PATH", tmp.path().string());
  const auto bash = find_on_path("bash", std::getenv("PATH"));
  ASSERT_TRUE(bash);
  params.executable = *bash;
  // Passed by copy, because params.args is compared again below.
  auto opened = LocalPtySession::open(params);
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_TRUE(send(**opened, "echo real-''bash\n"));
  EXPECT_TRUE(shows(**opened, "real-bash"));
  EXPECT_EQ(scrollback_text(**opened).find("planted"), std::string::npos);
  EXPECT_EQ((*opened)->params().program, "bash");
  EXPECT_EQ((*opened)->params().args, params.args);
  close_local_session(std::move(*opened));
}

TEST(LocalPtySession, ClosedSessionRefusesInputAndEndsTheProgram) {
  auto opened = LocalPtySession::open(quiet_bash());
  ASSERT_TRUE(opened) << opened.error().message;
  auto session = *opened;
  const pid_t pid = session->pid();
  auto closed = session->closed();
  session->close(std::chrono::seconds(2));
  EXPECT_TRUE(eventually([&] { return *closed.borrow(); }));
  auto refused = send(*session, "echo late\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "session is closed");
  EXPECT_FALSE(resize_to(*session, 10, 10));
  // Signal 0 delivers nothing and only asks whether the pid exists. An exited child that nobody
  // has waited for still exists, so this also needs the shell to be reaped.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
}

TEST(LocalPtySession, CloseIsBoundedWhenAChildKeepsTheTerminal) {
  auto opened = LocalPtySession::open(quiet_bash());
  ASSERT_TRUE(opened) << opened.error().message;
  auto session = *opened;
  // The background sleep outlives the shell and holds the terminal open, so
  // the output never ends; close must return all the same.
  ASSERT_TRUE(send(*session, "sleep 1000 & echo BG=$!.\n"));
  std::string text;
  // The echoed line reads "BG=$!." and is told apart by its "$!". The closing dot shows that the
  // whole number has arrived: from "BG=4242." the code below cuts out "4242".
  ASSERT_TRUE(eventually([&] {
    text = scrollback_text(*session);
    const auto at = text.rfind("BG=");
    return at != std::string::npos && text.find('.', at) != std::string::npos &&
           text.find("$!", at) == std::string::npos;
  }));
  const auto at = text.rfind("BG=");
  const pid_t background = std::stoi(text.substr(at + 3, text.find('.', at) - at - 3));
  auto closed = session->closed();
  session->close(200ms);
  EXPECT_TRUE(eventually([&] { return *closed.borrow(); }));
  EXPECT_EQ(::kill(background, 0), 0) << "the background child should still hold the terminal";
  ::kill(background, SIGKILL);
}

TEST(LocalPtySession, DroppingTheSessionKillsTheProgram) {
  auto opened = LocalPtySession::open(quiet_bash());
  ASSERT_TRUE(opened) << opened.error().message;
  const pid_t pid = (*opened)->pid();
  auto closed = (*opened)->closed();
  // No other copy of the session pointer was made here, so this drops the last one. The receiver
  // in `closed` is held separately and still reports the end.
  opened->reset();
  EXPECT_TRUE(eventually([&] { return *closed.borrow(); }));
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
}

}  // namespace
}  // namespace velmora::localpty

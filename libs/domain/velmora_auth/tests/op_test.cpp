/*
 * Checks how the op backend runs its command-line tool, with a small shell script standing in for
 * that tool. The fixture writes the script into a temporary folder, builds a backend around its
 * path and runs one lookup to its end. Tests then look at the value or the error text, and at
 * files the script leaves behind, which show whether it ran, with which arguments and under which
 * process id. The search for the tool along a path list is tested separately, on folders made for
 * it and without a backend.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support.hpp"
#include "velmora/auth/backends/op.hpp"

namespace velmora::auth {
namespace {

namespace fs = std::filesystem;
namespace sr = inventory::secret_ref;
using inventory::SecretRef;
using testing::run_coro;
using testing::write_script;

// Several expected error texts quote the reference back, so they are built from this constant
// rather than spelled out.
const std::string k_reference = "op://Network/core-sw/password";

// GoogleTest builds a new fixture for each test, so a file found in `dir_` was left by that same
// test.
class OpBackendTest : public ::testing::Test {
 protected:
  // A stub `op` that records its arguments and then runs `body`.
  OpBackend stub(std::string_view body, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto op = dir_ / "op";
    // printf repeats its format for each argument, so every argument lands on a line of its own.
    // The redirect truncates the file, so it holds the latest run only.
    write_script(op, "printf '%s\\n' \"$@\" > '" + (dir_ / "args").string() + "'\n" + std::string(body));
    // The probe result is handed in ready-made, so no search takes place and an op installed on
    // the machine plays no part.
    return OpBackend(OpProbe{op, BackendAvailability::ready()}, limit);
  }
  SecretResult<core::SecretString> read(OpBackend& backend, std::string reference = k_reference) {
    return run_coro(backend.resolve_value(SecretRef{sr::Op{std::move(reference)}}));
  }

  testing::TempDir dir_;
};

// Without the "--", a reference starting with a dash could be read by the tool as an option.
TEST_F(OpBackendTest, TheToolGetsReadThenTheReferenceAfterTheEndOfOptions) {
  auto backend = stub("printf 'hunter2'\n");
  auto value = read(backend);
  ASSERT_TRUE(value.has_value()) << value.error().message();
  EXPECT_EQ(value->expose(), "hunter2");
  EXPECT_EQ(testing::read_file(dir_ / "args"), "read\n--\n" + k_reference + "\n");
}

// Every trailing CR and LF goes, here two pairs of them, but trailing spaces stay because they may
// belong to the password. Leading line breaks stay too. A tool that succeeds and prints nothing
// yields an empty value, not an error.
TEST_F(OpBackendTest, OutputEndsAreTrimmedOfLineBreaksOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"printf 'pw\\r\\n\\r\\n'", "pw"},
      {"printf 'pw  \\n'", "pw  "},
      {"printf '\\n pw'", "\n pw"},
      {"true", ""},
  };
  for (const auto& [script, expected] : cases) {
    SCOPED_TRACE(script);
    // Each round writes the same `op` path again, so a lookup must have ended before the next stub
    // is made.
    auto backend = stub(std::string(script) + "\n");
    auto value = read(backend);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(value->expose(), expected);
  }
}

// Known phrases on stderr select a fixed message, and the first case shows that unusual capitals
// don't prevent a match. Other stderr text is passed on with the exit code, its final line break
// kept and an invalid byte such as \377 replaced by U+FFFD (EF BF BD). The last script exits with
// 0, so there the bad bytes on stdout are themselves the failure.
TEST_F(OpBackendTest, FailuresAreClassifiedByWhatTheToolSays) {
  const std::pair<std::string, std::string> cases[] = {
      {"echo '[ERROR] You are NOT Currently Signed In.' >&2; exit 1",
       "op CLI error: op CLI not signed in. Run `op signin` and try again."},
      {"echo 'error: no biometric unlock' >&2; exit 1",
       "op CLI error: op CLI not signed in. Run `op signin` and try again."},
      {"echo '\"Network\" isn'\"'\"'t a vault in this account' >&2; exit 1",
       "op CLI error: Vault in " + k_reference + " not found or not accessible."},
      {"echo 'More than one item matches \"core-sw\"' >&2; exit 1",
       "resolve failed: Multiple 1Password items match the name in " + k_reference +
           ". Disambiguate by renaming one in 1Password, or replace the item-name segment with "
           "the item's UUID: list with `op item list --vault <vault>` and use "
           "`op://<vault>/<UUID>/password`."},
      {"printf 'Something Else\\n' >&2; exit 1", "resolve failed: op exited with code 1: Something Else\n"},
      {"printf 'bad \\377 byte' >&2; exit 7", "resolve failed: op exited with code 7: bad \xEF\xBF\xBD byte"},
      {"printf '\\377\\376'", "resolve failed: op returned non-UTF-8 bytes"},
  };
  for (const auto& [script, text] : cases) {
    SCOPED_TRACE(script);
    auto backend = stub(script + "\n");
    auto value = read(backend);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message(), text);
  }
}

// The prefix is checked before anything is spawned. If the stub did run, it would print a value
// and exit with 0, and the lookup would succeed.
TEST_F(OpBackendTest, AReferenceThatIsNotAnOpAddressNeverStartsTheTool) {
  auto backend = stub("printf 'x'\n");
  for (const std::string reference : {"--help", "Network/core-sw", ""}) {
    auto value = read(backend, reference);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message(), "resolve failed: an op reference must begin with \"op://\"");
  }
  // Any run of the stub in the three rounds would have created this file.
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(OpBackendTest, ANeedsInstallBackendNeverStartsTheTool) {
  // A runnable script sits in the folder, but the probe below carries no path to it. The file
  // `ran` would betray a start.
  write_script(dir_ / "op", "touch '" + (dir_ / "ran").string() + "'\n");
  OpBackend backend(OpProbe{std::nullopt, BackendAvailability::needs_install("install op")}, std::chrono::seconds(5));
  auto value = read(backend);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message(), "backend 'op' unavailable: install op");
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  // Enrolling is refused as unsupported, not as unavailable, although this backend is both:
  // installing the tool would not make it possible.
  auto enrolled = run_coro(backend.enroll(SecretRef{sr::Op{k_reference}}, core::SecretString("v")));
  EXPECT_EQ(enrolled.error().message(), "backend 'op' does not support enroll");
}

TEST_F(OpBackendTest, AToolThatCannotStartIsReported) {
  OpBackend backend(OpProbe{dir_ / "missing-op", BackendAvailability::ready()}, std::chrono::seconds(5));
  auto value = read(backend);
  ASSERT_FALSE(value.has_value());
  // Only the start is compared, since the rest of the message is the system's own wording.
  EXPECT_TRUE(value.error().message().starts_with("resolve failed: failed to spawn `op`: No such file"))
      << value.error().message();
}

TEST_F(OpBackendTest, AToolThatOverrunsItsTimeLimitIsKilled) {
  // `exec` turns the shell into sleep under the same process id, so the number written by `echo
  // $$` is that of the process that must die. The limit of 1500 ms also has to leave the script
  // time to write it.
  auto backend = stub("echo $$ > '" + (dir_ / "pid").string() + "'\nexec sleep 60\n", std::chrono::milliseconds(1500));
  auto value = read(backend);
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message(), "resolve failed: op did not finish within 1500 ms and was stopped");
  const pid_t pid = std::stoi(testing::read_file(dir_ / "pid"));
  EXPECT_FALSE(testing::process_alive(pid));
}

// The script is ended by the caller's cancellation here, not by the time limit, which stays at the
// stub's default of 30 s.
TEST_F(OpBackendTest, AToolWhoseCallerGivesUpIsKilled) {
  auto backend = stub("echo $$ > '" + (dir_ / "pid").string() + "'\nexec sleep 60\n");
  boost::asio::io_context context;
  boost::asio::cancellation_signal cancel;
  bool finished = false;
  // Binding the slot to the completion handler is what lets `cancel` reach the coroutine. Nothing
  // runs until the context is run below.
  boost::asio::co_spawn(context, backend.resolve_value(SecretRef{sr::Op{k_reference}}),
                        boost::asio::bind_cancellation_slot(cancel.slot(),
                                                            [&](std::exception_ptr, auto) { finished = true; }));
  std::string pid_text;
  // The shell creates the file before echo fills it, so the loop waits for the line break, not for
  // the file. It gives up after about 20 s (2000 rounds of 10 ms), before the 30 s limit could
  // stop the script.
  for (int i = 0; i < 2000 && pid_text.find('\n') == std::string::npos; ++i) {
    context.run_for(std::chrono::milliseconds(10));
    pid_text = testing::read_file(dir_ / "pid");
  }
  const pid_t pid = std::stoi(pid_text);
  // Seeing the process alive first ties its later end to the cancellation.
  ASSERT_TRUE(testing::process_alive(pid));
  // Coroutines started by co_spawn react by default to terminal cancellation only. The signal is
  // emitted on the thread that runs the context, between two runs.
  cancel.emit(boost::asio::cancellation_type::terminal);
  for (int i = 0; i < 2000 && !finished; ++i) context.run_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(finished);
  EXPECT_FALSE(testing::process_alive(pid));
}

// Each entry ahead of "second" fails for its own reason: a relative name, a folder without op, a
// folder called op, a file without execute bits, and an empty entry. The absolute path of
// "relative" holds a usable op as well but comes later, so finding the one in "second" proves the
// order.
TEST(FindOpCliTest, OnlyAbsoluteFoldersAreSearchedInOrder) {
  testing::TempDir dir;
  for (const auto* folder : {"first", "second", "relative", "holds-folder", "not-executable"}) {
    fs::create_directories(dir / folder);
  }
  write_script(dir / "second" / "op", "");
  write_script(dir / "relative" / "op", "");
  fs::create_directories(dir / "holds-folder" / "op");
  testing::write_file(dir / "not-executable" / "op", "");
  const auto abs = [&](const char* folder) { return (dir / folder).string(); };

  // Relative to the current folder, "relative" would hold an op.
  const auto old_cwd = fs::current_path();
  fs::current_path(dir.path());
  const auto found = find_op_cli("relative:" + abs("first") + ":" + abs("holds-folder") + ":" + abs("not-executable") +
                                     "::" + abs("second") + ":" + abs("relative"),
                                 {});
  // The current folder belongs to the whole process, so it is put back before the assertions,
  // which may leave the test early.
  fs::current_path(old_cwd);
  ASSERT_TRUE(found.op_path.has_value());
  EXPECT_EQ(*found.op_path, dir / "second" / "op");
  EXPECT_TRUE(found.availability.is_ready());

  const auto relative_only = find_op_cli("relative", {});
  EXPECT_FALSE(relative_only.op_path.has_value());
}

TEST(FindOpCliTest, HintsTellWhetherOnePasswordIsInstalled) {
  testing::TempDir dir;
  const auto missing = find_op_cli(std::nullopt, {dir / "no-such-app"});
  EXPECT_FALSE(missing.op_path.has_value());
  ASSERT_TRUE(missing.availability.hint.has_value());
  EXPECT_TRUE(missing.availability.hint->starts_with("1Password CLI not found. Install 1Password and the op CLI from "));
  EXPECT_TRUE(missing.availability.hint->ends_with(", or pick another backend."));

  fs::create_directories(dir / "1Password");
  // The searched folder holds the app's folder but no op, so the tool is still missing. One
  // existing path among the candidates is enough to change the hint.
  const auto installed = find_op_cli(dir.path().string(), {dir / "no-such-app", dir / "1Password"});
  EXPECT_EQ(installed.availability.status, BackendAvailability::Status::needs_install);
  EXPECT_TRUE(installed.availability.hint->starts_with("1Password is installed, but the op CLI isn't."));
}

}  // namespace
}  // namespace velmora::auth

/*
 * Exercises the comparison of a write destination with one of the program's files, and the refusal
 * built on it. The first test feeds same_file many spellings of one path. The other two feed
 * check_page_destination and compare the wording of its refusals. Files, links and special nodes
 * are really created in a temporary folder, and the environment variables are pointed there before
 * the check is called, since the expected answers depend on them.
 */
#include "velmora/config/page_paths.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <vector>

#include "velmora/testing/testing.hpp"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;
using velmora::testing::EnvGuard;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// The answer has to follow the file a path leads to, not its text, and has to hold even when that
// file does not exist yet.
TEST(PagePaths, OwnFilesAreRecognisedAsFiles) {
  TempDir tmp;
  const fs::path own = tmp / "data" / "velmora.toml";
  const fs::path missing = tmp / "data" / "config.toml";  // not made yet
  write_file(own, "# inventory\n");
  write_file(tmp / "other.csv", "x");
  fs::create_directories(tmp / "links");
  fs::create_symlink(own, tmp / "links" / "to-own");
  fs::create_symlink(tmp / "links" / "to-own", tmp / "links" / "to-link");
  fs::create_symlink(tmp / "data", tmp / "folder-link");
  // A dangling link: creating it succeeds without a target, and it must still match the path it
  // names.
  fs::create_symlink(missing, tmp / "links" / "to-missing");
  // A hard link has no target to follow and its path shares nothing with `own`, so only the
  // identity of the file itself can reveal the match.
  ASSERT_EQ(::link(own.c_str(), (tmp / "hard-link").c_str()), 0);

  // Each row gives a destination, the program's file and the expected answer. For example,
  // folder-link/config.toml leads to data/config.toml, which equals `missing` although no file is
  // there.
  struct Case {
    fs::path destination;
    fs::path own;
    bool same;
  } const cases[] = {
      {own, own, true},
      {tmp / "data" / "." / "velmora.toml", own, true},
      {tmp / "data" / ".." / "data" / "velmora.toml", own, true},
      {tmp / "links" / "to-own", own, true},
      {tmp / "links" / "to-link", own, true},
      {tmp / "folder-link" / "velmora.toml", own, true},
      {tmp / "hard-link", own, true},
      {tmp / "other.csv", own, false},
      {tmp / "data" / "velmora.toml.bak", own, false},
      {missing, missing, true},
      {tmp / "folder-link" / "config.toml", missing, true},
      {tmp / "links" / "to-missing", missing, true},
      {tmp / "data" / "config.toml.csv", missing, false},
      {tmp / "other.csv", missing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination.string() + " vs " + c.own.string());
    EXPECT_EQ(same_file(c.destination, c.own), c.same);
  }

  // A relative spelling of the same file.
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process. From links, "../data/velmora.toml" leads
  // to data/velmora.toml under the temporary folder. The checks are EXPECT, not ASSERT, so a
  // failed one still reaches the line that restores the directory.
  fs::current_path(tmp / "links");
  EXPECT_TRUE(same_file("../data/velmora.toml", own));
  EXPECT_TRUE(same_file("to-missing", missing));
  fs::current_path(before);
}

TEST(PagePaths, TheProgramsFilesAreRefusedWithTheirName) {
  TempDir tmp;
  EnvGuard env;
  env.set("VELMORA_INVENTORY", (tmp / "velmora.toml").string())
      .set("VELMORA_CONFIG", (tmp / "config.toml").string())
      .set("VELMORA_KNOWN_HOSTS", (tmp / "known_hosts.toml").string());
  // Only the inventory is created; the settings and known hosts files stay absent and must be
  // refused all the same.
  write_file(tmp / "velmora.toml", "");
  const std::pair<fs::path, const char*> refused[] = {
      {tmp / "velmora.toml", "inventory"},
      {tmp / "config.toml", "settings file"},
      {tmp / "." / "known_hosts.toml", "known hosts file"},
  };
  for (const auto& [destination, what] : refused) {
    SCOPED_TRACE(destination.string());
    auto r = check_page_destination(destination);
    // ASSERT ends the test here if the destination was accepted, because the lines below read an
    // error that would not exist.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(std::string("it is the program's own ") + what), std::string::npos)
        << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with("cannot write to " + destination.string())) << r.error().message;
  }
  EXPECT_TRUE(check_page_destination(tmp / "sessions.csv"));
  // The name begins with that of the inventory file but is a different file, so matching by prefix
  // would wrongly refuse it.
  EXPECT_TRUE(check_page_destination(tmp / "velmora.toml.csv"));
}

// Every path inside the program's folders, whatever its spelling, and every
// destination that is not a regular file, are refused; the program's files
// keep their own text; the default snippet folder and other files pass.
TEST(PagePaths, TheProgramsFoldersAndWhatIsNotAFileAreRefused) {
  TempDir tmp;
  const fs::path app = tmp / "xdg" / "Velmora";
  // log_dir moves the log folder outside the settings folder, so the mylogs case passes only if
  // this setting is honoured.
  write_file(app / "config.toml", "[developer]\nlog_dir = \"" + (tmp / "mylogs").string() + "\"\n");
  EnvGuard env;
  // With VELMORA_CONFIG unset, the settings file is found through XDG_CONFIG_HOME, at
  // xdg/Velmora/config.toml, the one written above.
  env.set("HOME", (tmp / "home").string())
      .set("XDG_CONFIG_HOME", (tmp / "xdg").string())
      .set("VELMORA_AGENT_CHAT_HISTORY_DIR", (tmp / "history").string())
      .set("VELMORA_USER_POLICIES", (tmp / "policies").string())
      .unset("VELMORA_CONFIG")
      .unset("VELMORA_INVENTORY")
      .unset("VELMORA_KNOWN_HOSTS");
  // The label given here reappears in the refusal text. The lambda holds its own copy of the path,
  // so it does not depend on a local variable.
  set_own_folders_above({{"runtime folder", [run = tmp / "run" / "velmora"] { return run; }}});
  write_file(tmp / "history" / "chat.json", "{}");
  write_file(tmp / "run" / "velmora" / "instance.lock", "");
  write_file(tmp / "out" / "kept.txt", "x");
  fs::create_directories(tmp / "links");
  fs::create_symlink(tmp / "history" / "chat.json", tmp / "links" / "to-chat");
  fs::create_symlink(tmp / "history", tmp / "links" / "to-history");
  // The name lies in out, but the file is the chat history's, so the refusal must name that
  // folder.
  ASSERT_EQ(::link((tmp / "history" / "chat.json").c_str(), (tmp / "out" / "hard.json").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "out" / "pipe").c_str(), 0600), 0);
  fs::create_symlink(tmp / "out" / "pipe", tmp / "links" / "to-pipe");
  // Links named last whose targets lie in the settings folder, one made and
  // one not yet.
  write_file(app / "notes.txt", "x");
  fs::create_symlink(app / "notes.txt", tmp / "links" / "to-app-notes");
  fs::create_symlink(app / "later.txt", tmp / "links" / "to-app-later");
  const fs::path socket_path = tmp / "out" / "sock";
  {
    // bind creates the socket's node in the file system, and the node remains after the descriptor
    // is closed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array into a zeroed struct keeps the path terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // Device nodes are only looked at, never opened.
  struct stat null_device{};
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  // The "/dev/null" case below relies on this being a character device.
  ASSERT_TRUE(S_ISCHR(null_device.st_mode));

  // Where several causes could apply, the rows fix which one is reported: captures/c1.json is
  // inside the settings folder yet is named as the capture folder, and config.toml keeps its own
  // text. snippets is the exception that passes, and history-notes.txt only shares a prefix with
  // the history folder.
  struct Case {
    fs::path destination;
    const char* refusal;  // the cause in the refusal; nullptr: allowed
  } const cases[] = {
      {tmp / "history" / "chat.json", "it is inside the program's own chat history folder"},
      {tmp / "history" / "new.json", "it is inside the program's own chat history folder"},
      {tmp / "history" / ".." / "history" / "chat.json", "it is inside the program's own chat history folder"},
      {tmp / "links" / "to-chat", "it is inside the program's own chat history folder"},
      {tmp / "links" / "to-history" / "new.json", "it is inside the program's own chat history folder"},
      {tmp / "out" / "hard.json", "it is inside the program's own chat history folder"},
      {app / "captures" / "c1.json", "it is inside the program's own capture folder"},
      {tmp / "mylogs" / "velmora.log", "it is inside the program's own log folder"},
      {tmp / "run" / "velmora" / "instance.lock", "it is inside the program's own runtime folder"},
      {tmp / "policies" / "mine.yaml", "it is inside the program's own user policy folder"},
      {app / "chats" / "old.json", "it is inside the program's own settings folder"},
      {app / "notes.txt", "it is inside the program's own settings folder"},
      {tmp / "links" / "to-app-notes", "it is inside the program's own settings folder"},
      {tmp / "links" / "to-app-later", "it is inside the program's own settings folder"},
      {app / "config.toml", "it is the program's own settings file"},
      {tmp / "out" / "pipe", "it is not a regular file"},
      {tmp / "links" / "to-pipe", "it is not a regular file"},
      {socket_path, "it is not a regular file"},
      {"/dev/null", "it is not a regular file"},
      {tmp / "out", "it is a folder, not a regular file"},
      {app / "snippets" / "snippet.md", nullptr},
      {tmp / "out" / "kept.txt", nullptr},
      {tmp / "out" / "new.txt", nullptr},
      {tmp / "history-notes.txt", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination.string());
    auto r = check_page_destination(c.destination);
    if (c.refusal == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // on success.
      EXPECT_TRUE(r) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r);
    // The refusal quotes the destination as the caller spelled it, not as resolved: links/to-chat
    // appears under that name, followed by the chat history cause.
    EXPECT_TRUE(r.error().message.starts_with("cannot write to " + c.destination.string() + ": " + c.refusal))
        << r.error().message;
    // Checking the start and the end separately leaves room for further detail between them.
    EXPECT_TRUE(r.error().message.ends_with("; choose another file")) << r.error().message;
  }
}

}  // namespace
}  // namespace velmora::config

/*
 * Exercises the remote file operations over SFTP in two ways. The fixture tests talk to a real
 * server process working in a temporary folder, so each effect can be checked directly on disk.
 * The listing-cap tests use a scripted transport that builds reply packets by hand, which allows
 * endless, useless or absent answers. In both, a client is started first and coroutines are driven
 * to their end by run, whose own outcome is checked before the operation's result inside it.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "sftp_fixture.hpp"
#include "velmora/files/names.hpp"
#include "velmora/files/remote.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::files {
namespace {

namespace fs = std::filesystem;
using namespace velmora::files::testing;
using velmora::testing::TempDir;

// Two layers can fail: run itself and the client's start within it. ASSERT macros need a function
// returning void, so a failure is recorded and null returned; callers must check for null before
// using the client.
std::shared_ptr<SftpClient> remote_client(std::unique_ptr<SftpTransport> transport) {
  auto started = run(SftpClient::start(std::move(transport)));
  if (!started || !started->has_value()) {
    ADD_FAILURE() << "the client did not start";
    return nullptr;
  }
  return **started;
}

class RemoteOperationsTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path base = fs::canonical(dir.path());
  SftpServerProcess server{dir.path().string()};
  // Declaration order matters here: the server needs dir, and the client needs the server's
  // transport. Destruction runs the other way, so the fixture lets go of its client before the
  // server and the folder go.
  std::shared_ptr<SftpClient> client = remote_client(server.transport());
};

TEST_F(RemoteOperationsTest, ListsSafeNamesInServerOrderWithKindsAndPerms) {
  ASSERT_NE(client, nullptr);
  // The last two names are valid on this disk but break the entry-name rules, so they should come
  // back as refused.
  const std::vector<std::string> names = {"with space", "-leading-dash", "caf\xc3\xa9", "new\nline", "back\\slash"};
  for (const auto& n : names) velmora::testing::write_file(base / n, "12345");
  // Owner read and write plus group read is mode 0640, which must show as "rw-r-----" below.
  fs::permissions(base / "with space", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directory(base / "sub");
  fs::create_symlink("with space", base / "link");

  auto listing = run(list_remote_dir(client, base.string()));
  ASSERT_TRUE(listing && listing->has_value()) << display(listing->error());
  std::map<std::string, FileEntry> by_name;
  for (const auto& e : (*listing)->entries) by_name[e.name] = e;
  EXPECT_FALSE((*listing)->truncated);
  // "." and ".." are dropped silently; the names with a backslash or a line
  // feed are left out and named; the rest are listed as the server names
  // them.
  EXPECT_EQ(by_name.size(), 5u);
  // The server's order is not fixed, so a sorted copy is compared.
  auto refused = (*listing)->refused;
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused, (std::vector<std::string>{"back\\slash", "new\nline"}));
  for (const char* kept : {"with space", "-leading-dash", "caf\xc3\xa9", "sub", "link"}) {
    EXPECT_TRUE(by_name.contains(kept)) << kept;
  }
  EXPECT_EQ(by_name["with space"].kind, EntryKind::file);
  EXPECT_EQ(by_name["with space"].size, 5u);
  EXPECT_EQ(by_name["with space"].perms, "rw-r-----");
  EXPECT_TRUE(by_name["with space"].mtime.has_value());
  EXPECT_EQ(by_name["sub"].kind, EntryKind::dir);
  EXPECT_EQ(by_name["link"].kind, EntryKind::symlink);
  // The listing reports a link as a link and leaves its target unset.
  EXPECT_FALSE(by_name["link"].symlink_target.has_value());
}

TEST_F(RemoteOperationsTest, ListingStopsAtTheCap) {
  ASSERT_NE(client, nullptr);
  // Ten files against a cap of 3 give three entries and the truncated mark; against a cap of 100
  // all ten come back unmarked.
  for (int i = 0; i < 10; ++i) velmora::testing::write_file(base / ("f" + std::to_string(i)), "");
  struct Case {
    std::uint64_t cap;
    std::size_t entries;
    bool truncated;
  };
  for (const auto& c : {Case{3, 3, true}, Case{100, 10, false}}) {
    SCOPED_TRACE(c.cap);
    auto listing = run(list_remote_dir(client, base.string(), c.cap));
    ASSERT_TRUE(listing && listing->has_value());
    EXPECT_EQ((*listing)->entries.size(), c.entries);
    EXPECT_EQ((*listing)->truncated, c.truncated);
  }
}

TEST_F(RemoteOperationsTest, OperationsAndTheirErrorTexts) {
  ASSERT_NE(client, nullptr);
  const auto folder = (base / "made").string();
  auto made = run(remote_mkdir(client, folder));
  ASSERT_TRUE(made && made->has_value());
  auto exists = run(remote_exists(client, folder));
  ASSERT_TRUE(exists && exists->has_value());
  EXPECT_TRUE(**exists);
  // A missing path is a successful answer of false, not an error.
  auto missing = run(remote_exists(client, (base / "nothing").string()));
  ASSERT_TRUE(missing && missing->has_value());
  EXPECT_FALSE(**missing);

  auto again = run(remote_mkdir(client, folder));
  ASSERT_TRUE(again && !again->has_value());
  // SFTP version 3 has no status of its own for a name that exists, so the server says only
  // "Failure". The text after it is the server's and is left open.
  EXPECT_TRUE(display(again->error()).starts_with("remote mkdir failed for " + folder + ": Failure: "))
      << display(again->error());

  auto renamed = run(remote_rename(client, (base / "gone").string(), (base / "to").string()));
  ASSERT_TRUE(renamed && !renamed->has_value());
  // The reason has two parts, the name of the status code and then the server's own message, which
  // here happen to read the same.
  EXPECT_EQ(display(renamed->error()),
            "remote rename failed for " + (base / "gone").string() + ": No such file: No such file");

  // A taken name is said to be taken, not the server's bare failure.
  velmora::testing::write_file(base / "one", "1");
  velmora::testing::write_file(base / "two", "2");
  auto taken = run(remote_rename(client, (base / "one").string(), (base / "two").string()));
  ASSERT_TRUE(taken && !taken->has_value());
  EXPECT_EQ(display(taken->error()),
            "remote rename failed for " + (base / "one").string() + ": a file named \"two\" already exists there");
  // The target's old content shows that the refused rename replaced nothing.
  EXPECT_EQ(velmora::testing::read_file(base / "two"), "2");

  velmora::testing::write_file(base / "file", "x");
  auto not_a_dir = run(remote_remove_dir(client, (base / "file").string()));
  ASSERT_TRUE(not_a_dir && !not_a_dir->has_value());
  EXPECT_TRUE(display(not_a_dir->error()).starts_with("remote delete failed for "));
  // This also proves that the failed folder removal above left the file in place.
  auto removed = run(remote_remove_file(client, (base / "file").string()));
  EXPECT_TRUE(removed && removed->has_value());
  EXPECT_FALSE(fs::exists(base / "file"));
  // The folder made at the start is still empty, as removing it this way requires.
  auto removed_dir = run(remote_remove_dir(client, folder));
  EXPECT_TRUE(removed_dir && removed_dir->has_value());

  auto home = run(resolve_remote_home(client));
  ASSERT_TRUE(home && home->has_value());
  // The server was started in the temporary folder, so that is its home, reported in resolved
  // form.
  EXPECT_EQ(**home, base.string());
}

// A NUL inside a path is refused before any request goes out, so the server
// never sees it and the session stays open.
TEST_F(RemoteOperationsTest, APathWithANulIsRefusedBeforeAnythingIsSent) {
  ASSERT_NE(client, nullptr);
  velmora::testing::write_file(base / "a", "kept");
  // The part before the NUL names the existing file "a". If the path were cut at the NUL, a
  // removal or rename would hit that file, which is why its content is read at the end.
  const std::string bad = (base / "a").string() + std::string(1, '\0') + "b";
  const std::string refusal = "refusing the name " + quoted_name(bad) + ": the name contains a NUL or control character";
  using Op = std::function<boost::asio::awaitable<FilesResult<void>>()>;
  // Discards the value of a result but passes its error on, so operations with different result
  // types fit the one Op signature. The awaitable is taken by value and so lives in the
  // coroutine's own frame until it is awaited.
  const auto drop = [](auto work) -> boost::asio::awaitable<FilesResult<void>> {
    auto done = co_await std::move(work);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return FilesResult<void>();
  };
  // Nothing runs while the table is built; each lambda starts its operation when the loop calls
  // it. Both ends of a rename are covered, since either path can carry the NUL.
  const std::pair<const char*, Op> ops[] = {
      {"stat", [&] { return drop(remote_stat(client, bad)); }},
      {"exists", [&] { return drop(remote_exists(client, bad)); }},
      {"mkdir", [&] { return remote_mkdir(client, bad); }},
      {"rename from", [&] { return remote_rename(client, bad, (base / "c").string()); }},
      {"rename to", [&] { return remote_rename(client, (base / "a").string(), bad); }},
      {"remove file", [&] { return remote_remove_file(client, bad); }},
      {"remove dir", [&] { return remote_remove_dir(client, bad); }},
      {"list", [&] { return drop(list_remote_dir(client, bad)); }},
      {"delete", [&] { return delete_remote(client, bad, true); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto refused = run(op());
    ASSERT_TRUE(refused && !refused->has_value());
    EXPECT_EQ(display(refused->error()), refusal);
    // A working listing after each refusal shows that the session is still usable, beyond what
    // closed() reports.
    auto listing = run(list_remote_dir(client, base.string()));
    ASSERT_TRUE(listing && listing->has_value()) << display(listing->error());
    EXPECT_FALSE(client->closed());
  }
  EXPECT_EQ(velmora::testing::read_file(base / "a"), "kept");
}

TEST_F(RemoteOperationsTest, ALostStreamClosesTheSessionForEveryLaterOperation) {
  ASSERT_NE(client, nullptr);
  server.kill();
  // The client learns of the lost stream some time after the kill, so the test waits for it to
  // notice.
  ASSERT_TRUE(velmora::testing::eventually([&] { return client->closed(); }));
  // The second attempt must fail with the same text as the first: a closed session does not reopen
  // by itself.
  for (int i = 0; i < 2; ++i) {
    auto listing = run(list_remote_dir(client, "/"));
    ASSERT_TRUE(listing && !listing->has_value());
    EXPECT_EQ(display(listing->error()), "the file-transfer session is closed \u2014 reconnect to continue");
  }
}

TEST_F(RemoteOperationsTest, DeleteRemovesLinksAsLinksAndTreesWithinThemselves) {
  ASSERT_NE(client, nullptr);
  fs::create_directories(base / "outside");
  velmora::testing::write_file(base / "outside" / "keep", "keep");
  fs::create_directories(base / "tree" / "a" / "b");
  velmora::testing::write_file(base / "tree" / "top", "");
  velmora::testing::write_file(base / "tree" / "a" / "b" / "deep", "");
  fs::create_directory_symlink(base / "outside", base / "tree" / "a" / "link");

  // A link to a folder goes as a link, recursive or not, however it is spelt.
  for (const char* spelling : {"", "/", "/.", "//./", "/./."}) {
    for (const bool recursive : {true, false}) {
      SCOPED_TRACE(std::string("dir-link") + spelling + (recursive ? " recursive" : ""));
      fs::create_directory_symlink(base / "outside", base / "dir-link");
      auto link = run(delete_remote(client, (base / "dir-link").string() + spelling, recursive));
      ASSERT_TRUE(link && link->has_value()) << display(link->error());
      // The link itself is looked at, not what it points to.
      EXPECT_FALSE(fs::exists(fs::symlink_status(base / "dir-link")));
      EXPECT_EQ(velmora::testing::read_file(base / "outside" / "keep"), "keep");
      // Clears a link left behind by a failure, so the next round can create it again.
      fs::remove(base / "dir-link");
    }
  }

  auto not_recursive = run(delete_remote(client, (base / "tree").string(), false));
  ASSERT_TRUE(not_recursive && !not_recursive->has_value());
  EXPECT_TRUE(display(not_recursive->error()).starts_with("remote delete failed for " + (base / "tree").string()));
  // The refused delete must not have started to empty the folder.
  EXPECT_TRUE(fs::exists(base / "tree" / "top"));

  auto tree = run(delete_remote(client, (base / "tree").string(), true));
  // The tree holds "a/link", which leads to "outside". The walk has to remove that link without
  // listing through it, or "keep" would be lost.
  ASSERT_TRUE(tree && tree->has_value()) << display(tree->error());
  EXPECT_FALSE(fs::exists(base / "tree"));
  EXPECT_EQ(velmora::testing::read_file(base / "outside" / "keep"), "keep");

  auto missing = run(delete_remote(client, (base / "tree").string(), true));
  ASSERT_TRUE(missing && !missing->has_value());
  // The message says "stat", not "delete": the path is looked up before anything is removed, and a
  // missing one fails there.
  EXPECT_EQ(display(missing->error()),
            "remote stat failed for " + (base / "tree").string() + ": No such file: No such file");
}

TEST_F(RemoteOperationsTest, RecursiveDeleteStopsAtTheDepthLimitBeforeRemovingFolders) {
  ASSERT_NE(client, nullptr);
  fs::path deep = base / "deep";
  // The loop runs once more than the limit: with a limit of 64 it adds 65 folders named "d" below
  // "deep", enough to pass it.
  for (std::uint64_t i = 0; i <= k_delete_depth_limit; ++i) deep /= "d";
  fs::create_directories(deep);
  velmora::testing::write_file(base / "deep" / "d" / "file", "");
  auto refused = run(delete_remote(client, (base / "deep").string(), true));
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_EQ(display(refused->error()), "recursive delete depth exceeded Velmora's safety limit of 64");
  EXPECT_TRUE(fs::exists(deep));
  // The file near the top is already gone although the folders remain: files are removed during
  // the walk down, folders only after it. Reaching the limit therefore stops the delete but does
  // not undo it.
  EXPECT_FALSE(fs::exists(base / "deep" / "d" / "file"));
}

TEST(RemoteTexts, PermsAndKinds) {
  // The value is a full mode with file-type bits, of which only the lower nine permission bits are
  // shown. A missing mode gives nine dashes, so the text keeps its width.
  EXPECT_EQ(perms_text(0100755), "rwxr-xr-x");
  EXPECT_EQ(perms_text(0100644), "rw-r--r--");
  EXPECT_EQ(perms_text(std::nullopt), "---------");
  EXPECT_EQ(entry_kind_of(std::nullopt), EntryKind::other);
  // The type bits here mean a character device, which is neither file, folder nor link.
  EXPECT_EQ(entry_kind_of(0020644), EntryKind::other);
  // An entry sent without attributes is still converted, with an unknown kind and no size.
  sftp::NameEntry bare{"x", "", {}};
  const auto entry = remote_entry(bare);
  EXPECT_EQ(entry.kind, EntryKind::other);
  EXPECT_EQ(entry.perms, "---------");
  EXPECT_FALSE(entry.size.has_value());
}

// A server whose folder holds `batches` READDIR answers of 100 names each.
TEST(RemoteListingCap, StopsReadingOnceTheCapIsPassed) {
  // Kept outside the answering function so the test can read the count and set it back between
  // listings.
  std::atomic<int> readdirs{0};
  // Plays the server for one request. The first byte is the packet type and the next four are the
  // request id, highest byte first: 0, 0, 1, 2 gives 258. Each reply repeats that id, by which the
  // client pairs it with its request. In the opening packet those bytes carry a version instead,
  // and that branch does not use the id.
  auto answer = [&](const std::string& body) -> std::string {
    const auto type = static_cast<unsigned char>(body[0]);
    std::uint32_t id = 0;
    for (int i = 1; i <= 4; ++i) id = (id << 8) | static_cast<unsigned char>(body[i]);
    std::string out;
    if (type == sftp::fxp_init) {
      sftp::PacketBuilder(out, sftp::fxp_version).u32(3).finish();
    } else if (type == sftp::fxp_opendir) {
      sftp::PacketBuilder(out, sftp::fxp_handle).u32(id).str("d").finish();
    } else if (type == sftp::fxp_readdir) {
      const int turn = readdirs++;
      // Turns 0 to 4 supply 500 names in all; after that the server reports the end of the folder.
      if (turn >= 5) {
        sftp::PacketBuilder(out, sftp::fxp_status).u32(id).u32(sftp::fx_eof).str("").str("").finish();
      } else {
        sftp::PacketBuilder b(out, sftp::fxp_name);
        b.u32(id).u32(100);
        // Numbering runs on across answers, so the second one holds n100 to n199 and no name
        // repeats.
        for (int i = 0; i < 100; ++i) b.str("n" + std::to_string(turn * 100 + i)).str("").attrs({});
        b.finish();
      }
    } else {
      // Whatever else the client asks, such as closing the handle, is simply confirmed.
      sftp::PacketBuilder(out, sftp::fxp_status).u32(id).u32(sftp::fx_ok).str("").str("").finish();
    }
    return out;
  };
  auto client = remote_client(std::make_unique<ScriptedTransport>(answer));
  ASSERT_NE(client, nullptr);
  auto capped = run(list_remote_dir(client, "/big", 150));
  ASSERT_TRUE(capped && capped->has_value());
  EXPECT_EQ((*capped)->entries.size(), 150u);
  EXPECT_TRUE((*capped)->truncated);
  // The first answer gives 100 names and the second passes the cap of 150, so a third request
  // would be wasted reading.
  EXPECT_EQ(readdirs.load(), 2);

  // Exactly the cap and nothing after it is not truncated.
  readdirs = 0;
  auto exact = run(list_remote_dir(client, "/big", 500));
  ASSERT_TRUE(exact && exact->has_value());
  EXPECT_EQ((*exact)->entries.size(), 500u);
  // Five answers fill the cap of 500 exactly. Only the end-of-folder reply that follows tells a
  // full listing from a cut one.
  EXPECT_FALSE((*exact)->truncated);
}

// A server that answers READDIR for ever, quickly, with nothing, with names
// that are all refused, or with only "." and "..": every entry read and every
// empty answer counts, so the listing ends at the cap, and a recursive
// delete refuses the folder instead of reading on.
TEST(RemoteListingCap, ALyingServerStillComesToAnEnd) {
  // A hundred refused names an answer: the delete's cap is reached in two
  // hundred round trips, not thousands.
  std::vector<std::string> refused;
  // Four bad names are repeated 25 times each to fill one answer.
  for (int i = 0; i < 100; ++i)
    refused.push_back(std::array<const char*, 4>{"a\\b", "new\nline", "tab\tx", "x\\y"}[i % 4]);
  // With no names the answer itself must count, with refused names each name must count, and with
  // dot entries the silently dropped ones must count too.
  struct Case {
    const char* what;
    std::vector<std::string> names;  // each READDIR's answer
    std::size_t refused_per_answer;
  } const cases[] = {
      {"no names", {}, 0},
      {"refused names", refused, refused.size()},
      {"dot entries", {".", ".."}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> readdirs{0};
    auto answer = [&](const std::string& body) -> std::string {
      const auto type = static_cast<unsigned char>(body[0]);
      std::uint32_t id = 0;
      for (int i = 1; i <= 4; ++i) id = (id << 8) | static_cast<unsigned char>(body[i]);
      std::string out;
      if (type == sftp::fxp_init) {
        sftp::PacketBuilder(out, sftp::fxp_version).u32(3).finish();
      } else if (type == sftp::fxp_opendir) {
        sftp::PacketBuilder(out, sftp::fxp_handle).u32(id).str("d").finish();
      } else if (type == sftp::fxp_readdir) {
        // No end-of-folder status is ever sent, so only the client's own counting can stop the
        // reading.
        ++readdirs;
        sftp::PacketBuilder b(out, sftp::fxp_name);
        b.u32(id).u32(static_cast<std::uint32_t>(c.names.size()));
        for (const auto& name : c.names) b.str(name).str("").attrs({0, {}, {}, 0040755, {}, {}});
        b.finish();
      } else if (type == sftp::fxp_lstat) {
        // Reporting a folder here makes the recursive delete go on to list it.
        sftp::PacketBuilder(out, sftp::fxp_attrs).u32(id).attrs({0, {}, {}, 0040755, {}, {}}).finish();
      } else {
        sftp::PacketBuilder(out, sftp::fxp_status).u32(id).u32(sftp::fx_ok).str("").str("").finish();
      }
      return out;
    };
    auto client = remote_client(std::make_unique<ScriptedTransport>(answer));
    ASSERT_NE(client, nullptr);
    auto listing = run(list_remote_dir(client, "/lies", 600));
    ASSERT_TRUE(listing && listing->has_value()) << display(listing->error());
    EXPECT_TRUE((*listing)->truncated);
    EXPECT_TRUE((*listing)->entries.empty());
    // Empty answers are the slowest way to the cap, counting one each, so about 600 requests are
    // needed; the bound leaves two spare. Refused names get there in a handful of answers.
    EXPECT_LE(readdirs.load(), 602);
    // All 600 counted entries are in the refused list although only four different names occur, so
    // repeats are kept.
    EXPECT_EQ((*listing)->refused.size(), c.refused_per_answer == 0 ? 0u : 600u);

    // Only refused names go on to the delete: 20000 entries at 100 an answer take 200 round trips,
    // where empty answers would need about 20000.
    if (c.refused_per_answer == 0) continue;
    // Generous: within the listing's own deadline on a loaded machine.
    auto removed = run(delete_remote(client, "/lies", true), std::chrono::seconds(300));
    ASSERT_TRUE(removed && !removed->has_value());
    // The delete works to its own cap of 20000, not the 600 given to the listing above, and
    // exceeding it is an error where the listing merely marks itself truncated.
    EXPECT_EQ(display(removed->error()),
              "entries in one directory of a recursive delete exceeded Velmora's safety limit of 20000");
  }
}

// A server that stops answering in the middle of a listing: the listing
// fails at its deadline.
TEST(RemoteListingCap, AListingEndsAtItsDeadline) {
  // Every request but READDIR gets a reply. For READDIR the returned text stays empty, so the
  // listing opens its folder and then waits.
  auto answer = [](const std::string& body) -> std::string {
    const auto type = static_cast<unsigned char>(body[0]);
    std::uint32_t id = 0;
    for (int i = 1; i <= 4; ++i) id = (id << 8) | static_cast<unsigned char>(body[i]);
    std::string out;
    if (type == sftp::fxp_init) {
      sftp::PacketBuilder(out, sftp::fxp_version).u32(3).finish();
    } else if (type == sftp::fxp_opendir) {
      sftp::PacketBuilder(out, sftp::fxp_handle).u32(id).str("d").finish();
    } else if (type != sftp::fxp_readdir) {
      sftp::PacketBuilder(out, sftp::fxp_status).u32(id).u32(sftp::fx_ok).str("").str("").finish();
    }
    return out;
  };
  auto client = remote_client(std::make_unique<ScriptedTransport>(answer));
  ASSERT_NE(client, nullptr);
  // The deadline is passed in as one second to keep the test short, and the same number appears in
  // the error text.
  auto listing = run(list_remote_dir(client, "/silent", k_listing_cap, std::chrono::seconds(1)));
  ASSERT_TRUE(listing && !listing->has_value());
  EXPECT_EQ(display(listing->error()), "seconds spent listing one folder exceeded Velmora's safety limit of 1");
  // Running out of time ends only this listing; the session stays open for further operations.
  EXPECT_FALSE(client->closed());
}

}  // namespace
}  // namespace velmora::files

/*
 * Tests uploads and downloads made through an SFTP client against a real SFTP server process
 * working in a temporary folder. Each test builds a `CopyJob`, passes it to `upload_file` or
 * `download_file` through `run`, then inspects the result and the files on both sides. A result
 * holding true means the file was copied, false that it was skipped, and an error that the copy
 * failed. Two transports wrap the server's own: one records the attributes sent, the other edits
 * the greeting and can spoil renames. Both parse packets as they pass, so they depend on the SFTP
 * packet layout.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "sftp_fixture.hpp"
#include "velmora/files/transfer.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::files {
namespace {

namespace fs = std::filesystem;
using namespace velmora::files::testing;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// Fixed so that a test can work out the partial file's name beforehand; the rename tests expect it
// as `<name>.<id>.velmorapart`.
constexpr const char* k_id = "6f1c2d9e-4b7a-4c1e-9d3f-2a8b5e7c0d14";

// Seeded with the size, so the same size gives the same bytes in each run and a failing comparison
// can be repeated. Each draw is cut down to its low byte.
std::string transfer_bytes(std::size_t n) {
  std::mt19937 gen(static_cast<unsigned>(n));
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Masks off the file type and keeps the permission, setuid, setgid and sticky bits: a regular
// file's 0100644 becomes 0644. If stat fails, the test is marked failed and the zeroed struct
// gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The bytes read and written through system calls, as the kernel counts
// them for a process ("/proc/self/io") or for the calling thread
// ("/proc/thread-self/io"); nothing where it keeps no such count.
struct IoCount {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
};
std::optional<IoCount> io_count(const char* path) {
  std::ifstream in(path);
  IoCount io;
  int found = 0;
  std::string key;
  // The file is a run of "name: number" pairs, so each pass takes one of each. A file that cannot
  // be opened ends the loop at once with nothing found.
  for (std::uint64_t value = 0; in >> key >> value;) {
    if (key == "rchar:" || key == "wchar:") {
      (key == "rchar:" ? io.read : io.written) = value;
      ++found;
    }
  }
  // Both counters have to be there, so a partly filled count never reaches the subtraction a
  // caller does with it.
  if (found != 2) return std::nullopt;
  return io;
}

// A count with its thousands grouped, as the product writes it.
std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so the positions still to come are not moved by an insertion. For
  // 8388608, `at` is 7 and gives "8388,608", then 4 and gives "8,388,608", then 1 and the loop
  // ends.
  for (auto at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// The process's umask, read without changing it; a child started from here
// (the SFTP server) has the same.
unsigned current_umask() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The number after the label is octal and has white space before it, which stoul skips: "0022"
    // read in base 8 is 18, the same as 022.
    if (line.starts_with("Umask:")) return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
  }
  ADD_FAILURE() << "no Umask line in /proc/self/status";
  return 022;
}

// The mode a program's new file gets when it asks for 0666, as OpenSSH's
// sftp-server and the download's partial file do.
unsigned new_file_mode() { return 0666 & ~current_umask(); }

// Whole seconds only. The SFTP time attribute carries no fraction, so a finer comparison of source
// and copy would fail.
long mtime_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return static_cast<long>(st.st_mtime);
}

// The fixture gives each test a fresh pair of folders, a server and a connected client. Both
// folders lie in one temporary directory on this machine, so a test can look at the remote side
// directly through the file system.
class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    fs::create_directories(local);
    fs::create_directories(remote);
    auto started = run(SftpClient::start(server.transport()));
    // A constructor cannot use the ASSERT macros, so a failed start just leaves `client` null.
    // That is why the tests on this fixture begin by asserting that it is set.
    if (started && started->has_value()) client = **started;
  }

  // With `skip` left false the job overwrites an existing target. The job refers back to the
  // fixture through its warning callback, so it must not outlive the test.
  CopyJob job(std::string source, std::string dest_dir, std::string name, bool skip = false) {
    CopyJob j;
    j.source = std::move(source);
    j.dest_dir = std::move(dest_dir);
    j.name = std::move(name);
    j.transfer_id = k_id;
    j.skip_existing = skip;
    j.warning = [this](std::string text) { warnings.push_back(std::move(text)); };
    return j;
  }

  // Looks at direct entries of the folder only, which is enough because the partial file is made
  // beside its target.
  std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().ends_with(".velmorapart")) out.push_back(e.path().filename().string());
    }
    return out;
  }

  // Declaration order matters here: the paths are derived from `dir`, and the server is started on
  // it. Destruction goes the other way, so the fixture lets go of its client before the server
  // ends, and the directory is removed last.
  TempDir dir;
  fs::path base = fs::canonical(dir.path());
  fs::path local = base / "local";
  fs::path remote = base / "remote";
  SftpServerProcess server{dir.path().string()};
  std::shared_ptr<SftpClient> client;
  std::vector<std::string> warnings;
};

// The local mode bits are not carried: the partial file and the target take
// the server's default for a new file, whether the copy goes as one piece or
// streamed.
TEST_F(TransferTest, UploadLeavesTheModeToTheServer) {
  ASSERT_NE(client, nullptr);
  struct Case {
    unsigned source_mode;
    std::size_t size;
  };
  // With a umask of 022 the expected mode is 0644, which none of these source modes equals, so a
  // carried mode would show. The large size is odd, so a copy in even-sized chunks has to finish
  // with a short one.
  const Case cases[] = {{0777, 3 * 1024 * 1024 + 7}, {0666, 3 * 1024 * 1024 + 7}, {0600, 1000}, {0777, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.source_mode << std::dec << ", " << c.size << " bytes");
    // Starts each case with an empty folder; otherwise the target would already exist and its mode
    // could come from the case before.
    fs::remove_all(remote);
    fs::create_directories(remote);
    const auto content = transfer_bytes(c.size);
    write_file(local / "image.bin", content);
    fs::permissions(local / "image.bin", static_cast<fs::perms>(c.source_mode));
    std::vector<unsigned> partial_modes;
    auto j = job((local / "image.bin").string(), remote.string(), "image.bin");
    const auto partial = remote / partial_name("image.bin", k_id);
    // Samples the partial file's mode while the copy is under way. A report may come when the
    // partial file does not exist, so the list can be empty, and then the loop over it below
    // checks nothing.
    j.progress = [&](std::uint64_t) {
      if (fs::exists(partial)) partial_modes.push_back(mode_of(partial));
    };
    auto copied = run(upload_file(client, std::move(j)));
    ASSERT_TRUE(copied && copied->has_value()) << display(copied->error());
    EXPECT_TRUE(**copied);
    EXPECT_TRUE(read_file(remote / "image.bin") == content);
    EXPECT_EQ(mode_of(remote / "image.bin"), new_file_mode());
    for (auto m : partial_modes) EXPECT_EQ(m, new_file_mode());
    EXPECT_TRUE(leftovers(remote).empty());
    EXPECT_EQ(mtime_of(remote / "image.bin"), mtime_of(local / "image.bin"));
  }
}

// Passes every byte on and keeps the attribute flags of each OPEN, SETSTAT
// and FSETSTAT the client sends.
class SetstatRecorder final : public SftpTransport {
 public:
  // Takes over the real transport; everything sent or received still goes through it.
  explicit SetstatRecorder(std::unique_ptr<SftpTransport> inner) : inner_(std::move(inner)) {}

  boost::asio::awaitable<Result<void>> send(std::shared_ptr<const std::string> bytes) override {
    // A send need not hold whole packets. The reader keeps an unfinished one until a later send
    // completes it, and the loop below takes out the packets that are complete.
    reader_.feed(*bytes);
    for (;;) {
      auto next = reader_.next();
      if (!next || !*next) break;
      const auto& body = **next;
      const auto type = body.empty() ? 0 : static_cast<unsigned char>(body[0]);
      const bool open = type == sftp::fxp_open;
      // These three requests share a start: type in byte 0, request id in bytes 1 to 4, then a
      // path or handle with its length in bytes 5 to 8. The size test makes sure that length can
      // be read.
      if (body.size() > 9 && (open || type == sftp::fxp_setstat || type == sftp::fxp_fsetstat)) {
        const auto u32 = [&](std::size_t at) {
          std::uint32_t v = 0;
          for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(body[at + i]);
          return v;
        };
        // An OPEN has its open flags between the path and the attributes.
        const std::size_t flags_at = 9 + u32(5) + (open ? 4 : 0);
        // With a six-byte path the flags begin at 9 + 6 = 15 in a SETSTAT, and at 19 in an OPEN. A
        // packet too short to hold all four bytes is not recorded.
        if (body.size() >= flags_at + 4) {
          // The lock ends with this block, so it is not held while the coroutine is suspended in
          // the send below.
          std::lock_guard lock(mutex_);
          (open ? open_flags_ : flags_).push_back(u32(flags_at));
        }
      }
    }
    // Forwards the caller's own buffer, so what the recorder makes of the packets cannot alter the
    // stream.
    co_return co_await inner_->send(std::move(bytes));
  }
  boost::asio::awaitable<Result<std::optional<std::string>>> receive() override { return inner_->receive(); }
  boost::asio::awaitable<void> shutdown() override { return inner_->shutdown(); }

  std::vector<std::uint32_t> flags() {
    // Hands out a copy made under the lock, which the caller can compare while further requests
    // are recorded.
    std::lock_guard lock(mutex_);
    return flags_;
  }
  std::vector<std::uint32_t> open_flags() {
    std::lock_guard lock(mutex_);
    return open_flags_;
  }

 private:
  std::unique_ptr<SftpTransport> inner_;
  sftp::PacketReader reader_;
  std::mutex mutex_;
  std::vector<std::uint32_t> flags_;
  std::vector<std::uint32_t> open_flags_;
};

// The partial file is opened without attributes, and the time is the only
// attribute set on it, in one SETSTAT or FSETSTAT, whether the file goes as
// one piece or streamed.
TEST(UploadTimes, TheTimeIsTheOnlyAttributeSent) {
  // The second size is the smallest one past the limit for sending a file as one piece.
  for (const std::size_t size : {std::size_t{7}, std::size_t{k_whole_file_limit + 1}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    write_file(base / "src" / "f.txt", transfer_bytes(size));
    // A mode unlike a new file's default, though the check is on the flags sent and not on the
    // mode that results.
    fs::permissions(base / "src" / "f.txt", static_cast<fs::perms>(0755));
    fs::create_directories(base / "dst");
    SftpServerProcess server{dir.path().string()};
    auto recorder = std::make_unique<SetstatRecorder>(server.transport());
    // Taken before ownership moves into the client. The pointer is good only as long as the client
    // keeps the transport.
    auto* seen = recorder.get();
    auto started = run(SftpClient::start(std::move(recorder)));
    ASSERT_TRUE(started && started->has_value());
    CopyJob j;
    j.source = (base / "src" / "f.txt").string();
    j.dest_dir = (base / "dst").string();
    j.name = "f.txt";
    j.transfer_id = k_id;
    auto copied = run(upload_file(**started, std::move(j)));
    ASSERT_TRUE(copied && copied->has_value()) << display(copied->error());
    // The braces make a list of one element with value 0: exactly one OPEN, with no attribute flag
    // set.
    EXPECT_EQ(seen->open_flags(), std::vector<std::uint32_t>{0});
    // Comparing the whole list also catches a second request that sets attributes, or an extra bit
    // in the one expected.
    EXPECT_EQ(seen->flags(), std::vector<std::uint32_t>{sftp::k_attr_acmodtime});
    EXPECT_EQ(mtime_of(base / "dst" / "f.txt"), mtime_of(base / "src" / "f.txt"));
  }
}

TEST_F(TransferTest, UploadPoliciesAgainstAnExistingTarget) {
  ASSERT_NE(client, nullptr);
  write_file(local / "config.txt", "new");
  write_file(remote / "config.txt", "old");
  // A skip is a success that holds false, not an error, and it leaves one warning behind. The
  // target has to stay "old" here for the overwrite that follows to prove anything.
  auto skipped = run(upload_file(client, job((local / "config.txt").string(), remote.string(), "config.txt", true)));
  ASSERT_TRUE(skipped && skipped->has_value());
  EXPECT_FALSE(**skipped);
  EXPECT_EQ(read_file(remote / "config.txt"), "old");
  EXPECT_EQ(warnings, std::vector<std::string>{"skipped config.txt (already exists)"});

  auto replaced = run(upload_file(client, job((local / "config.txt").string(), remote.string(), "config.txt")));
  ASSERT_TRUE(replaced && replaced->has_value());
  EXPECT_TRUE(**replaced);
  EXPECT_EQ(read_file(remote / "config.txt"), "new");
  EXPECT_TRUE(leftovers(remote).empty());
}

TEST_F(TransferTest, AFailedRenameLeavesTheOldTargetAndNoPartial) {
  ASSERT_NE(client, nullptr);
  write_file(local / "data", "new");
  // A folder that is not empty cannot be replaced by a file.
  fs::create_directories(remote / "data");
  write_file(remote / "data" / "inside", "old");
  auto failed = run(upload_file(client, job((local / "data").string(), remote.string(), "data")));
  ASSERT_TRUE(failed && !failed->has_value());
  // Only the start of the message is compared, since what follows the colon is the reason for the
  // refusal. The path in it is the partial file's, which shows that the copy had got as far as the
  // rename.
  EXPECT_TRUE(display(failed->error())
                  .starts_with("remote rename failed for " + remote.string() + "/data." + k_id + ".velmorapart: "))
      << display(failed->error());
  EXPECT_EQ(read_file(remote / "data" / "inside"), "old");
  EXPECT_TRUE(leftovers(remote).empty());
}

// OpenSSH's sftp-server as a server without posix-rename@openssh.com: the
// extension is struck from its greeting. With `fail_renames`, a RENAME goes to
// a folder that does not exist, so the server refuses it. Keeps the types of
// the requests in the order sent.
class WithoutPosixRename final : public SftpTransport {
 public:
  explicit WithoutPosixRename(std::unique_ptr<SftpTransport> inner) : inner_(std::move(inner)) {}

  // Takes the stream apart into packets, notes each type and writes the packets out again, changed
  // only where a RENAME is to fail. The lock covers the parsing and is released before the awaited
  // send.
  asio::awaitable<Result<void>> send(std::shared_ptr<const std::string> bytes) override {
    std::string out;
    {
      const std::lock_guard lock(mutex_);
      sent_.feed(*bytes);
      for (auto next = sent_.next(); next && *next; next = sent_.next()) {
        const std::string& body = **next;
        const auto type = static_cast<std::uint8_t>(body[0]);
        types_.push_back(type);
        if (type == sftp::fxp_rename && fail_renames_) {
          // Offset 5 is past the type byte and the request id. `field` moves `at` on, so the
          // second call reads the target path.
          std::size_t at = 5;
          const std::string from = field(body, at);
          const std::string to = field(body, at);
          // Keeps the request id, so the server's refusal is matched to the client's own request.
          // A target "/r/a.txt" becomes "/r/no-such-folder/a.txt", and the builder works out the
          // new length.
          sftp::PacketBuilder(out, type)
              .u32(be32(body, 1))
              .str(from)
              .str((fs::path(to).parent_path() / "no-such-folder" / fs::path(to).filename()).string())
              .finish();
        } else {
          // The reader strips the length in front of each packet, so it is put back here, high
          // byte first: a body of 300 bytes gets 00 00 01 2c.
          const auto length = static_cast<std::uint32_t>(body.size());
          for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(length >> shift));
          out += body;
        }
      }
    }
    // Nothing is complete yet: the bytes wait in `sent_` and go out with the send that finishes
    // the packet, so this one counts as done.
    if (out.empty()) co_return Result<void>();
    co_return co_await inner_->send(std::make_shared<const std::string>(std::move(out)));
  }

  asio::awaitable<Result<std::optional<std::string>>> receive() override {
    auto got = co_await inner_->receive();
    // Errors, the end of the stream and whatever follows the greeting pass through untouched.
    if (!got || !*got || greeted_) co_return got;
    // The greeting is the server's first packet; the client sends nothing
    // else before it has it.
    greeting_.feed(**got);
    auto body = greeting_.next();
    // The wrapper does not read on for the rest, so a greeting split over two reads fails the
    // start of the client.
    if (!body || !*body) co_return fail("the greeting did not come in one piece");
    auto version = sftp::decode_reply(**body);
    if (!version || !std::holds_alternative<sftp::reply::Version>(*version)) co_return fail("no greeting");
    std::string out;
    // Builds the greeting anew with the server's version and its other extensions in their order,
    // so the client differs in its view of the server by this one extension only.
    sftp::PacketBuilder b(out, sftp::fxp_version);
    b.u32(std::get<sftp::reply::Version>(*version).version);
    for (const auto& [name, data] : std::get<sftp::reply::Version>(*version).extensions) {
      if (name != "posix-rename@openssh.com") b.str(name).str(data);
    }
    b.finish();
    greeted_ = true;
    co_return std::optional<std::string>(std::move(out));
  }

  asio::awaitable<void> shutdown() override { co_await inner_->shutdown(); }

  // Affects only requests sent from now on, so a test can first make copies that succeed.
  void fail_renames() {
    const std::lock_guard lock(mutex_);
    fail_renames_ = true;
  }
  std::vector<std::uint8_t> types() {
    const std::lock_guard lock(mutex_);
    return types_;
  }

 private:
  // Reads four bytes, high byte first; the caller must pass an offset that has them. The cast to
  // unsigned char keeps a byte of 0x80 or more from being sign-extended over the bytes already
  // read.
  static std::uint32_t be32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
  }
  // Reads a string with its length in front and moves `at` past both: four characters at offset 5
  // leave `at` at 13, where the next field begins.
  static std::string field(const std::string& b, std::size_t& at) {
    const std::uint32_t n = be32(b, at);
    std::string v = b.substr(at + 4, n);
    at += 4 + n;
    return v;
  }

  std::unique_ptr<SftpTransport> inner_;
  std::mutex mutex_;
  sftp::PacketReader sent_;
  sftp::PacketReader greeting_;
  bool greeted_ = false;
  bool fail_renames_ = false;
  std::vector<std::uint8_t> types_;
};

// Without posix-rename, an overwrite removes the old target just before a
// plain rename; a rename that then fails still leaves no partial file.
TEST(TransferWithoutPosixRename, OverwriteRemovesTheTargetThenRenames) {
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  fs::create_directories(base / "local");
  fs::create_directories(base / "remote");
  SftpServerProcess server{dir.path().string()};
  auto wrapped = std::make_unique<WithoutPosixRename>(server.transport());
  WithoutPosixRename& edits = *wrapped;
  auto started = run(SftpClient::start(std::move(wrapped)));
  ASSERT_TRUE(started && started->has_value());
  auto client = **started;
  // Makes sure the edited greeting reached the client; otherwise the test would go through the
  // extension and say nothing about the plain rename.
  ASSERT_FALSE(client->extensions().posix_rename);
  const auto upload = [&](const std::string& name) {
    CopyJob j;
    j.source = (base / "local" / name).string();
    j.dest_dir = (base / "remote").string();
    j.name = name;
    j.transfer_id = k_id;
    return run(upload_file(client, std::move(j)));
  };
  const auto partials = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(base / "remote")) {
      if (e.path().filename().string().ends_with(".velmorapart")) out.push_back(e.path().filename().string());
    }
    return out;
  };

  write_file(base / "local" / "fresh.txt", "first");
  write_file(base / "local" / "config.txt", "new");
  write_file(base / "remote" / "config.txt", "old");
  // The first name has no target yet and the second replaces one, so both ways to the plain rename
  // are taken.
  for (const char* name : {"fresh.txt", "config.txt"}) {
    SCOPED_TRACE(name);
    auto copied = upload(name);
    ASSERT_TRUE(copied && copied->has_value()) << display(copied->error());
    EXPECT_TRUE(**copied);
    EXPECT_EQ(read_file(base / "remote" / name), read_file(base / "local" / name));
    EXPECT_TRUE(partials().empty());
  }

  edits.fail_renames();
  write_file(base / "local" / "config.txt", "newer");
  // The copies above have already sent their own requests, so the search below starts after them.
  const std::size_t before = edits.types().size();
  auto failed = upload("config.txt");
  ASSERT_TRUE(failed && !failed->has_value());
  EXPECT_TRUE(display(failed->error())
                  .starts_with("remote rename failed for " + (base / "remote").string() + "/config.txt." + k_id +
                               ".velmorapart: "))
      << display(failed->error());
  const auto types = edits.types();
  // The order is what counts. If the only REMOVE were the one cleaning up the partial file after
  // the failed rename, no RENAME would follow it and the second check would fail.
  const auto remove = std::find(types.begin() + static_cast<std::ptrdiff_t>(before), types.end(), sftp::fxp_remove);
  ASSERT_NE(remove, types.end()) << "the old target is removed first";
  EXPECT_NE(std::find(remove, types.end(), sftp::fxp_rename), types.end()) << "and the rename comes after";
  // The price of this fallback: the old target is gone before the rename is refused, so neither
  // version remains under the real name.
  EXPECT_FALSE(fs::exists(base / "remote" / "config.txt"));
  EXPECT_TRUE(partials().empty());
}

TEST_F(TransferTest, CancelledCopiesLeaveNothingUnderTheRealNameNorAPartial) {
  ASSERT_NE(client, nullptr);
  const auto content = transfer_bytes(4 * 1024 * 1024);
  write_file(local / "big", content);
  write_file(remote / "big-remote", content);
  write_file(remote / "big", "previous");
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    std::stop_source stop;
    auto j = upload ? job((local / "big").string(), remote.string(), "big")
                    : job((remote / "big-remote").string(), local.string(), "fetched");
    j.stop = stop.get_token();
    // Cancels from inside the copy at its first progress report; asking again at later reports
    // changes nothing.
    j.progress = [&](std::uint64_t) { stop.request_stop(); };
    auto copied = run(upload ? upload_file(client, std::move(j)) : download_file(client, std::move(j)));
    ASSERT_TRUE(copied && !copied->has_value());
    EXPECT_EQ(display(copied->error()), "transfer cancelled");
  }
  EXPECT_EQ(read_file(remote / "big"), "previous");
  EXPECT_FALSE(fs::exists(local / "fetched"));
  // The removal of the remote partial file goes out with the cancel; its
  // answer is waited for only briefly.
  EXPECT_TRUE(velmora::testing::eventually([&] { return leftovers(remote).empty(); }));
  EXPECT_TRUE(leftovers(local).empty());
}

// A source that shrinks or grows once its upload has begun is copied as far
// as it reaches, and the copy ends with a warning naming both sizes.
TEST_F(TransferTest, AnUploadWhoseSourceChangesSizeEndsWithAWarning) {
  ASSERT_NE(client, nullptr);
  // 8 * 1024 * 1024 is 8,388,608, which the expected message below spells out, so the two have to
  // be changed together.
  constexpr std::size_t listed = 8 * 1024 * 1024;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;  // at the first acknowledgement
    bool shrinks;
  } const cases[] = {
      {"shrinks", [](const fs::path& p) { fs::resize_file(p, 1000); }, true},
      {"grows",
       [](const fs::path& p) { std::ofstream(p, std::ios::app | std::ios::binary) << std::string(1024 * 1024, 'g'); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto source = local / "changing.img";
    write_file(source, transfer_bytes(listed));
    std::vector<std::string> changed;
    bool changed_yet = false;
    auto j = job(source.string(), remote.string(), "changing.img");
    j.progress = [&](std::uint64_t) {
      // `exchange` returns the old value, so the change happens at the first report only. Without
      // it the growing case would add another 1 MiB at each report.
      if (!std::exchange(changed_yet, true)) c.change(source);
    };
    j.changed = [&](std::string text) { changed.push_back(std::move(text)); };
    auto copied = run(upload_file(client, std::move(j)));
    ASSERT_TRUE(copied && copied->has_value()) << display(copied->error());
    // How much arrives depends on how far the copy had read when the file changed, so the expected
    // message is built from the size found.
    const auto arrived = fs::file_size(remote / "changing.img");
    EXPECT_EQ(arrived < listed, c.shrinks) << arrived;
    // Needed for the growing case, where the check above would also pass if exactly the listed
    // size had arrived.
    EXPECT_NE(arrived, listed);
    EXPECT_EQ(changed, std::vector<std::string>{"changing.img ended at " + grouped(arrived) +
                                                " B of the 8,388,608 B listed: the file changed on this computer during "
                                                "the copy"});
    EXPECT_TRUE(warnings.empty()) << "nothing was skipped";
  }
}

// Every chunk of a copy is read or written on the blocking pool's thread,
// never on the runtime's: the kernel's counts show that thread moving the
// whole file and the rest of the process moving less than it.
TEST_F(TransferTest, ChunksMoveThroughLocalFilesOnThePoolNotOnTheRuntime) {
  ASSERT_NE(client, nullptr);
  // With a single thread, the counts read through the pool belong to the same thread that moves
  // the chunks.
  runtime::BlockingPool pool(1);
  // The path stands for whichever thread opens it, so the read itself has to run on the pool.
  const auto pool_io = [&] { return run(pool.spawn_blocking([] { return io_count("/proc/thread-self/io"); })); };
  const auto content = transfer_bytes(4 * 1024 * 1024 + 5);
  write_file(local / "up.bin", content);
  write_file(remote / "down.bin", content);
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    const auto pool_before = pool_io();
    const auto all_before = io_count("/proc/self/io");
    ASSERT_TRUE(pool_before && *pool_before && all_before) << "the kernel keeps no per-thread I/O counts";
    auto j = upload ? job((local / "up.bin").string(), remote.string(), "up.bin")
                    : job((remote / "down.bin").string(), local.string(), "down.bin");
    j.pool = &pool;
    auto copied = run(upload ? upload_file(client, std::move(j)) : download_file(client, std::move(j)));
    ASSERT_TRUE(copied && copied->has_value()) << display(copied->error());
    const auto pool_after = pool_io();
    const auto all_after = io_count("/proc/self/io");
    ASSERT_TRUE(pool_after && *pool_after && all_after);
    // An upload reads its source, a download writes its partial file; the
    // runtime's side of either is requests and replies on the stream.
    const auto local_bytes = [upload](const IoCount& io) { return upload ? io.read : io.written; };
    const auto on_pool = local_bytes(**pool_after) - local_bytes(**pool_before);
    // The process count includes the pool's thread, so its share is taken off. The file's bytes
    // crossing the stream go the other way, written for an upload and read for a download, and are
    // not in this count. A runtime that also handled the local file would add about 4,194,309
    // bytes and fail the check.
    const auto elsewhere = local_bytes(*all_after) - local_bytes(*all_before) - on_pool;
    // At least, not exactly: reading the counters is itself counted.
    EXPECT_GE(on_pool, content.size());
    EXPECT_LT(elsewhere, content.size());
    EXPECT_TRUE(read_file(upload ? remote / "up.bin" : local / "down.bin") == content);
  }
}

// The device's mode is never carried: a world-writable file arrives as the
// user's umask makes a new file.
TEST_F(TransferTest, DownloadTakesTheUmaskAndTheSourceTimeAndReplacesAtomically) {
  ASSERT_NE(client, nullptr);
  const auto content = transfer_bytes(2 * 1024 * 1024 + 3);
  // The name has a leading dash, a space and a two-byte UTF-8 letter, and has to arrive byte for
  // byte.
  write_file(remote / "-dash name \xc3\xa9", content);
  fs::permissions(remote / "-dash name \xc3\xa9", static_cast<fs::perms>(0666));
  write_file(local / "-dash name \xc3\xa9", "old");
  auto copied = run(download_file(client, job((remote / "-dash name \xc3\xa9").string(), local.string(),
                                              "-dash name \xc3\xa9")));
  ASSERT_TRUE(copied && copied->has_value()) << display(copied->error());
  EXPECT_TRUE(**copied);
  EXPECT_TRUE(read_file(local / "-dash name \xc3\xa9") == content);
  EXPECT_EQ(mode_of(local / "-dash name \xc3\xa9"), new_file_mode());
  EXPECT_EQ(mtime_of(local / "-dash name \xc3\xa9"), mtime_of(remote / "-dash name \xc3\xa9"));
  EXPECT_TRUE(leftovers(local).empty());

  // The remote file "x" does not exist either, yet the error is about the name, so the name is
  // checked before the server is asked. The name holds a real tab, which the message shows as a
  // backslash and a "t".
  auto refused = run(download_file(client, job((remote / "x").string(), local.string(), "tab\there")));
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_EQ(display(refused->error()), "refusing the name \"tab\\there\": the name contains a NUL or control character");
  auto missing = run(download_file(client, job((remote / "gone").string(), local.string(), "gone")));
  ASSERT_TRUE(missing && !missing->has_value());
  EXPECT_EQ(display(missing->error()),
            "remote stat failed for " + (remote / "gone").string() + ": No such file: No such file");
}

// Whatever the walk saw, a copy reads only a regular file: a FIFO, a socket
// or a device on either side is skipped with its note, never opened for
// good, and nothing appears at the destination.
TEST_F(TransferTest, WhatIsNotARegularFileIsSkippedOnEitherSide) {
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(::mkfifo((local / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((remote / "remote-pipe").c_str(), 0600), 0);
  {
    // Binding creates the socket's entry in the folder, and the entry stays after the descriptor
    // is closed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed struct and the size less one keep the path terminated. It has to fit in
    // `sun_path`, 107 characters on Linux, or the entry would get a shortened name.
    std::strncpy(address.sun_path, (local / "sock").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  struct Case {
    bool upload;
    std::string source;
    std::string name;
  } const cases[] = {
      {true, (local / "pipe").string(), "pipe"},
      {true, (local / "sock").string(), "sock"},
      {true, "/dev/zero", "zero"},
      {false, (remote / "remote-pipe").string(), "remote-pipe"},
      {false, "/dev/zero", "zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The fixture's list is shared by all the cases, and each expects exactly one warning of its
    // own.
    warnings.clear();
    const auto dest = c.upload ? remote : local;
    auto j = job(c.source, dest.string(), c.name);
    // Opening a FIFO to read can wait for a writer without end, and /dev/zero never runs out. The
    // 30 seconds given to `run` are there for a copy that gets caught in either.
    auto copied = run(c.upload ? upload_file(client, std::move(j)) : download_file(client, std::move(j)),
                      std::chrono::seconds(30));
    ASSERT_TRUE(copied.has_value());
    ASSERT_TRUE(copied->has_value()) << display(copied->error());
    EXPECT_FALSE(**copied);
    EXPECT_EQ(warnings, std::vector<std::string>{"skipped " + c.name + " (not a regular file)"});
    EXPECT_FALSE(fs::exists(dest / c.name));
    EXPECT_TRUE(leftovers(dest).empty());
  }
}

}  // namespace
}  // namespace velmora::files

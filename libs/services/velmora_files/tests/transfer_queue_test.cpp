#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sftp_fixture.hpp"
#include "velmora/files/transfer.hpp"
#include "velmora/files/transfer_queue.hpp"
#include "velmora/testing/process_log.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::files {
namespace {

namespace fs = std::filesystem;
using namespace velmora::files::testing;
using velmora::testing::eventually;
using velmora::testing::logged_line;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// Every update the queue tells, kept past the fixture for a job task that
// ends after it.
struct QueueUpdates {
  std::mutex mu;
  std::vector<TransferUpdate> all;

  std::vector<TransferUpdate> of(const std::string& id) {
    std::lock_guard lock(mu);
    std::vector<TransferUpdate> out;
    for (const auto& u : all) {
      if (u.id == id) out.push_back(u);
    }
    return out;
  }
  std::optional<TransferUpdate> final_of(const std::string& id) {
    for (auto& u : of(id)) {
      if (u.state == TransferState::done || u.state == TransferState::error || u.state == TransferState::cancelled)
        return u;
    }
    return std::nullopt;
  }
  bool moving(const std::string& id) {
    auto updates = of(id);
    return std::any_of(updates.begin(), updates.end(),
                       [](const TransferUpdate& u) { return u.state == TransferState::running && u.bytes_done > 0; });
  }
};

std::vector<std::string> queue_partials(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().ends_with(".velmorapart")) out.push_back(e.path().string());
  }
  return out;
}

// The names of this process's threads that sit in an open call: a FIFO
// holds its opener there until its other end comes.
std::vector<std::string> threads_in_open() {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream syscall(it->path() / "syscall");
    long number = -1;
    if (!(syscall >> number) || number != SYS_openat) continue;
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    out.push_back(name);
  }
  return out;
}

// A socket file at `path`, as a program that listened there leaves it.
void queue_socket_file(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// A system call refused on one thread: every call of number `nr`, or only
// those whose argument `arg` has a bit of `mask` set.
struct DeniedCall {
  long nr;
  unsigned arg = 0;
  std::uint32_t mask = 0;
};

// Makes each of `calls` fail with ENOTRECOVERABLE on the calling thread
// alone, for the rest of its life; false where that cannot be set up.
bool deny_on_this_thread(const std::vector<DeniedCall>& calls) {
#if defined(__x86_64__)
  const sock_filter deny = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOTRECOVERABLE);
  std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
                                   BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
                                   BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  for (const auto& call : calls) {
    const auto nr = static_cast<std::uint32_t>(call.nr);
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (call.mask == 0) {
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
    } else {
      // The argument's low half, where the flags are.
      const auto arg = static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * call.arg);
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3));
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg));
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, call.mask, 0, 1));
    }
    program.push_back(deny);
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // Both apply to the calling thread only.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
#else
  (void)calls;
  return false;
#endif
}

// A runtime whose every worker thread the test holds until it lets go, so
// that nothing a queue on it runs can start before the test has looked.
class HeldRuntime {
 public:
  HeldRuntime() {
    for (unsigned i = 0; i < rt_.worker_count(); ++i)
      boost::asio::post(rt_.executor(), [gate = gate_] { gate.wait_for(std::chrono::seconds(120)); });
  }
  ~HeldRuntime() { release(); }
  boost::asio::any_io_executor executor() const { return rt_.executor(); }
  void release() {
    if (!released_) open_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  bool released_ = false;
  runtime::Runtime rt_{2};
};

class TransferQueueTest : public ::testing::Test {
 protected:
  TransferQueueTest() {
    // A killed server's socket answers writes with EPIPE, not the signal.
    ::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(local);
    fs::create_directories(remote);
    auto started = run(SftpClient::start(server.transport()));
    if (started && started->has_value()) client = **started;
    if (!client) return;
    queue = queue_on(test_runtime().executor(), "s1");
  }

  // A file in `from` for each of `names`, holding its name, queued to `to`.
  static std::vector<TransferItem> items_of(const fs::path& from, const std::vector<std::string>& names,
                                            const fs::path& to) {
    std::vector<TransferItem> items;
    for (const auto& name : names) {
      write_file(from / name, name);
      items.push_back({(from / name).string(), to.string()});
    }
    return items;
  }

  // A queue on the fixture's client whose updates the fixture keeps.
  std::unique_ptr<TransferQueue> queue_on(const boost::asio::any_io_executor& executor, std::string session_id,
                                          TransferQueueOptions options = {}) {
    return std::make_unique<TransferQueue>(
        executor, client, std::move(session_id),
        [updates = updates](const TransferUpdate& u) {
          std::lock_guard lock(updates->mu);
          updates->all.push_back(u);
        },
        std::move(options));
  }

  ~TransferQueueTest() override {
    queue.reset();
    server.kill();
  }

  std::string enqueue(Direction direction, std::string source, std::string dest,
                      OverwritePolicy policy = OverwritePolicy::overwrite) {
    auto tickets = queue->enqueue(direction, {TransferItem{std::move(source), std::move(dest)}}, policy);
    EXPECT_TRUE(tickets.has_value() && tickets->size() == 1);
    return tickets && !tickets->empty() ? tickets->front().id : std::string();
  }

  // A sparse file far longer than any test lets a transfer run: it goes on
  // until it is cancelled.
  std::string endless_source() {
    const auto path = local / "endless.img";
    write_file(path, "");
    fs::resize_file(path, std::uint64_t{1} << 40);
    return path.string();
  }

  std::optional<TransferUpdate> finished(const std::string& id) {
    eventually([&] { return updates->final_of(id).has_value(); }, std::chrono::seconds(120));
    return updates->final_of(id);
  }

  TempDir dir;
  fs::path base = fs::canonical(dir.path());
  fs::path local = base / "local";
  fs::path remote = base / "remote";
  SftpServerProcess server{dir.path().string()};
  std::shared_ptr<SftpClient> client;
  std::shared_ptr<QueueUpdates> updates = std::make_shared<QueueUpdates>();
  std::unique_ptr<TransferQueue> queue;
};

TEST_F(TransferQueueTest, ARecursiveTransferStopsAtItsEntryLimit) {
  ASSERT_NE(queue, nullptr);
  // One file and five folders at the top, 99,994 links below them: exactly
  // the limit. Links are counted and skipped without a request each.
  const auto tree = base / "tree";
  write_file(tree / "first.txt", "copied before the limit");
  for (int d = 0; d < 5; ++d) {
    const auto folder = tree / ("d" + std::to_string(d));
    fs::create_directories(folder);
    for (int i = 0; i < (d < 4 ? 19999 : 19998); ++i) {
      ASSERT_EQ(::symlink("/nowhere", (folder / ("l" + std::to_string(i))).c_str()), 0);
    }
  }
  struct Case {
    const char* name;
    Direction direction;
    fs::path dest;
    const char* over_limit;
  };
  const Case cases[] = {
      {"upload", Direction::upload, remote, "entries in a recursive upload exceeded Velmora's safety limit of 100000"},
      {"download", Direction::download, local,
       "entries in a recursive download exceeded Velmora's safety limit of 100000"},
  };
  for (const bool over : {false, true}) {
    if (over) {
      ASSERT_EQ(::symlink("/nowhere", (tree / "d4" / "one-more").c_str()), 0);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (over ? ", one entry over" : ", at the limit"));
      fs::remove_all(c.dest / "tree");
      const auto id = enqueue(c.direction, tree.string(), c.dest.string());
      auto last = finished(id);
      ASSERT_TRUE(last.has_value());
      EXPECT_EQ(read_file(c.dest / "tree" / "first.txt"), "copied before the limit");
      EXPECT_EQ(last->files_done, 1u);
      EXPECT_EQ(last->warnings.size(), k_transfer_warning_cap);
      EXPECT_EQ(last->warnings.front().rfind("skipped symlink l", 0), 0u) << last->warnings.front();
      if (over) {
        EXPECT_EQ(last->state, TransferState::error);
        EXPECT_EQ(last->error.value_or(""), c.over_limit);
      } else {
        EXPECT_EQ(last->state, TransferState::done) << last->error.value_or("");
        EXPECT_EQ(last->skipped, 99994u);
        for (int d = 0; d < 5; ++d) EXPECT_TRUE(fs::is_directory(c.dest / "tree" / ("d" + std::to_string(d))));
      }
    }
  }
}

TEST_F(TransferQueueTest, FolderUploadsSkipLinksWithoutFollowingThem) {
  ASSERT_NE(queue, nullptr);
  const auto folder = local / "folder";
  write_file(folder / "real.txt", "inside");
  write_file(local / "outside.txt", "outside the folder");
  write_file(local / "elsewhere" / "secret.txt", "another folder");
  fs::create_symlink("../outside.txt", folder / "to-file");
  fs::create_symlink("../elsewhere", folder / "to-folder");
  fs::create_symlink(".", folder / "loop");
  fs::create_symlink("..", folder / "up");

  const auto id = enqueue(Direction::upload, folder.string(), remote.string());
  auto last = finished(id);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->state, TransferState::done) << last->error.value_or("");
  EXPECT_EQ(velmora::testing::file_names(remote / "folder"), std::vector<std::string>{"real.txt"});
  EXPECT_EQ(read_file(remote / "folder" / "real.txt"), "inside");
  EXPECT_EQ(last->skipped, 4u);
  auto warnings = last->warnings;
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, (std::vector<std::string>{"skipped symlink loop", "skipped symlink to-file",
                                                "skipped symlink to-folder", "skipped symlink up"}));
  EXPECT_EQ(read_file(local / "outside.txt"), "outside the folder");

  // A link the user picked is read as one file: a link to a folder is not
  // walked, so nothing of the folder it names reaches the device.
  fs::create_symlink(local / "elsewhere", local / "picked");
  const auto picked = enqueue(Direction::upload, (local / "picked").string(), remote.string());
  auto refused = finished(picked);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->state, TransferState::done);
  EXPECT_EQ(refused->warnings, std::vector<std::string>{"skipped picked (not a regular file)"});
  EXPECT_FALSE(fs::exists(remote / "picked"));
  EXPECT_FALSE(fs::exists(remote / "secret.txt"));
  EXPECT_TRUE(queue_partials(remote).empty());
}

// Whether anything opened one of the files `watch` was made for since.
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<fs::path>& files) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& file : files) {
      if (fd_ < 0 || ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) < 0) ok_ = false;
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool watching() const { return fd_ >= 0 && ok_; }
  // The events are queued as the open happens, so a finished transfer's are
  // all there.
  bool opened() const {
    alignas(inotify_event) char buffer[4096];
    return ::read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  int fd_;
  bool ok_ = true;
};

// A FIFO, a socket or a device, picked alone or met in a folder, on either
// side, is skipped with its note, never opened; the rest of the folder
// arrives, the transfer ends and the queue goes on.
TEST_F(TransferQueueTest, WhatIsNotARegularFileIsSkippedAloneOrInAFolder) {
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(::mkfifo((local / "pipe").c_str(), 0600), 0);
  fs::create_directories(local / "tree");
  write_file(local / "tree" / "kept.txt", "kept");
  ASSERT_EQ(::mkfifo((local / "tree" / "inner-pipe").c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(queue_socket_file(local / "tree" / "inner-sock"));
  ASSERT_EQ(::mkfifo((remote / "remote-pipe").c_str(), 0600), 0);
  fs::create_directories(remote / "rtree");
  write_file(remote / "rtree" / "kept.txt", "kept");
  ASSERT_EQ(::mkfifo((remote / "rtree" / "inner-pipe").c_str(), 0600), 0);
  ASSERT_NO_FATAL_FAILURE(queue_socket_file(remote / "rtree" / "inner-sock"));
  const std::vector<std::string> inner = {"skipped inner-pipe (not a regular file)",
                                          "skipped inner-sock (not a regular file)"};
  const OpenWatch watch({local / "pipe", local / "tree" / "inner-pipe", remote / "remote-pipe",
                         remote / "rtree" / "inner-pipe"});
  ASSERT_TRUE(watch.watching());
  struct Case {
    Direction direction;
    std::string source;
    fs::path dest;
    std::vector<std::string> warnings;
    std::uint64_t files_done;
  } const cases[] = {
      {Direction::upload, (local / "pipe").string(), remote, {"skipped pipe (not a regular file)"}, 0},
      {Direction::upload, "/dev/zero", remote, {"skipped zero (not a regular file)"}, 0},
      {Direction::upload, (local / "tree").string(), remote, inner, 1},
      {Direction::download, (remote / "remote-pipe").string(), local, {"skipped remote-pipe (not a regular file)"}, 0},
      {Direction::download, "/dev/zero", local, {"skipped zero (not a regular file)"}, 0},
      {Direction::download, (remote / "rtree").string(), local, inner, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto id = enqueue(c.direction, c.source, c.dest.string());
    auto last = finished(id);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state, TransferState::done) << last->error.value_or("");
    EXPECT_EQ(last->skipped, c.warnings.size());
    auto warnings = last->warnings;
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(last->files_done, c.files_done);
  }
  EXPECT_FALSE(fs::exists(remote / "pipe"));
  EXPECT_FALSE(fs::exists(remote / "zero"));
  EXPECT_FALSE(fs::exists(local / "zero"));
  for (const auto* name : {"inner-pipe", "inner-sock"}) {
    EXPECT_FALSE(fs::exists(remote / "tree" / name)) << name;
    EXPECT_FALSE(fs::exists(local / "rtree" / name)) << name;
  }
  EXPECT_EQ(read_file(remote / "tree" / "kept.txt"), "kept");
  EXPECT_EQ(read_file(local / "rtree" / "kept.txt"), "kept");
  EXPECT_TRUE(queue_partials(base).empty());
  EXPECT_FALSE(watch.opened()) << "a FIFO the walk met was opened";
}

// The walk tells what is not a regular file before any copy looks at it: an
// entry of the same name at the destination does not turn its note into
// one of a file that exists.
TEST_F(TransferQueueTest, TheWalkSkipsWhatIsNotARegularFileBeforeAnyCopyLooksAtIt) {
  ASSERT_NE(queue, nullptr);
  ASSERT_EQ(::mkfifo((local / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((remote / "remote-pipe").c_str(), 0600), 0);
  for (const auto& folder : {local / "tree", remote / "rtree"}) {
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder / "inner-pipe").c_str(), 0600), 0);
  }
  for (const auto& taken :
       {remote / "pipe", remote / "tree" / "inner-pipe", local / "remote-pipe", local / "rtree" / "inner-pipe"}) {
    write_file(taken, "taken");
  }
  struct Case {
    Direction direction;
    fs::path source;
    fs::path dest;
    std::string warning;
  } const cases[] = {
      {Direction::upload, local / "pipe", remote, "skipped pipe (not a regular file)"},
      {Direction::upload, local / "tree", remote, "skipped inner-pipe (not a regular file)"},
      {Direction::download, remote / "remote-pipe", local, "skipped remote-pipe (not a regular file)"},
      {Direction::download, remote / "rtree", local, "skipped inner-pipe (not a regular file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    const auto id = enqueue(c.direction, c.source.string(), c.dest.string(), OverwritePolicy::skip);
    auto last = finished(id);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state, TransferState::done) << last->error.value_or("");
    EXPECT_EQ(last->warnings, std::vector<std::string>{c.warning});
  }
  for (const auto& taken :
       {remote / "pipe", remote / "tree" / "inner-pipe", local / "remote-pipe", local / "rtree" / "inner-pipe"}) {
    EXPECT_EQ(read_file(taken), "taken") << taken;
  }
}

// A FIFO met in a folder upload holds no thread: the upload goes past it
// while no thread of the runtime or the pool waits in an open, a cancel ends
// the upload, and the queue goes on with the next transfer.
TEST_F(TransferQueueTest, AFifoInAFolderUploadHoldsNoThreadAndTheQueueGoesOn) {
  ASSERT_NE(client, nullptr);
  runtime::BlockingPool pool(1);
  TransferQueueOptions options;
  options.pool = &pool;
  auto pooled_queue = queue_on(test_runtime().executor(), "s2", options);
  TransferQueue& pooled = *pooled_queue;
  // The walk is breadth-first: the FIFO comes before the file without an
  // end one folder down.
  const auto tree = local / "tree";
  fs::create_directories(tree / "deeper");
  ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);
  write_file(tree / "deeper" / "endless.img", "");
  fs::resize_file(tree / "deeper" / "endless.img", std::uint64_t{1} << 40);
  write_file(local / "next.txt", "after the folder");
  // Should an open wait on the FIFO after all, its other end lets it go, so
  // that the test ends.
  struct FifoRelease {
    fs::path fifo;
    void now() const {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    ~FifoRelease() { now(); }
  } release{tree / "pipe"};
  auto folder = pooled.enqueue(Direction::upload, {TransferItem{tree.string(), remote.string()}},
                               OverwritePolicy::overwrite);
  auto next = pooled.enqueue(Direction::upload, {TransferItem{(local / "next.txt").string(), remote.string()}},
                             OverwritePolicy::overwrite);
  ASSERT_TRUE(folder.has_value() && next.has_value());
  const auto id = folder->front().id;

  EXPECT_TRUE(eventually([&] { return updates->moving(id); }, std::chrono::seconds(60)));
  EXPECT_EQ(threads_in_open(), std::vector<std::string>{});
  EXPECT_TRUE(pooled.cancel(id));
  release.now();
  auto last = finished(id);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->state, TransferState::cancelled);
  EXPECT_EQ(last->warnings, std::vector<std::string>{"skipped pipe (not a regular file)"});
  auto after = finished(next->front().id);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->state, TransferState::done) << after->error.value_or("");
  EXPECT_EQ(read_file(remote / "next.txt"), "after the folder");
  EXPECT_FALSE(fs::exists(remote / "tree" / "pipe"));
  EXPECT_TRUE(queue_partials(remote).empty());
}

// A folder transfer names every entry it leaves out, and a name near the
// file system's limit still gets a partial file that fits.
TEST_F(TransferQueueTest, FolderTransfersCountAndNameWhatTheyLeaveOut) {
  ASSERT_NE(queue, nullptr);
  const std::string long_name = std::string(240, 'l') + ".txt";
  const std::vector<std::string> refused = {"back\\slash", "new\nline", "tab\there"};
  const std::vector<std::string> kept = {long_name, "report:2024.txt", "aux.log", "CON.txt"};
  for (const auto& name : refused) write_file(base / "names" / name, "x");
  for (const auto& name : kept) write_file(base / "names" / name, name);
  std::vector<std::string> expected_warnings = {"skipped \"back\\\\slash\": the name contains a path separator",
                                                "skipped \"new\\nline\": the name contains a NUL or control character",
                                                "skipped \"tab\\there\": the name contains a NUL or control character"};
  for (const auto& [direction, dest] : {std::pair{Direction::upload, remote}, std::pair{Direction::download, local}}) {
    SCOPED_TRACE(direction == Direction::upload ? "upload" : "download");
    const auto id = enqueue(direction, (base / "names").string(), dest.string());
    auto last = finished(id);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state, TransferState::done) << last->error.value_or("");
    EXPECT_EQ(last->files_done, kept.size());
    EXPECT_EQ(last->skipped, refused.size());
    auto warnings = last->warnings;
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, expected_warnings);
    for (const auto& name : kept) EXPECT_EQ(read_file(dest / "names" / name), name);
    for (const auto& name : refused) EXPECT_FALSE(fs::exists(dest / "names" / name));
  }
  EXPECT_TRUE(queue_partials(base).empty());
}

// Many copies of `names`, as one READDIR answer.
std::vector<std::string> lying_answer(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (int i = 0; i < 200; ++i) out.insert(out.end(), names.begin(), names.end());
  return out;
}

// A server that answers READDIR for ever, quickly, with names that are all
// refused or with only "." and "..": a recursive download of its folder still
// comes to an end at the listing cap, counting what it left out, and makes
// nothing but the folder. (Answers with no names at all come to the same end
// in the same listing loop: RemoteListingCap.ALyingServerStillComesToAnEnd.)
TEST(TransferQueueLyingServer, ARecursiveDownloadStillComesToAnEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // each READDIR's answer
    std::uint64_t skipped;
  } const cases[] = {
      {"refused names", lying_answer({"a\\b", "new\nline", "tab\tx"}), k_listing_cap + 1},
      {"dot entries", lying_answer({".", ".."}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto answer = [&c](const std::string& body) -> std::string {
      const auto type = static_cast<unsigned char>(body[0]);
      std::uint32_t id = 0;
      for (int i = 1; i <= 4; ++i) id = (id << 8) | static_cast<unsigned char>(body[i]);
      const sftp::Attrs folder{0, {}, {}, 0040755, {}, {}};
      std::string out;
      if (type == sftp::fxp_init) {
        sftp::PacketBuilder(out, sftp::fxp_version).u32(3).finish();
      } else if (type == sftp::fxp_stat || type == sftp::fxp_lstat) {
        sftp::PacketBuilder(out, sftp::fxp_attrs).u32(id).attrs(folder).finish();
      } else if (type == sftp::fxp_opendir) {
        sftp::PacketBuilder(out, sftp::fxp_handle).u32(id).str("d").finish();
      } else if (type == sftp::fxp_readdir) {
        sftp::PacketBuilder b(out, sftp::fxp_name);
        b.u32(id).u32(static_cast<std::uint32_t>(c.names.size()));
        for (const auto& name : c.names) b.str(name).str("").attrs(folder);
        b.finish();
      } else {
        sftp::PacketBuilder(out, sftp::fxp_status).u32(id).u32(sftp::fx_ok).str("").str("").finish();
      }
      return out;
    };
    auto started = run(SftpClient::start(std::make_unique<ScriptedTransport>(answer)));
    ASSERT_TRUE(started && started->has_value());
    auto updates = std::make_shared<QueueUpdates>();
    TransferQueue queue(test_runtime().executor(), **started, "s1", [updates](const TransferUpdate& u) {
      std::lock_guard lock(updates->mu);
      updates->all.push_back(u);
    });
    auto tickets = queue.enqueue(Direction::download, {TransferItem{"/lies", dir.path().string()}},
                                 OverwritePolicy::overwrite);
    ASSERT_TRUE(tickets.has_value());
    const auto id = tickets->front().id;
    ASSERT_TRUE(eventually([&] { return updates->final_of(id).has_value(); }, std::chrono::seconds(120)));
    const auto last = *updates->final_of(id);
    EXPECT_EQ(last.state, TransferState::done) << last.error.value_or("");
    EXPECT_EQ(last.skipped, c.skipped);
    ASSERT_FALSE(last.warnings.empty());
    EXPECT_EQ(last.warnings.front(), "/lies holds more than 20000 entries \u2014 the rest were skipped");
    EXPECT_EQ(velmora::testing::file_names(dir.path()), std::vector<std::string>{"lies"});
    EXPECT_TRUE(velmora::testing::file_names(dir.path() / "lies").empty());
  }
}

// A big-endian number of `bytes` bytes in a request body at `at`.
std::uint64_t scripted_number(const std::string& body, std::size_t at, int bytes) {
  std::uint64_t n = 0;
  for (int i = 0; i < bytes && at + i < body.size(); ++i) n = (n << 8) | static_cast<unsigned char>(body[at + i]);
  return n;
}
std::string scripted_text(const std::string& body, std::size_t at) {
  const auto length = scripted_number(body, at, 4);
  return at + 4 < body.size() ? body.substr(at + 4, length) : std::string();
}

// A scripted server of one folder, "/f", of `files` plain files "f0",
// "f1", ..., each listed at `listed` bytes and holding `content`. It grants
// `handles` open handles at once (no limit at 0) and answers READ only when
// `reads` is set; every READ it gets is counted.
struct ScriptedFiles {
  std::size_t files = 1;
  std::uint64_t listed = 0;
  std::string content;
  bool reads = true;
  std::uint64_t handles = 0;
  std::atomic<int> reads_seen{0};
  std::atomic<int> listings{0};

  std::string answer(const std::string& body) {
    const auto type = static_cast<unsigned char>(body[0]);
    const auto id = static_cast<std::uint32_t>(scripted_number(body, 1, 4));
    const sftp::Attrs folder{0, {}, {}, 0040755, {}, {}};
    const sftp::Attrs file{listed, {}, {}, 0100644, {}, {}};
    std::string out;
    auto status = [&](std::uint32_t code) {
      sftp::PacketBuilder(out, sftp::fxp_status).u32(id).u32(code).str("").str("").finish();
    };
    switch (type) {
      case sftp::fxp_init: {
        sftp::PacketBuilder b(out, sftp::fxp_version);
        b.u32(3);
        if (handles > 0) b.str("limits@openssh.com").str("1");
        b.finish();
        break;
      }
      case sftp::fxp_extended:
        sftp::PacketBuilder(out, sftp::fxp_extended_reply).u32(id).u64(0).u64(0).u64(0).u64(handles).finish();
        break;
      case sftp::fxp_stat:
      case sftp::fxp_lstat:
        sftp::PacketBuilder(out, sftp::fxp_attrs).u32(id).attrs(scripted_text(body, 5) == "/f" ? folder : file).finish();
        break;
      case sftp::fxp_opendir: sftp::PacketBuilder(out, sftp::fxp_handle).u32(id).str("d").finish(); break;
      case sftp::fxp_open: sftp::PacketBuilder(out, sftp::fxp_handle).u32(id).str("h").finish(); break;
      case sftp::fxp_readdir: {
        if (listings++ > 0) {
          status(sftp::fx_eof);
          break;
        }
        sftp::PacketBuilder b(out, sftp::fxp_name);
        b.u32(id).u32(static_cast<std::uint32_t>(files));
        for (std::size_t i = 0; i < files; ++i) b.str("f" + std::to_string(i)).str("").attrs(file);
        b.finish();
        break;
      }
      case sftp::fxp_read: {
        ++reads_seen;
        if (!reads) break;
        const auto handle = scripted_text(body, 5);
        const auto offset = scripted_number(body, 9 + handle.size(), 8);
        const auto length = scripted_number(body, 17 + handle.size(), 4);
        if (offset >= content.size()) {
          status(sftp::fx_eof);
        } else {
          sftp::PacketBuilder(out, sftp::fxp_data).u32(id).str(content.substr(offset, length)).finish();
        }
        break;
      }
      default: status(sftp::fx_ok);
    }
    return out;
  }
};

// A queue over a scripted server, with the updates it tells.
struct ScriptedQueue {
  explicit ScriptedQueue(std::shared_ptr<ScriptedFiles> files, SftpSettings settings = {}) {
    auto started = run(SftpClient::start(std::make_unique<ScriptedTransport>([files](const std::string& body) {
                                           return files->answer(body);
                                         }),
                                         settings));
    if (!started || !started->has_value()) return;
    queue = std::make_unique<TransferQueue>(test_runtime().executor(), **started, "s1",
                                            [updates = updates](const TransferUpdate& u) {
                                              std::lock_guard lock(updates->mu);
                                              updates->all.push_back(u);
                                            });
  }
  std::optional<std::string> download(const std::string& source, const fs::path& dest) {
    auto tickets = queue->enqueue(Direction::download, {TransferItem{source, dest.string()}},
                                  OverwritePolicy::overwrite);
    if (!tickets || tickets->size() != 1) return std::nullopt;
    return tickets->front().id;
  }

  std::shared_ptr<QueueUpdates> updates = std::make_shared<QueueUpdates>();
  std::unique_ptr<TransferQueue> queue;
};

// A server that grants handles and never answers a READ holds no download:
// a cancel ends it at once, and without one it ends once the server has
// said nothing for the silence limit. Either way no partial file stays.
TEST(TransferQueueSilentServer, ADownloadWhoseReadsGetNoAnswerStillEnds) {
  struct Case {
    const char* what;
    bool cancel;
    std::chrono::milliseconds silence_limit;
    TransferState state;
  } const cases[] = {
      {"cancelled", true, std::chrono::minutes(10), TransferState::cancelled},
      {"silent", false, std::chrono::milliseconds(300), TransferState::error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto files = std::make_shared<ScriptedFiles>();
    files->files = 40;
    files->listed = 1000000;
    files->reads = false;
    files->handles = 32;
    ScriptedQueue q(files, SftpSettings{.request_timeout = c.silence_limit});
    ASSERT_NE(q.queue, nullptr);
    const auto id = q.download("/f", dir.path());
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(eventually([&] { return files->reads_seen.load() > 0; }, std::chrono::seconds(60)));
    if (c.cancel) {
      ASSERT_TRUE(q.queue->cancel(*id));
    }
    ASSERT_TRUE(eventually([&] { return q.updates->final_of(*id).has_value(); }, std::chrono::seconds(60)));
    const auto last = *q.updates->final_of(*id);
    EXPECT_EQ(last.state, c.state);
    if (c.state == TransferState::error) {
      // Whichever of the files in flight met the limit first.
      ASSERT_TRUE(last.error.has_value());
      EXPECT_TRUE(last.error->starts_with("remote read failed for /f/f")) << *last.error;
      EXPECT_TRUE(last.error->ends_with(": the server stopped answering")) << *last.error;
    } else {
      EXPECT_EQ(last.error, std::nullopt);
    }
    EXPECT_TRUE(queue_partials(dir.path()).empty());
  }
}

// A file that ends short of the size its listing gave, or past it, is kept
// as it came (it changed on the server), and the transfer ends done with a
// warning naming both sizes that counts no skip.
TEST(TransferQueueLyingServer, AFileNotOfItsListedSizeIsKeptWithAWarning) {
  struct Case {
    const char* what;
    std::uint64_t listed;
    std::size_t holds;
    std::string warning;
  } const cases[] = {
      {"shorter, read the long way", 1000000, 100,
       "f0 ended at 100 B of the 1,000,000 B listed: the file changed on the server during the copy"},
      {"shorter, read whole", 200000, 100,
       "f0 ended at 100 B of the 200,000 B listed: the file changed on the server during the copy"},
      {"longer", 50, 1234, "f0 ended at 1,234 B of the 50 B listed: the file changed on the server during the copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto files = std::make_shared<ScriptedFiles>();
    files->listed = c.listed;
    files->content = std::string(c.holds, 'x');
    ScriptedQueue q(files);
    ASSERT_NE(q.queue, nullptr);
    const auto id = q.download("/f/f0", dir.path());
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(eventually([&] { return q.updates->final_of(*id).has_value(); }, std::chrono::seconds(60)));
    const auto last = *q.updates->final_of(*id);
    EXPECT_EQ(last.state, TransferState::done) << last.error.value_or("");
    EXPECT_EQ(last.warnings, std::vector<std::string>{c.warning});
    EXPECT_EQ(last.skipped, 0u);
    EXPECT_EQ(read_file(dir.path() / "f0"), files->content);
  }
}

// Every "queued" of a batch is told before any "running", and a closed
// session refuses a batch before its names are looked at.
TEST_F(TransferQueueTest, QueuedIsToldFirstAndAClosedSessionRefusesFirst) {
  ASSERT_NE(queue, nullptr);
  std::vector<TransferItem> items;
  for (int i = 0; i < 4; ++i) {
    write_file(local / ("f" + std::to_string(i)), "x");
    items.push_back({(local / ("f" + std::to_string(i))).string(), remote.string()});
  }
  auto tickets = queue->enqueue(Direction::upload, items, OverwritePolicy::overwrite);
  ASSERT_TRUE(tickets.has_value());
  ASSERT_EQ(tickets->size(), 4u);
  for (const auto& t : *tickets) ASSERT_TRUE(finished(t.id).has_value());
  std::vector<TransferUpdate> all;
  {
    std::lock_guard lock(updates->mu);
    all = updates->all;
  }
  std::size_t last_queued = 0;
  std::size_t first_running = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].state == TransferState::queued) last_queued = i;
    if (all[i].state == TransferState::running) first_running = std::min(first_running, i);
  }
  EXPECT_LT(last_queued, first_running);

  server.kill();
  ASSERT_TRUE(eventually([&] { return client->closed(); }, std::chrono::seconds(60)));
  auto refused = queue->enqueue(Direction::upload, {TransferItem{"/", remote.string()}}, OverwritePolicy::overwrite);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()), "the file-transfer session is closed \u2014 reconnect to continue");
}

// With the worker held, enqueue alone tells every "queued", in item order,
// and logs the batch; once let go each runs after its "queued".
TEST_F(TransferQueueTest, EnqueueTellsQueuedBeforeTheWorkerCanStartAny) {
  ASSERT_NE(client, nullptr);
  velmora::testing::install_process_log();
  HeldRuntime held;
  auto on_hold = queue_on(held.executor(), "s3");
  const std::vector<std::string> names = {"first.txt", "second.txt"};
  auto tickets = on_hold->enqueue(Direction::upload, items_of(local, names, remote), OverwritePolicy::overwrite);
  ASSERT_TRUE(tickets.has_value());
  ASSERT_EQ(tickets->size(), 2u);
  std::vector<TransferUpdate> told;
  {
    std::lock_guard lock(updates->mu);
    told = updates->all;
  }
  ASSERT_EQ(told.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(told[i].id, (*tickets)[i].id);
    EXPECT_EQ(told[i].state, TransferState::queued);
    EXPECT_EQ(told[i].name, names[i]);
    EXPECT_EQ(told[i].bytes_done, 0u);
  }
  EXPECT_TRUE(logged_line({"transfers queued", "count=2", "direction=Upload"}).has_value());
  auto empty = on_hold->enqueue(Direction::download, {}, OverwritePolicy::overwrite);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(logged_line({"transfers queued", "count=0", "direction=Download"}).has_value());

  held.release();
  for (const auto& t : *tickets) {
    ASSERT_TRUE(finished(t.id).has_value());
    const auto states = updates->of(t.id);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front().state, TransferState::queued);
    EXPECT_EQ(states[1].state, TransferState::running);
    EXPECT_EQ(states.back().state, TransferState::done);
  }
}

// Cancelling the session counts every transfer it holds, the one already
// asked to stop among them, and each still ends as cancelled.
TEST_F(TransferQueueTest, CancellingTheSessionCountsEveryRegisteredTransfer) {
  ASSERT_NE(client, nullptr);
  velmora::testing::install_process_log();
  HeldRuntime held;
  auto on_hold = queue_on(held.executor(), "s4");
  const auto items = items_of(remote, {"a.bin", "b.bin", "c.bin"}, local);
  auto tickets = on_hold->enqueue(Direction::download, items, OverwritePolicy::overwrite);
  ASSERT_TRUE(tickets.has_value());
  ASSERT_EQ(tickets->size(), 3u);
  EXPECT_TRUE(on_hold->cancel(tickets->front().id));
  EXPECT_TRUE(logged_line({"transfer cancel requested", "transfer=" + tickets->front().id}).has_value());
  on_hold->shutdown();
  EXPECT_TRUE(logged_line({"cancelling session transfers", "count=3"}).has_value());
  auto refused = on_hold->enqueue(Direction::download, items, OverwritePolicy::overwrite);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()), "the file-transfer session is closed \u2014 reconnect to continue");

  held.release();
  for (const auto& t : *tickets) {
    const auto last = finished(t.id);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state, TransferState::cancelled);
    for (const auto& u : updates->of(t.id)) EXPECT_NE(u.state, TransferState::running);
  }
  EXPECT_TRUE(eventually([&] { return !on_hold->busy(); }, std::chrono::seconds(60)));
}

// The walk's own local calls (the look at an upload's source, the listing of
// a local folder, the folders a download makes) run on the blocking pool: a
// pool thread that may not make the call fails the transfer with its error,
// which a call on a runtime thread would never meet.
TEST_F(TransferQueueTest, TheWalksLocalCallsRunOnTheBlockingPool) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the refused calls are named by their x86-64 numbers";
#else
  ASSERT_NE(client, nullptr);
  struct Case {
    const char* what;
    std::vector<DeniedCall> denied;
    Direction direction;
    std::map<std::string, std::string> tree;  // files below the source folder
    bool destination_exists;
  };
  const Case cases[] = {
      {"the look at an upload's source", {{SYS_newfstatat, 3, AT_SYMLINK_NOFOLLOW}}, Direction::upload, {}, false},
      {"the listing of a folder to upload", {{SYS_openat, 2, O_DIRECTORY}}, Direction::upload, {{"f.txt", "f"}}, false},
      {"the download's own folder", {{SYS_mkdir}, {SYS_mkdirat}}, Direction::download, {{"f.txt", "f"}}, false},
      {"a folder inside a download", {{SYS_mkdir}, {SYS_mkdirat}}, Direction::download, {{"inner/f.txt", "f"}}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto name = "walk" + std::to_string(n++);
    const bool upload = c.direction == Direction::upload;
    const auto source = (upload ? local : remote) / name;
    const auto dest = upload ? remote : local;
    if (c.tree.empty()) {
      write_file(source, "one file");
    } else {
      for (const auto& [path, text] : c.tree) write_file(source / path, text);
    }
    if (c.destination_exists) fs::create_directories(dest / name);

    runtime::BlockingPool pool(1);
    std::promise<bool> installed;
    pool.post([&] { installed.set_value(deny_on_this_thread(c.denied)); });
    ASSERT_TRUE(installed.get_future().get()) << "a thread's own seccomp filter";
    TransferQueueOptions options;
    options.pool = &pool;
    auto walking = queue_on(test_runtime().executor(), "s5", options);
    auto tickets = walking->enqueue(c.direction, {TransferItem{source.string(), dest.string()}},
                                    OverwritePolicy::overwrite);
    ASSERT_TRUE(tickets.has_value());
    auto last = finished(tickets->front().id);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state, TransferState::error);
    EXPECT_NE(last->error.value_or("").find(std::strerror(ENOTRECOVERABLE)), std::string::npos)
        << last->error.value_or("");
  }
#endif
}

// Under overwrite a link standing where a downloaded file goes is replaced
// as a link, never written through; under skip it is an entry that exists.
TEST_F(TransferQueueTest, ADownloadReplacesALinkInItsPlaceAndNeverFollowsIt) {
  ASSERT_NE(queue, nullptr);
  write_file(remote / "conf.txt", "from the device");
  write_file(remote / "tree" / "inner.txt", "from the device");
  write_file(base / "elsewhere" / "kept.txt", "kept");
  fs::create_directories(local / "tree");
  fs::create_symlink(base / "elsewhere" / "kept.txt", local / "conf.txt");
  fs::create_symlink(base / "elsewhere" / "kept.txt", local / "tree" / "inner.txt");
  for (const auto policy : {OverwritePolicy::skip, OverwritePolicy::overwrite}) {
    SCOPED_TRACE(policy == OverwritePolicy::skip ? "skip" : "overwrite");
    auto tickets = queue->enqueue(Direction::download,
                                  {TransferItem{(remote / "conf.txt").string(), local.string()},
                                   TransferItem{(remote / "tree").string(), local.string()}},
                                  policy);
    ASSERT_TRUE(tickets.has_value());
    for (const auto& t : *tickets) {
      auto last = finished(t.id);
      ASSERT_TRUE(last.has_value());
      EXPECT_EQ(last->state, TransferState::done) << last->error.value_or("");
    }
    const bool skipped = policy == OverwritePolicy::skip;
    EXPECT_EQ(fs::is_symlink(local / "conf.txt"), skipped);
    EXPECT_EQ(fs::is_symlink(local / "tree" / "inner.txt"), skipped);
    if (!skipped) {
      EXPECT_EQ(read_file(local / "conf.txt"), "from the device");
      EXPECT_EQ(read_file(local / "tree" / "inner.txt"), "from the device");
    }
    EXPECT_EQ(read_file(base / "elsewhere" / "kept.txt"), "kept");
  }
}

// A link that gives the client its bytes slowly, as a far-away device does.
class SlowTransport final : public SftpTransport {
 public:
  SlowTransport(std::unique_ptr<SftpTransport> inner, std::size_t bytes_per_second)
      : inner_(std::move(inner)), rate_(bytes_per_second) {}
  asio::awaitable<Result<void>> send(std::shared_ptr<const std::string> bytes) override {
    return inner_->send(std::move(bytes));
  }
  asio::awaitable<Result<std::optional<std::string>>> receive() override {
    auto got = co_await inner_->receive();
    if (got && *got) {
      asio::steady_timer pace(co_await asio::this_coro::executor,
                              std::chrono::microseconds((*got)->size() * 1000000 / rate_));
      co_await pace.async_wait(asio::use_awaitable);
    }
    co_return got;
  }
  asio::awaitable<void> shutdown() override { return inner_->shutdown(); }

 private:
  std::unique_ptr<SftpTransport> inner_;
  std::size_t rate_;
};

// On a slow link the row moves while the bytes come, file by file, each
// with its own name and size.
TEST(TransferProgressPace, ASlowDownloadIsToldFileByFileAsItMoves) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  write_file(base / "remote" / "pair" / "one.bin", std::string(2048 * 1024, '1'));
  write_file(base / "remote" / "pair" / "two.bin", std::string(300 * 1024, '2'));
  fs::create_directories(base / "local");
  SftpServerProcess server{dir.path().string()};
  auto started = run(SftpClient::start(std::make_unique<SlowTransport>(server.transport(), 1024 * 1024)));
  ASSERT_TRUE(started && started->has_value());
  auto updates = std::make_shared<QueueUpdates>();
  TransferQueue queue(test_runtime().executor(), **started, "s1", [updates](const TransferUpdate& u) {
    std::lock_guard lock(updates->mu);
    updates->all.push_back(u);
  });
  auto tickets = queue.enqueue(Direction::download,
                               {TransferItem{(base / "remote" / "pair").string(), (base / "local").string()}},
                               OverwritePolicy::overwrite);
  ASSERT_TRUE(tickets.has_value());
  const auto id = tickets->front().id;
  ASSERT_TRUE(eventually([&] { return updates->final_of(id).has_value(); }, std::chrono::seconds(120)));
  EXPECT_EQ(updates->final_of(id)->state, TransferState::done);
  std::map<std::string, std::set<std::uint64_t>> moving;  // per file, the bytes told while running
  for (const auto& u : updates->of(id)) {
    if (u.state != TransferState::running || u.bytes_done == 0) continue;
    moving[u.name].insert(u.bytes_done);
    EXPECT_EQ(u.bytes_total, u.name == "one.bin" ? 2048u * 1024 : 300u * 1024) << u.name;
    EXPECT_TRUE(u.rate_bps.has_value());
    EXPECT_FALSE(u.files_total.has_value());
  }
  EXPECT_GE(moving["one.bin"].size(), 4u);
  EXPECT_GE(moving["two.bin"].size(), 1u);
  EXPECT_EQ(read_file(base / "local" / "pair" / "one.bin").size(), 2048u * 1024);
}

// A running download notes its partial file until it ends; what a quit or
// a crash leaves noted goes at the next start, and nothing else does.
TEST_F(TransferQueueTest, PartialFilesAreNotedWhileTheyLiveAndCleanedAfterACrash) {
  ASSERT_NE(client, nullptr);
  const auto journal = base / "journal";
  TransferQueueOptions options;
  options.journal_dir = journal.string();
  auto noting_queue = queue_on(test_runtime().executor(), "s2", options);
  TransferQueue& noting = *noting_queue;
  write_file(remote / "huge.img", "");
  fs::resize_file(remote / "huge.img", std::uint64_t{1} << 40);
  auto tickets = noting.enqueue(Direction::download, {TransferItem{(remote / "huge.img").string(), local.string()}},
                                OverwritePolicy::overwrite);
  ASSERT_TRUE(tickets.has_value());
  const auto id = tickets->front().id;
  ASSERT_TRUE(eventually([&] { return updates->moving(id); }, std::chrono::seconds(60)));
  const auto partial = local / partial_name("huge.img", id);
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(read_file(journal / id), partial.string() + "\n");
  EXPECT_TRUE(noting.cancel(id));
  auto last = finished(id);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->state, TransferState::cancelled);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(journal / id));

  // What a crash leaves: a noted partial file, and names the journal must
  // not reach.
  const std::string crashed = "0b9f6a2e-3c1d-4e5f-8a7b-9c0d1e2f3a4b";
  const auto left = local / partial_name("left.bin", crashed);
  const auto other = local / ("other." + crashed + ".txt");
  const auto link = local / partial_name("link.bin", crashed);
  write_file(left, "half");
  write_file(other, "not a partial file");
  fs::create_symlink(other, link);
  write_file(journal / crashed, left.string() + "\n" + other.string() + "\n" + link.string() + "\n");
  write_file(journal / "not-an-id", left.string() + "\n");
  EXPECT_EQ(clean_stale_partials(journal.string()), 1u);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(read_file(other), "not a partial file");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(journal / crashed));
  EXPECT_TRUE(fs::exists(journal / "not-an-id"));
}

// The journal of partial files is written and read on the blocking pool:
// a journal whose open holds its caller (a FIFO here, which waits for its
// other end) holds a pool thread, never one of the runtime's.
TEST_F(TransferQueueTest, ThePartialFileJournalIsWrittenAndReadOnThePool) {
  ASSERT_NE(client, nullptr);
  runtime::BlockingPool pool(1);
  const auto journal = base / "journal";
  fs::create_directories(journal);
  TransferQueueOptions options;
  options.journal_dir = journal.string();
  options.pool = &pool;
  auto noting_queue = queue_on(test_runtime().executor(), "s2", options);
  TransferQueue& noting = *noting_queue;
  // An upload without an end holds the queue while the download's journal
  // is laid.
  auto ahead = noting.enqueue(Direction::upload, {TransferItem{endless_source(), remote.string()}},
                              OverwritePolicy::overwrite);
  write_file(remote / "huge.img", "");
  fs::resize_file(remote / "huge.img", std::uint64_t{1} << 40);
  auto tickets = noting.enqueue(Direction::download, {TransferItem{(remote / "huge.img").string(), local.string()}},
                                OverwritePolicy::overwrite);
  ASSERT_TRUE(ahead.has_value() && tickets.has_value());
  const auto id = tickets->front().id;
  const auto fifo = journal / id;
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(noting.cancel(ahead->front().id));
  const auto partial = local / partial_name("huge.img", id);
  const std::vector<std::string> on_pool = {"velmora-blk-0"};

  // The note waits in its open for a reader; reading it lets it go on
  // whichever thread holds it.
  EXPECT_TRUE(eventually([&] { return threads_in_open() == on_pool; }, std::chrono::seconds(60)))
      << ::testing::PrintToString(threads_in_open());
  std::string note;
  {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    eventually(
        [&] {
          char buffer[512];
          for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            note.append(buffer, static_cast<std::size_t>(n));
          return note.ends_with('\n');
        },
        std::chrono::seconds(60));
    ::close(fd);
  }
  EXPECT_EQ(note, partial.string() + "\n");
  ASSERT_TRUE(eventually([&] { return updates->moving(id); }, std::chrono::seconds(60)));
  EXPECT_TRUE(fs::exists(partial));

  // The clean-up waits in its open for a writer, which hands it the note.
  EXPECT_TRUE(noting.cancel(id));
  EXPECT_TRUE(eventually([&] { return threads_in_open() == on_pool; }, std::chrono::seconds(60)))
      << ::testing::PrintToString(threads_in_open());
  int fd = -1;
  ASSERT_TRUE(eventually([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                         std::chrono::seconds(60)));
  EXPECT_EQ(::write(fd, note.data(), note.size()), static_cast<ssize_t>(note.size()));
  ::close(fd);
  auto last = finished(id);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->state, TransferState::cancelled);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(fifo));
}

TEST_F(TransferQueueTest, CloseLetsTheRunningTransferRemoveItsPartialFile) {
  ASSERT_NE(queue, nullptr);
  write_file(local / "small.txt", "queued behind");
  // A source without an end: the transfer runs until it is cancelled.
  const auto endless = enqueue(Direction::upload, endless_source(), remote.string());
  const auto behind = enqueue(Direction::upload, (local / "small.txt").string(), remote.string());
  ASSERT_TRUE(eventually([&] { return updates->moving(endless); }, std::chrono::seconds(60)));

  // The product's drain time is for a machine at ease; a loaded sanitizer build
  // needs longer to wind the cancelled transfer down.
  auto drained = run(queue->close(std::chrono::seconds(60)));
  ASSERT_TRUE(drained.has_value());
  EXPECT_TRUE(*drained) << "the worker ends within the drain time";
  auto last = updates->final_of(endless);
  ASSERT_TRUE(last.has_value()) << "the running transfer told its end before the close returned";
  EXPECT_EQ(last->state, TransferState::cancelled);
  // The removal goes out with the cancel; its answer is waited for only briefly.
  EXPECT_TRUE(eventually([&] { return queue_partials(remote).empty(); }));
  EXPECT_FALSE(fs::exists(remote / "endless.img"));
  auto second = updates->of(behind);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back().state, TransferState::cancelled);
  EXPECT_TRUE(std::none_of(second.begin(), second.end(),
                           [](const TransferUpdate& u) { return u.state == TransferState::running; }));
  EXPECT_FALSE(fs::exists(remote / "small.txt"));
  EXPECT_FALSE(queue->enqueue(Direction::upload, {TransferItem{(local / "small.txt").string(), remote.string()}},
                              OverwritePolicy::overwrite));
}

// A server that stops answering (stopped where it stands) holds no
// cancelled transfer: its waits end with the cancel, and the closing
// requests are waited for only briefly.
TEST_F(TransferQueueTest, ACancelEndsATransferWhoseServerAnswersNothing) {
  ASSERT_NE(queue, nullptr);
  const auto endless = enqueue(Direction::upload, endless_source(), remote.string());
  ASSERT_TRUE(eventually([&] { return updates->moving(endless); }, std::chrono::seconds(60)));
  server.pause();
  ASSERT_TRUE(queue->cancel(endless));
  ASSERT_TRUE(eventually([&] { return updates->final_of(endless).has_value(); }, std::chrono::seconds(30)));
  EXPECT_EQ(updates->final_of(endless)->state, TransferState::cancelled);
}

TEST_F(TransferQueueTest, CloseAbortsAWorkerThatDoesNotWindDownInTime) {
  ASSERT_NE(queue, nullptr);
  const auto endless = enqueue(Direction::upload, endless_source(), remote.string());
  ASSERT_TRUE(eventually([&] { return updates->moving(endless); }, std::chrono::seconds(60)));
  // No time at all to wind down: the worker is aborted.
  auto drained = run(queue->close(std::chrono::milliseconds(0)));
  ASSERT_TRUE(drained.has_value());
  EXPECT_FALSE(*drained);
  // The transfer itself is left to end on its own.
  auto last = finished(endless);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->state, TransferState::cancelled);
}

}  // namespace
}  // namespace velmora::files

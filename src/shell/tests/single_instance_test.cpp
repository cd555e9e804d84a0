/*
 * Exercises claim_single_instance against real sockets and folders in a temporary directory. A
 * first claim on a folder yields a SingleInstance that owns the socket, and a later claim on the
 * same folder yields Forwarded while its launch reaches the first claim's handler. Inbox is that
 * handler's sink, and tests wait on it before reading because delivery may come from another
 * thread. The remaining tests cover folder and socket modes, folders that must be refused, a stale
 * socket file and a peer running as another user.
 */
#include "velmora/shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "velmora/testing/testing.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the launches a running instance receives.
class Inbox {
 public:
  SingleInstance::Handler handler() {
    // The lambda keeps a raw pointer to this Inbox, so the Inbox must outlive the instance. Tests
    // declare it before the claim result, which is therefore destroyed first.
    return [this](Launch l) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(l));
      cv_.notify_all();
    };
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so launches that arrived before the call count
    // too. The result is false if the limit passes with fewer than count launches.
    return cv_.wait_for(lock, limit, [&] { return launches_.size() >= count; });
  }
  std::vector<Launch> launches() {
    std::lock_guard lock(mutex_);
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Launch> launches_;
};

// Uses lstat so that a symlink reports its own mode, not its target's. The mask drops the file
// type but keeps setuid, setgid and sticky, so comparing with 0700 also proves those bits are
// clear.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(SingleInstance, SecondLaunchIsHandedToTheFirst) {
  velmora::testing::TempDir temp;
  const auto folder = temp.path() / "velmora";
  Inbox inbox;
  auto first = claim_single_instance(folder, {{"/usr/bin/velmora"}, "/"}, inbox.handler());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));

  // The claims run one after the other, so the bare launch is expected at index 0 and the one with
  // two links at index 1.
  for (const auto& argv : std::vector<std::vector<std::string>>{{"/usr/bin/velmora"},
                                                                {"/usr/bin/velmora", "velmora://a", "velmora://b"}}) {
    Inbox unused;
    auto second = claim_single_instance(folder, {argv, "/home/someone"}, unused.handler());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(std::holds_alternative<Forwarded>(*second));
  }
  ASSERT_TRUE(inbox.wait_for(2, 5s));
  const auto got = inbox.launches();
  EXPECT_EQ(got[0].argv, std::vector<std::string>{"/usr/bin/velmora"});
  EXPECT_EQ(got[1].argv, (std::vector<std::string>{"/usr/bin/velmora", "velmora://a", "velmora://b"}));
  EXPECT_EQ(got[1].cwd, "/home/someone");
}

TEST(SingleInstance, SocketAndFolderAreForThisUserOnly) {
  velmora::testing::TempDir temp;
  const auto folder = temp.path() / "velmora";
  Inbox inbox;
  auto first = claim_single_instance(folder, {{"velmora"}, "/"}, inbox.handler());
  ASSERT_TRUE(first) << first.error().message;
  const auto& instance = std::get<std::unique_ptr<SingleInstance>>(*first);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(instance->socket_path()), 0600u);
}

TEST(SingleInstance, RefusesFoldersOthersCanReach) {
  velmora::testing::TempDir temp;
  const auto open_folder = temp.path() / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  const auto target = temp.path() / "target";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0700);
  const auto link = temp.path() / "link";
  // The target is itself a 0700 directory, so a refusal here must come from the path being a link
  // and not from the mode behind it.
  fs::create_directory_symlink(target, link);
  const auto file = temp.path() / "file";
  std::ofstream(file) << "x";

  for (const auto& bad : {open_folder, link, file}) {
    SCOPED_TRACE(bad.string());
    Inbox inbox;
    auto claim = claim_single_instance(bad, {{"velmora"}, "/"}, inbox.handler());
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error().message, "single-instance folder " + bad.string() + " is not private to this user");
  }
}

TEST(SingleInstance, LeftoverSocketOfACrashedInstanceIsReplaced) {
  velmora::testing::TempDir temp;
  const auto folder = temp.path() / "velmora";
  ASSERT_TRUE(ensure_private_folder(folder));
  {
    // A socket file that nobody listens on any more.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = (folder / "instance.sock").string();
    // Copies the terminating NUL as well, so the path plus one byte must fit in sun_path.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind creates the socket file and closing the descriptor does not remove it, which leaves the
    // path occupied for the claim below.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  Inbox inbox;
  auto claim = claim_single_instance(folder, {{"velmora"}, "/"}, inbox.handler());
  ASSERT_TRUE(claim) << claim.error().message;
  // Holding a SingleInstance, not Forwarded, shows that the claim took over the path.
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*claim));
}

// A process of another user that reaches the socket (here the folder and the
// socket are opened up on purpose) is disconnected without handing anything.
TEST(SingleInstance, PeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  velmora::testing::TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  const auto folder = temp.path() / "velmora";
  Inbox inbox;
  auto first = claim_single_instance(folder, {{"velmora"}, "/"}, inbox.handler());
  ASSERT_TRUE(first) << first.error().message;
  const auto socket_path = std::get<std::unique_ptr<SingleInstance>>(*first)->socket_path();
  ::chmod(folder.c_str(), 0755);
  ::chmod(socket_path.c_str(), 0666);

  // Built before the fork so that the child only reads existing memory.
  const std::string socket_text = socket_path.string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the process lacks the privilege to change it. Exit
    // codes 10, 11 and 12 tell the parent which step failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_text.c_str(), socket_text.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
    // With this limit a silent instance makes recv fail after five seconds, giving exit code 12
    // instead of a hang.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // No allocation in the child of a process with threads.
    constexpr std::string_view body = R"({"argv":["velmora","velmora://evil"],"cwd":"/"})";
    // The length prefix has its lowest byte last. The body is 47 bytes, so the header is 0, 0, 0,
    // 47; a body over 255 bytes would need the other bytes filled in.
    const unsigned char header[4] = {0, 0, 0, static_cast<unsigned char>(body.size())};
    ::send(fd, header, 4, MSG_NOSIGNAL);
    ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
    char reply = 0;
    const auto n = ::recv(fd, &reply, 1, 0);
    // The instance hangs up without an answer (a reset when our words were unread).
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Passing means waiting out the full 300 ms, which gives a wrongly accepted launch time to show
  // up.
  EXPECT_FALSE(inbox.wait_for(1, 300ms));

  // The instance still serves its own user afterwards.
  Inbox unused;
  auto second = claim_single_instance(folder, {{"velmora", "velmora://ok"}, "/"}, unused.handler());
  ASSERT_FALSE(second);  // the folder was opened up, so it is no longer accepted as private
  ::chmod(folder.c_str(), 0700);
  second = claim_single_instance(folder, {{"velmora", "velmora://ok"}, "/"}, unused.handler());
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(inbox.wait_for(1, 5s));
  // Index 0 being this launch also confirms that nothing from the refused peer was queued ahead of
  // it.
  EXPECT_EQ(inbox.launches().at(0).argv.at(1), "velmora://ok");
}

}  // namespace
}  // namespace velmora::shell

// A session stays up while its server answers, ends with the reason when
// the server stops answering or its input cannot be sent, and carries large
// input whole while the device sends output.

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/session/output_forwarder.hpp"
#include "velmora/ssh/session.hpp"

namespace velmora::ssh {
namespace {

using namespace velmora::ssh::testing;

constexpr const char* k_keepalive_reason = "keepalive timeout: no answer from the server";

std::string liveness_text(const core::Scrollback& sb) {
  const auto bytes = sb.snapshot();
  return {bytes.begin(), bytes.end()};
}

// What a write answers once the session's writer has stopped: input is
// queued while it runs, and the first chunk it cannot send stops it.
std::string refused_write(runtime::Runtime& rt, SshSession& session) {
  Result<void> last;
  eventually([&] {
    last = run_op(rt, session.write("x"));
    return !last.has_value();
  });
  return last ? std::string("accepted") : last.error().message;
}

// Every process below `pid`, deepest last.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> out;
  std::vector<pid_t> todo{pid};
  for (std::size_t i = 0; i < todo.size() && i < 1000; ++i) {
    std::istringstream children(read_file("/proc/" + std::to_string(todo[i]) + "/task/" + std::to_string(todo[i]) +
                                          "/children"));
    for (pid_t child; children >> child;) {
      out.push_back(child);
      todo.push_back(child);
    }
  }
  return out;
}

// The listening sshd's pid, from the one socket it listens on.
pid_t listener_pid(std::uint16_t port) {
  const std::string target = listening_socket(port);
  if (target.empty()) return -1;
  std::error_code ec;
  for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
    const auto name = proc->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    for (fs::directory_iterator fd(proc->path() / "fd", fd_ec); !fd_ec && fd != end; fd.increment(fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd->path(), link_ec).string() == target) return std::stoi(name);
    }
  }
  return -1;
}

// Whether this process holds a TCP socket connected to 127.0.0.1:port.
bool holds_connection_to(std::uint16_t port) {
  std::istringstream table(read_file("/proc/net/tcp"));
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::vector<std::string> inodes;
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> node;
    if (remote == wanted) inodes.push_back("socket:[" + node + "]");
  }
  std::error_code ec;
  for (fs::directory_iterator fd("/proc/self/fd", ec), end; !ec && fd != end; fd.increment(ec)) {
    std::error_code link_ec;
    const auto link = fs::read_symlink(fd->path(), link_ec).string();
    for (const auto& inode : inodes) {
      if (link == inode) return true;
    }
  }
  return false;
}

// Stops the server processes serving the test's connections (not the
// listener) and lets them go on, then ends them, in tear-down.
class FrozenServer {
 public:
  explicit FrozenServer(std::uint16_t port) {
    const pid_t listener = listener_pid(port);
    EXPECT_GT(listener, 0) << "the listening sshd was not found";
    if (listener <= 0) return;
    frozen_ = descendants(listener);
    for (pid_t p : frozen_) ::kill(p, SIGSTOP);
  }
  ~FrozenServer() {
    for (pid_t p : frozen_) ::kill(p, SIGCONT);
    for (pid_t p : frozen_) ::kill(p, SIGKILL);
  }
  bool stopped_any() const { return !frozen_.empty(); }

 private:
  std::vector<pid_t> frozen_;
};

// Passes one connection between the client and sshd and, once asked, flips
// a bit in the next bytes from the server, as a faulty network would.
class CorruptingRelay {
 public:
  explicit CorruptingRelay(std::uint16_t target) : target_(target) {
    listen_ = bind_loopback(port_, 1);
    thread_ = std::thread([this] { run(); });
  }
  ~CorruptingRelay() {
    done_ = true;
    thread_.join();
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }
  void corrupt_next() { corrupt_ = true; }

 private:
  void run() {
    pollfd waiting{listen_, POLLIN, 0};
    for (int i = 0; i < 600 && !done_; ++i) {
      if (::poll(&waiting, 1, 50) == 1) break;
    }
    if (done_) return;
    const int client = ::accept(listen_, nullptr, nullptr);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(target_);
    ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (!done_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      char buf[16384];
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        const auto n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ended = true;
          break;
        }
        if (i == 1 && corrupt_.exchange(false)) buf[n - 1] ^= 0x01;
        ::send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      if (ended) break;
    }
    ::close(client);
    ::close(server);
  }

  std::uint16_t target_;
  std::uint16_t port_ = 0;
  int listen_ = -1;
  std::atomic<bool> done_{false};
  std::atomic<bool> corrupt_{false};
  std::thread thread_;
};

class SessionLivenessTest : public ::testing::Test {
 protected:
  KeyedSshd server;
  runtime::Runtime& rt = test_runtime();
};

TEST_F(SessionLivenessTest, AnIdleSessionToAnAnsweringServerStaysOpen) {
  // Thirty unanswered requests: a loaded machine that delays one answer for
  // seconds does not count as a silent server.
  const KeepaliveSettings keepalive{std::chrono::milliseconds(200), 30};
  auto connection = server.connect(false, keepalive);
  ASSERT_NE(connection, nullptr);
  auto session = start_session(rt, *connection, std::nullopt);
  ASSERT_NE(session, nullptr);
  // Past the point where unanswered requests would have ended it.
  const auto wanted = keepalive.max_unanswered + 2u;
  EXPECT_TRUE(eventually([&] { return connection->keepalives_answered() >= wanted || session->closed(); },
                         std::chrono::seconds(120)))
      << "answered " << connection->keepalives_answered();
  EXPECT_GE(connection->keepalives_answered(), wanted);
  EXPECT_TRUE(connection->alive());
  EXPECT_EQ(session->status().state, session::SessionState::open) << session->status().reason;
  ASSERT_TRUE(run_op(rt, session->write("echo still-$((20+22))\n")).has_value());
  EXPECT_TRUE(eventually([&] { return liveness_text(*session->scrollback()).find("still-42") != std::string::npos; }))
      << liveness_text(*session->scrollback());
  close_session(rt, session);
}

// Each keepalive costs the connection's thread two turns, one to send it and
// one for its answer; nothing else wakes it while the session is idle.
TEST_F(SessionLivenessTest, AnIdleSessionWakesItsConnectionOnlyForItsKeepalive) {
  const KeepaliveSettings keepalive{std::chrono::milliseconds(400), 3};
  auto connection = server.connect(false, keepalive);
  ASSERT_NE(connection, nullptr);
  auto session = start_session(rt, *connection, std::nullopt);
  ASSERT_NE(session, nullptr);
  // A keepalive goes only after a whole interval without a word from the
  // server, so the first answer says the shell has settled.
  ASSERT_TRUE(eventually([&] { return connection->keepalives_answered() >= 1 || session->closed(); }));
  const auto turns_before = connection->serve_turns();
  const auto answered_before = connection->keepalives_answered();
  ASSERT_TRUE(eventually([&] { return connection->keepalives_answered() >= answered_before + 4 || session->closed(); }));
  const auto turns = connection->serve_turns() - turns_before;
  const auto answered = connection->keepalives_answered() - answered_before;
  EXPECT_EQ(session->status().state, session::SessionState::open) << session->status().reason;
  EXPECT_LE(turns, 2 * answered + 3) << answered << " keepalives answered";
  close_session(rt, session);
}

TEST_F(SessionLivenessTest, AServerThatStopsAnsweringEndsTheSessionWithTheKeepaliveReason) {
  auto connection = server.connect(false, KeepaliveSettings{std::chrono::milliseconds(200), 3});
  ASSERT_NE(connection, nullptr);
  auto session = start_session(rt, *connection, std::nullopt);
  ASSERT_NE(session, nullptr);
  auto state = session->subscribe_state();
  ASSERT_TRUE(holds_connection_to(server.sshd().port()));
  const FrozenServer frozen(server.sshd().port());
  ASSERT_TRUE(frozen.stopped_any());

  EXPECT_TRUE(eventually([&] { return session->closed(); })) << "the silent server was not given up on";
  EXPECT_FALSE(connection->alive());
  const session::SessionStatus status = *state.borrow();
  EXPECT_EQ(status.state, session::SessionState::closed);
  EXPECT_EQ(status.reason, k_keepalive_reason);
  EXPECT_FALSE(status.by_user);
  // The connection's socket is closed though the connection object remains.
  EXPECT_TRUE(eventually([&] { return !holds_connection_to(server.sshd().port()); }))
      << "a socket to the server is left open";
  EXPECT_EQ(refused_write(rt, *session), "ssh error: session writer task has stopped");
}

// The library gives up on a connection whose data it cannot read, though the
// socket stays open: the session ends with the library's reason instead of
// staying half alive.
TEST_F(SessionLivenessTest, AConnectionTheLibraryFailedOnEndsTheSession) {
  CorruptingRelay relay(server.sshd().port());
  auto connection = SshConnection::connect(trusting_request(relay.port(), current_user(), server.key(),
                                                            server.dir() / "relay_known_hosts.toml"));
  ASSERT_TRUE(connection.has_value()) << display(connection.error());
  auto session = start_session(rt, **connection, "cat", {}, false);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(run_op(rt, session->write("one\n")).has_value());
  ASSERT_TRUE(eventually([&] { return liveness_text(*session->scrollback()) == "one\n"; }))
      << liveness_text(*session->scrollback());

  relay.corrupt_next();
  ASSERT_TRUE(run_op(rt, session->write("two\n")).has_value());
  EXPECT_TRUE(eventually([&] { return session->closed(); })) << "the session was left half alive";
  const auto status = session->status();
  EXPECT_TRUE(status.reason.starts_with("connection error: ")) << status.reason;
  EXPECT_FALSE((*connection)->alive());
  EXPECT_TRUE(eventually([&] { return !holds_connection_to(relay.port()); })) << "a socket is left open";
  EXPECT_EQ(refused_write(rt, *session), "ssh error: session writer task has stopped");
}

TEST_F(SessionLivenessTest, ALargePasteArrivesWholeWhileTheDeviceSendsOutput) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  const auto received = server.dir() / "received";
  constexpr std::size_t k_size = 8 * 1024 * 1024;
  // Raw mode passes every byte unchanged; the numbers are output the device
  // sends while the paste comes in. They start with the paste's first byte,
  // so that "paste-ready" is not pushed out of the scrollback before it is
  // seen.
  const auto file = received.string();
  auto session = start_session(rt, *connection,
                               "stty raw -echo; echo paste-ready; dd bs=1 count=1 of=" + file +
                                   " 2>/dev/null; seq 1 200000 & head -c " + std::to_string(k_size - 1) + " >> " +
                                   file + "; wait; echo paste-received; exec cat > /dev/null");
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(eventually([&] { return liveness_text(*session->scrollback()).find("paste-ready") != std::string::npos; }))
      << liveness_text(*session->scrollback());

  std::string paste;
  paste.reserve(k_size);
  for (int line = 0; paste.size() < k_size; ++line)
    paste += "interface GigabitEthernet0/" + std::to_string(line) + "\n";
  paste.resize(k_size);
  ASSERT_TRUE(run_op(rt, session->write(paste)).has_value());
  EXPECT_TRUE(eventually(
      [&] {
        return session->closed() || liveness_text(*session->scrollback()).find("paste-received") != std::string::npos;
      },
      std::chrono::seconds(120)));
  EXPECT_EQ(session->status().state, session::SessionState::open) << session->status().reason;
  EXPECT_NE(liveness_text(*session->scrollback()).find("200000"), std::string::npos) << "the device's output arrived";
  const auto got = read_file(received);
  EXPECT_EQ(got.size(), paste.size());
  EXPECT_TRUE(got == paste) << "the paste arrived changed";
  // The session still takes input after the paste.
  ASSERT_TRUE(run_op(rt, session->resize(100, 30)).has_value());
  close_session(rt, session);
}

TEST_F(SessionLivenessTest, InputThatCannotBeSentEndsAndAnnouncesTheSession) {
  auto connection = server.connect();
  ASSERT_NE(connection, nullptr);
  // End of file goes out before the session starts, so that the library
  // refuses the session's input while the command and the channel go on.
  auto work = [&]() -> boost::asio::awaitable<std::shared_ptr<SshSession>> {
    auto channel = co_await open_channel(*connection);
    EXPECT_TRUE(channel.has_value()) << (channel ? "" : channel.error());
    if (!channel) co_return nullptr;
    auto ended = co_await channel->write.eof();
    EXPECT_TRUE(ended.has_value());
    SessionSetup setup;
    setup.pty = false;
    setup.command = "echo started; sleep 60";
    auto started = co_await SshSession::start(*connection, std::move(*channel), std::move(setup), {});
    EXPECT_TRUE(started.has_value()) << (started ? "" : display(started.error()));
    co_return started ? *started : nullptr;
  };
  auto session = run_on(rt, work()).value_or(nullptr);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(eventually([&] { return liveness_text(*session->scrollback()) == "started\n"; }))
      << liveness_text(*session->scrollback());

  std::mutex mutex;
  std::vector<std::string> closed_events;
  auto forwarder = runtime::spawn(
      rt.executor(), session::run_pty_forwarder(session->subscribe_output(), session->subscribe_state(), "s1",
                                                [&](const session::PtyEvent& event) {
                                                  if (const auto* closed = std::get_if<session::SessionClosed>(&event)) {
                                                    std::lock_guard lock(mutex);
                                                    closed_events.push_back(closed->session_id + " " + closed->reason);
                                                  }
                                                  return Result<void>{};
                                                }));
  ASSERT_TRUE(run_op(rt, session->write("show version\n")).has_value()) << "queued";
  EXPECT_TRUE(eventually([&] { return session->closed(); })) << "the session was left half alive";
  const auto status = session->status();
  EXPECT_EQ(status.state, session::SessionState::closed);
  EXPECT_TRUE(status.reason.starts_with("input could not be sent: ")) << status.reason;
  EXPECT_FALSE(status.by_user);
  EXPECT_TRUE(forwarder.wait_for(std::chrono::seconds(20))) << "the forwarder did not announce the end";
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(closed_events.size(), 1u);
    EXPECT_EQ(closed_events[0], "s1 " + status.reason);
  }
  EXPECT_EQ(refused_write(rt, *session), "ssh error: session writer task has stopped");
  const auto resized = run_op(rt, session->resize(90, 20));
  ASSERT_FALSE(resized.has_value());
  EXPECT_EQ(resized.error().message, "ssh error: session writer task has stopped");
  if (!forwarder.wait_for(std::chrono::seconds(1))) forwarder.abort();
  close_session(rt, session);
}

}  // namespace
}  // namespace velmora::ssh

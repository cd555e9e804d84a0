/*
 * Tests SshConnection end to end against a real sshd on the loopback address: logins by key,
 * password and agent, host-key pins, ciphers, jump chains and keepalives. A test that needs a
 * server starts its own in a temporary directory and builds its requests with request_for(), which
 * accepts the server's key and uses a new known-hosts store unless one is passed in. Tests about
 * pins pass their own store or replace the confirmation callback. Failures are checked by error
 * type or by their displayed text.
 */
#include "velmora/ssh/connection.hpp"

#include <poll.h>

#include <atomic>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sshd_fixture.hpp"

namespace velmora::ssh {
namespace {

using namespace velmora::ssh::testing;

// Everything the far end sends until it closes, bounded in time.
std::string read_all(int fd) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls in 200 ms steps, so that a silent peer cannot hold the loop past the deadline.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const auto n = ::read(fd, buf, sizeof buf);
    // Zero is the far end closing and a negative result is an error; either one ends the output.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Asks ssh-keygen for the fingerprint, which gives the tests a value that does not come from the
// code they check. Its line starts with the key size and then the fingerprint, so the second word
// is returned.
std::string host_fingerprint(const fs::path& dir, const std::string& type) {
  const auto out = dir / "fp.txt";
  run("ssh-keygen -l -E sha256 -f " + (dir / ("host_" + type + ".pub")).string() + " > " + out.string());
  std::istringstream line(read_file(out));
  std::string bits, fingerprint;
  line >> bits >> fingerprint;
  return fingerprint;
}

// Shared by pointer between the test and the callback, because the callback moves away with the
// request.
struct Seen {
  std::optional<HostKeyPrompt> prompt;
};

// One directory for the whole run, so that stores made without a test's own directory have
// somewhere to live.
const TempDir& scratch() {
  static TempDir dir;
  return dir;
}

std::shared_ptr<KnownHostsStore> fresh_store(const fs::path& dir) {
  // Numbers the files, so the first store is known_hosts_1.toml and no pin made through one store
  // is found by the next.
  static int n = 0;
  auto store = KnownHostsStore::load(dir / ("known_hosts_" + std::to_string(++n) + ".toml"));
  EXPECT_TRUE(store.has_value());
  return *store;
}

// Trusts whatever key the server shows, recording the question.
SshConnectRequest request_for(std::uint16_t port, Credential credential, std::shared_ptr<Seen> seen = nullptr,
                              std::shared_ptr<KnownHostsStore> store = nullptr) {
  SshConnectRequest r;
  r.host = "127.0.0.1";
  r.port = port;
  r.username = current_user();
  r.credential = std::move(credential);
  // Without a store of its own a request starts with no pins, so the connection counts as a first
  // contact.
  r.known_hosts = store ? store : fresh_store(scratch().path());
  r.confirm_host_key = [seen](const HostKeyPrompt& prompt) {
    if (seen) seen->prompt = prompt;
    // The second value is the decision: true accepts the key, false declines it, and an empty one
    // counts as no answer.
    return HostKeyAnswer{true, true};
  };
  r.timeout = std::chrono::seconds(10);
  return r;
}

class SshConnectionTest : public ::testing::Test {
 protected:
  TempDir tmp;
};

TEST_F(SshConnectionTest, KeyAuthenticationPerKeyType) {
  // The server has a host key of each type while the loop varies the client's key, so the host key
  // shown must be the same ed25519 one in each round.
  Sshd sshd(tmp.path(), {}, {"ed25519", "ecdsa", "rsa"});
  for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
    SCOPED_TRACE(type);
    const auto key = make_key(tmp.path(), "id_" + type, type);
    sshd.authorize(key);
    auto seen = std::make_shared<Seen>();
    auto connection = SshConnection::connect(request_for(sshd.port(), KeyFileCredential{key.string(), {}}, seen));
    ASSERT_TRUE(connection.has_value()) << display(connection.error()) << sshd.log();
    auto stream = (*connection)->open_exec("echo hello; echo oops >&2");
    ASSERT_TRUE(stream.has_value()) << stream.error();
    // Both outputs arrive on one descriptor in no fixed order, so each text is searched for rather
    // than the whole compared.
    const auto out = read_all(stream->fd());
    EXPECT_NE(out.find("hello\n"), std::string::npos) << out;
    EXPECT_NE(out.find("oops\n"), std::string::npos) << "standard error is merged: " << out;
    ASSERT_TRUE(seen->prompt.has_value());
    EXPECT_EQ(seen->prompt->algorithm, "ssh-ed25519") << "the modern set prefers ed25519 host keys";
    EXPECT_EQ(seen->prompt->fingerprint, host_fingerprint(tmp.path(), "ed25519"));
  }
}

std::size_t open_fds() {
  std::size_t n = 0;
  // Iterating opens a descriptor of its own, which is in every count and so cancels out when two
  // counts are compared.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(SshConnectionTest, ReleasesEverySocket) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  const auto stranger = make_key(tmp.path(), "id_stranger", "ed25519");
  sshd.authorize(key);
  // Server, keys and store are made before the first count, so that only the connections can
  // change it.
  const auto store = fresh_store(tmp.path());
  const auto before = open_fds();
  {
    auto jump = SshConnection::connect(request_for(sshd.port(), KeyFileCredential{key.string(), {}}, nullptr, store));
    ASSERT_TRUE(jump.has_value());
    auto request = request_for(sshd.port(), KeyFileCredential{key.string(), {}}, nullptr, store);
    // The target is reached through the first connection, so the tunnel's descriptors are part of
    // the check too.
    request.parent = *jump;
    auto target = SshConnection::connect(std::move(request));
    ASSERT_TRUE(target.has_value());
    auto stream = (*target)->open_exec("echo x");
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(read_all(stream->fd()), "x\n");
    // A login that fails must give back its socket as well, although no connection object ever
    // reaches the caller.
    auto refused = SshConnection::connect(request_for(sshd.port(), KeyFileCredential{stranger.string(), {}}, nullptr, store));
    EXPECT_FALSE(refused.has_value());
  }
  // The stream and both connections ended with the scope above. There is no waiting, so their
  // descriptors must be closed by the time the destructors return.
  EXPECT_EQ(open_fds(), before);
}

TEST_F(SshConnectionTest, PassphraseProtectedKey) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id_locked", "ed25519", "s3cret pass");
  sshd.authorize(key);
  auto ok = SshConnection::connect(
      request_for(sshd.port(), KeyFileCredential{key.string(), core::SecretString("s3cret pass")}));
  EXPECT_TRUE(ok.has_value()) << display(ok.error());
  auto wrong = SshConnection::connect(request_for(sshd.port(), KeyFileCredential{key.string(), core::SecretString("no")}));
  ASSERT_FALSE(wrong.has_value());
  // A wrong passphrase is reported as a failed login, and the message must not contain the
  // passphrase.
  EXPECT_TRUE(std::holds_alternative<AuthFailed>(wrong.error())) << display(wrong.error());
  EXPECT_EQ(display(wrong.error()).find("s3cret"), std::string::npos);
}

TEST_F(SshConnectionTest, RefusedKeyNamesTheRemainingMethods) {
  Sshd sshd(tmp.path());
  // This key is valid but is not authorized on the server, so the refusal comes from the server
  // and lists what it would still accept.
  const auto key = make_key(tmp.path(), "id_stranger", "ed25519");
  auto result = SshConnection::connect(request_for(sshd.port(), KeyFileCredential{key.string(), {}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display(result.error()),
            "authentication failed for user '" + current_user() +
                "': server rejected the credential. Remaining methods: [publickey], partial_success=false");
}

TEST_F(SshConnectionTest, RefusedPassword) {
  Sshd sshd(tmp.path(), {"PasswordAuthentication yes"});
  auto result = SshConnection::connect(
      request_for(sshd.port(), PasswordCredential{core::SecretString("definitely-not-the-password")}));
  ASSERT_FALSE(result.has_value());
  const auto text = display(result.error());
  // The list of methods depends on how the server is set up, so only the text around it and the
  // entry for passwords are checked.
  EXPECT_TRUE(text.starts_with("authentication failed for user '" + current_user() +
                               "': server rejected the credential. Remaining methods: ["))
      << text;
  EXPECT_NE(text.find("password"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("], partial_success=false")) << text;
  // The password that was tried must not show up in the error.
  EXPECT_EQ(text.find("definitely-not"), std::string::npos);
}

TEST_F(SshConnectionTest, HostKeyRefusalStopsBeforeAuthentication) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  auto request = request_for(sshd.port(), KeyFileCredential{key.string(), {}});
  // Accepts nothing: the decision is false.
  request.confirm_host_key = [](const HostKeyPrompt&) { return HostKeyAnswer{true, false}; };
  auto result = SshConnection::connect(std::move(request));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display(result.error()), "user declined to trust the host key for 127.0.0.1:" + std::to_string(sshd.port()));
  // The key is authorized, so the log would show it as accepted if the connection had got as far
  // as the login.
  EXPECT_EQ(sshd.log().find("Accepted publickey"), std::string::npos);
}

TEST_F(SshConnectionTest, FirstContactPinsOnlyAfterLogin) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  const auto stranger = make_key(tmp.path(), "id_stranger", "ed25519");
  sshd.authorize(key);
  // Neither the file nor its directory exists yet, so loading must work without them and the first
  // pin has to create both.
  const auto path = tmp.path() / "pins" / "known_hosts.toml";
  auto store = *KnownHostsStore::load(path);

  // The host key is accepted here and the login then fails, which is the case where a pin written
  // too early would show.
  auto refused = SshConnection::connect(request_for(sshd.port(), KeyFileCredential{stranger.string(), {}}, nullptr, store));
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(fs::exists(path)) << "a failed login pins nothing";

  auto seen = std::make_shared<Seen>();
  auto first = SshConnection::connect(request_for(sshd.port(), KeyFileCredential{key.string(), {}}, seen, store));
  ASSERT_TRUE(first.has_value()) << display(first.error());
  ASSERT_TRUE(seen->prompt.has_value());
  // A first contact has no earlier fingerprint to show.
  EXPECT_FALSE(seen->prompt->previous_fingerprint.has_value());
  // Loaded again from disk, so that the checks cover the written file and not the store's memory.
  const auto reloaded = KnownHostsStore::load(path);
  ASSERT_TRUE(reloaded.has_value());
  const auto entry = (*reloaded)->lookup("127.0.0.1", sshd.port());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->fingerprint, host_fingerprint(tmp.path(), "ed25519"));
  EXPECT_EQ(entry->algorithm, "ssh-ed25519");

  // A matching pin is accepted without asking.
  auto request = request_for(sshd.port(), KeyFileCredential{key.string(), {}}, nullptr, store);
  request.confirm_host_key = [](const HostKeyPrompt&) {
    ADD_FAILURE() << "asked about a pinned key";
    // Declines as well, so an unexpected question also makes the connection fail.
    return HostKeyAnswer{true, false};
  };
  auto again = SshConnection::connect(std::move(request));
  EXPECT_TRUE(again.has_value()) << display(again.error());
}

TEST_F(SshConnectionTest, ChangedOrBrokenPins) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  const auto port = std::to_string(sshd.port());
  // One pin that must not lead to a connection: the stored fingerprint, the answer given if the
  // user is asked, and the error expected.
  struct Case {
    std::string pinned;
    std::optional<bool> answer;
    std::string text;
  };
  const std::string old_fp = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string new_fp = host_fingerprint(tmp.path(), "ed25519");
  // A declined change, a question left unanswered, and a pin that cannot be parsed. substr(7) cuts
  // off "SHA256:", so the last pin differs only in its prefix, and its answer of true shows that
  // consent does not get past a broken entry.
  const Case cases[] = {
      {old_fp, false,
       display(HostKeyChanged{"127.0.0.1", sshd.port(), old_fp, new_fp, (tmp.path() / "k.toml").string()})},
      {old_fp, std::nullopt, "ssh error: host-key responder dropped without answering"},
      {"SHA512:" + old_fp.substr(7), true,
       "known_hosts I/O at " + (tmp.path() / "k.toml").string() + ": entry for 127.0.0.1:" + port +
           " has unparseable fingerprint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pinned);
    const auto path = tmp.path() / "k.toml";
    KnownHostsFile file{1, {HostEntry{"127.0.0.1", sshd.port(), c.pinned, "ssh-ed25519", "2026-01-01T00:00:00Z"}}};
    ASSERT_TRUE(save_known_hosts(path, file).has_value());
    const auto before = read_file(path);
    auto store = *KnownHostsStore::load(path);
    auto request = request_for(sshd.port(), KeyFileCredential{key.string(), {}}, nullptr, store);
    std::optional<HostKeyPrompt> asked;
    // Capturing by reference works because a failed connect() joins the connection's thread before
    // it returns.
    request.confirm_host_key = [&](const HostKeyPrompt& p) {
      asked = p;
      return HostKeyAnswer{true, c.answer};
    };
    auto result = SshConnection::connect(std::move(request));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(display(result.error()), c.text);
    // The whole file is compared, so even a rewrite with a new time stamp would be noticed.
    EXPECT_EQ(read_file(path), before) << "nothing is rewritten";
    // An attempt can fail before the question is asked, so the prompt is checked only if there was
    // one.
    if (asked) {
      EXPECT_EQ(asked->previous_fingerprint, std::optional(c.pinned));
      EXPECT_EQ(asked->fingerprint, new_fp);
    }
  }
}

TEST_F(SshConnectionTest, AcceptedReplacementRewritesThePin) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  const auto path = tmp.path() / "k.toml";
  // The first entry belongs to another host and must come through unchanged and in its place; only
  // the second is out of date.
  KnownHostsFile file{1, {HostEntry{"other", 22, "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "ssh-rsa", "t"},
                          HostEntry{"127.0.0.1", sshd.port(), "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                                    "ssh-rsa", "2020-01-01T00:00:00Z"}}};
  ASSERT_TRUE(save_known_hosts(path, file).has_value());
  auto store = *KnownHostsStore::load(path);
  // The default callback accepts the new key, which is what allows the pin to be replaced.
  auto ok = SshConnection::connect(request_for(sshd.port(), KeyFileCredential{key.string(), {}}, nullptr, store));
  ASSERT_TRUE(ok.has_value()) << display(ok.error());
  const auto pins = (*KnownHostsStore::load(path))->snapshot();
  ASSERT_EQ(pins.host.size(), 2u);
  EXPECT_EQ(pins.host[0], file.host[0]);
  EXPECT_EQ(pins.host[1].fingerprint, host_fingerprint(tmp.path(), "ed25519"));
  EXPECT_EQ(pins.host[1].algorithm, "ssh-ed25519");
  // The replacement is a new key, so the time it was first seen starts afresh.
  EXPECT_NE(pins.host[1].first_seen, "2020-01-01T00:00:00Z");
}

// Forwards one TCP connection to the server until frozen; a frozen relay
// keeps both sockets open but moves nothing, like a peer that vanished.
class Relay {
 public:
  // The address leaves the port at zero, so the system picks a free one and getsockname() reads it
  // back. The thread starts last, when the socket is already listening.
  explicit Relay(std::uint16_t target) : target_(target) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listen_, 1);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    // The thread notices the flag after at most one 50 ms poll, and the listening socket is closed
    // after the join because the thread uses it.
    done_ = true;
    thread_.join();
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }
  void freeze() { frozen_ = true; }

 private:
  void run() {
    pollfd l{listen_, POLLIN, 0};
    // Waits in short steps, so that a relay nobody connected to can still be destroyed.
    while (!done_ && ::poll(&l, 1, 50) <= 0) {
    }
    if (done_) return;
    const int a = ::accept(listen_, nullptr, nullptr);
    const int b = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(target_);
    ::connect(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (!done_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      // While frozen nothing is read and nothing is closed, so neither side gets data or an end of
      // file.
      if (::poll(p, 2, 50) <= 0 || frozen_) continue;
      char buf[16384];
      for (int i = 0; i < 2; ++i) {
        // A hang-up is read too, so that the zero it returns ends the relay below.
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        const auto n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0) {
          // When either side ends, the relay stops and closes both sockets, which passes the end
          // on to the other one.
          done_ = true;
          break;
        }
        ::send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
    }
    ::close(a);
    ::close(b);
  }

  std::uint16_t target_;
  std::uint16_t port_ = 0;
  int listen_ = -1;
  // Both flags are set by one thread and read by another while the relay runs.
  std::atomic<bool> done_{false};
  std::atomic<bool> frozen_{false};
  std::thread thread_;
};

TEST_F(SshConnectionTest, KeepaliveKeepsAnsweringServersAndDropsSilentOnes) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  Relay relay(sshd.port());
  auto request = request_for(relay.port(), KeyFileCredential{key.string(), {}});
  request.keepalive = {std::chrono::milliseconds(100), 3};
  auto connection = SshConnection::connect(std::move(request));
  ASSERT_TRUE(connection.has_value()) << display(connection.error());

  // Idle for many keepalive intervals: the server answers each request.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // 1500 ms at an interval of 100 ms is about 15 rounds, so a server that answers must not be
  // taken for a silent one.
  EXPECT_TRUE((*connection)->alive());

  relay.freeze();
  // Waits up to 200 times 50 ms, which is 10 s, for the missing answers to be noticed.
  for (int i = 0; i < 200 && (*connection)->alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE((*connection)->alive());
  auto stream = (*connection)->open_exec("true");
  ASSERT_FALSE(stream.has_value());
  // A request on a dead connection must come back with an error instead of waiting for an actor
  // that no longer serves.
  EXPECT_EQ(stream.error(), "Channel send error");
}

// Runs a real ssh-agent on a socket in the test's directory, apart from the user's own agent, and
// ends it with the object. The agent goes to the background and prints its process id as a shell
// assignment, which the constructor parses.
class Agent {
 public:
  explicit Agent(const fs::path& dir) : socket_((dir / "agent.sock").string()) {
    const auto out = dir / "agent.out";
    EXPECT_EQ(run("ssh-agent -a " + socket_ + " > " + out.string()), 0);
    const auto text = read_file(out);
    const auto at = text.find("SSH_AGENT_PID=");
    // 14 is the length of "SSH_AGENT_PID=", and atoi stops at the character after the digits.
    if (at != std::string::npos) pid_ = std::atoi(text.c_str() + at + 14);
  }
  ~Agent() {
    // The id stays at -1 if it was not found, and kill() with -1 would signal every process it may
    // reach.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  // The socket is set for this one command only, so the environment of the test process is left
  // alone.
  void add(const fs::path& key) { EXPECT_EQ(run("SSH_AUTH_SOCK=" + socket_ + " ssh-add -q " + key.string() + " 2>/dev/null"), 0); }
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

TEST_F(SshConnectionTest, AgentOffersOnlyTheChosenIdentity) {
  Sshd sshd(tmp.path());
  Agent agent(tmp.path());
  const auto first = make_key(tmp.path(), "id_first", "ed25519");
  const auto second = make_key(tmp.path(), "id_second", "ecdsa");
  agent.add(first);
  agent.add(second);
  // The agent holds both keys, but the server accepts only the second.
  sshd.authorize(second);

  auto chosen = SshConnection::connect(request_for(sshd.port(), AgentCredential{agent.socket(), public_key(second)}));
  EXPECT_TRUE(chosen.has_value()) << display(chosen.error());

  // The real agent holds an authorised key too, but only the chosen one may be offered.
  auto other = SshConnection::connect(request_for(sshd.port(), AgentCredential{agent.socket(), public_key(first)}));
  ASSERT_FALSE(other.has_value());
  EXPECT_NE(display(other.error()).find("server rejected the credential"), std::string::npos) << display(other.error());

  const auto absent = make_key(tmp.path(), "id_absent", "ed25519");
  auto missing = SshConnection::connect(request_for(sshd.port(), AgentCredential{agent.socket(), public_key(absent)}));
  ASSERT_FALSE(missing.has_value());
  // A key the agent does not hold gives its own error, different from a refusal by the server.
  EXPECT_NE(display(missing.error()).find("no identity matching"), std::string::npos) << display(missing.error());
}

TEST_F(SshConnectionTest, NetworkFailures) {
  // Nothing listens on this port, so the system refuses the connection at once.
  const auto port = free_port();
  auto refused = SshConnection::connect(request_for(port, PasswordCredential{core::SecretString("x")}));
  ASSERT_FALSE(refused.has_value());
  // The reason is built from the error code, so the test follows the system's own wording.
  EXPECT_EQ(display(refused.error()), "network error connecting to 127.0.0.1:" + std::to_string(port) + ": " +
                                          std::make_error_code(std::errc::connection_refused).message());
}

TEST_F(SshConnectionTest, WeakCryptoOnlyServer) {
  // The server is limited to CBC ciphers, which the default client set does not include, so the
  // two have no cipher in common.
  Sshd sshd(tmp.path(), {"Ciphers aes128-cbc,aes256-cbc"});
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  auto modern = SshConnection::connect(request_for(sshd.port(), KeyFileCredential{key.string(), {}}));
  ASSERT_FALSE(modern.has_value());
  const auto* weak = std::get_if<WeakCryptoOnly>(&modern.error());
  ASSERT_NE(weak, nullptr) << display(modern.error());
  EXPECT_EQ(weak->kind, "Cipher");
  // The error lists the server's ciphers in the order the server offers them.
  EXPECT_EQ(weak->offered, (std::vector<std::string>{"aes128-cbc", "aes256-cbc"}));

  auto request = request_for(sshd.port(), KeyFileCredential{key.string(), {}});
  // The same server and key succeed with this flag, so the cipher was the only obstacle.
  request.allow_weak_crypto = true;
  auto legacy = SshConnection::connect(std::move(request));
  EXPECT_TRUE(legacy.has_value()) << display(legacy.error());
}

TEST_F(SshConnectionTest, JumpChainOfFourHops) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  std::shared_ptr<SshConnection> hop;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto request = request_for(sshd.port(), KeyFileCredential{key.string(), {}});
    // Empty in the first round, which connects directly; each later round goes through the
    // connection before it.
    request.parent = hop;
    auto next = SshConnection::connect(std::move(request));
    ASSERT_TRUE(next.has_value()) << display(next.error()) << sshd.log();
    // Drops the loop's own reference to the previous hop, so the new connection has to keep its
    // parent alive for the chain to work.
    hop = std::move(*next);
  }
  auto stream = hop->open_exec("echo through the chain");
  ASSERT_TRUE(stream.has_value()) << stream.error();
  EXPECT_EQ(read_all(stream->fd()), "through the chain\n");
}

TEST_F(SshConnectionTest, JumpFailures) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  auto jump = SshConnection::connect(request_for(sshd.port(), KeyFileCredential{key.string(), {}}));
  ASSERT_TRUE(jump.has_value()) << display(jump.error());

  // Nothing listens on the target port: the jump server refuses the tunnel.
  const auto closed_port = free_port();
  auto request = request_for(closed_port, KeyFileCredential{key.string(), {}});
  request.parent = *jump;
  auto refused = SshConnection::connect(std::move(request));
  ASSERT_FALSE(refused.has_value());
  // The type tells a tunnel refused by the jump server from a network error met by this process.
  const auto* tunnel = std::get_if<JumpTunnelRefused>(&refused.error());
  ASSERT_NE(tunnel, nullptr) << display(refused.error());
  EXPECT_EQ(tunnel->target_port, closed_port);

  // The jump server goes away: its connection is dead.
  sshd.kill_with_sessions();
  // Allows up to 100 times 50 ms, which is 5 s, for the loss to be noticed.
  for (int i = 0; i < 100 && (*jump)->alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto dead_request = request_for(sshd.port(), KeyFileCredential{key.string(), {}});
  dead_request.parent = *jump;
  auto dead = SshConnection::connect(std::move(dead_request));
  ASSERT_FALSE(dead.has_value());
  // One server plays both target and jump, so both address pairs in the expected error are the
  // same.
  EXPECT_EQ(display(dead.error()),
            display(JumpTunnelRefused{"127.0.0.1", sshd.port(), "127.0.0.1", sshd.port(),
                                      "the jump connection is no longer alive"}));
}

}  // namespace
}  // namespace velmora::ssh

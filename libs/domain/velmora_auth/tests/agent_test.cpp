/*
 * Runs the agent client and the ssh_agent backend against a real ssh-agent, with OpenSSH's own
 * tools as the reference for key lists, fingerprints and signatures. Key files are made once for
 * the suite, while each test starts an agent on a socket of its own, which the code under test
 * finds through SSH_AUTH_SOCK. Tests load keys with ssh-add, open a session through a
 * SecretRegistry built from a given availability, and run the coroutines to their end on an
 * io_context. Behaviour that a real agent does not show on demand, such as hanging up or a full
 * queue, is acted out by small listeners with a thread behind them.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "support.hpp"
#include "velmora/auth/agent/client.hpp"
#include "velmora/auth/agent/fingerprint.hpp"
#include "velmora/auth/backends/ssh_agent.hpp"
#include "velmora/auth/commands.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::auth {
namespace {

namespace fs = std::filesystem;
namespace sr = inventory::secret_ref;
using inventory::SecretRef;
using testing::run_coro;
using testing::run_program;

// Words of a line, split at spaces.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// ssh-keygen's own fingerprint of a public key file, in the given hash.
std::string keygen_fingerprint(const fs::path& public_key, std::string_view hash) {
  const auto listed = run_program({"ssh-keygen", "-l", "-E", std::string(hash), "-f", public_key.string()});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // The line reads "<bits> <fingerprint> <comment> (<type>)", so the second word is wanted. at()
  // throws on shorter output, where an index would read past the end.
  return words(listed.out).at(1);
}

// Big-endian, as both the agent protocol and the SSHSIG format want it: 5 becomes 00 00 00 05.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string ssh_string(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())) + std::string(s); }

std::string sha512(std::string_view data) {
  // The buffer already has the 64 bytes of a SHA-512 digest, so the length that EVP_Digest reports
  // is not needed. The result is raw bytes and not hex.
  std::string digest(64, '\0');
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha512(), nullptr);
  return digest;
}

// Static members last for the whole suite, the others for one test. Members are destroyed in
// reverse order, so context_, declared before the rest, goes last.
class AgentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const std::pair<const char*, std::vector<std::string>> keys[] = {
        {"id_ed25519", {"-t", "ed25519"}},
        {"id_rsa", {"-t", "rsa", "-b", "2048"}},
        {"ca", {"-t", "ed25519"}},
        {"cert_key", {"-t", "ed25519"}},
    };
    for (const auto& [name, type] : keys) {
      // The comment set with -C, such as "id_rsa@velmora-test", is what later tests use to tell
      // which key a session chose.
      std::vector<std::string> argv = {
          "ssh-keygen", "-q", "-N", "", "-C", std::string(name) + "@velmora-test", "-f", (*dir_ / name).string()};
      argv.insert(argv.end(), type.begin(), type.end());
      const auto made = run_program(argv);
      ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    // Signing cert_key.pub with the ca key writes cert_key-cert.pub beside it, where ssh-add later
    // finds it.
    const auto signed_cert = run_program({"ssh-keygen", "-q", "-s", (*dir_ / "ca").string(), "-I", "velmora", "-n",
                                          "tester", (*dir_ / "cert_key.pub").string()});
    ASSERT_EQ(signed_cert.exit_code, 0) << signed_cert.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    // The counter gives every test a new path, so an agent does not find its address taken by the
    // socket file of an earlier one.
    socket_ = *dir_ / ("agent-" + std::to_string(++agents_) + ".sock");
    // With -D ssh-agent stays in the foreground, so agent_ holds the agent itself and not a parent
    // that exits after forking.
    agent_.emplace(std::vector<std::string>{"ssh-agent", "-D", "-a", socket_.string()});
    // The process exists before its socket does. Without this wait a quick ssh-add or probe could
    // find nothing there.
    ASSERT_TRUE(testing::wait_for_socket(socket_));
    env_.set("SSH_AUTH_SOCK", socket_.string());
  }
  void TearDown() override { agent_.reset(); }

  void add(const std::string& name) {
    const auto added = run_program({"ssh-add", (*dir_ / name).string()});
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }
  static fs::path path(const std::string& name) { return *dir_ / name; }

  // Only the agent's availability varies between tests; the other probed backends are marked as
  // not installed.
  SecretRegistry make_registry(BackendAvailability agent) {
    return SecretRegistry(ProbeResults{BackendAvailability::needs_install("none"),
                                       OpProbe{std::nullopt, BackendAvailability::needs_install("none")},
                                       std::move(agent)},
                          testing::registry_options(pool_));
  }
  // Runs on context_ because the returned session holds an open client that is tied to its
  // io_context. It can therefore still be used after this call, as the signature test does.
  // Without a pin the agent's first identity is chosen.
  SecretResult<AgentSession> open(const SecretRegistry& registry, std::optional<std::string> pin) {
    return run_coro(context_, registry.ssh_agent()->open_session(SecretRef{sr::SshAgent{std::move(pin)}}));
  }

  static testing::TempDir* dir_;
  static int agents_;
  boost::asio::io_context context_;  // before every agent client of a test
  fs::path socket_;
  std::optional<testing::Process> agent_;
  testing::EnvGuard env_;
  runtime::BlockingPool pool_{1};
};
testing::TempDir* AgentTest::dir_ = nullptr;
int AgentTest::agents_ = 0;

TEST_F(AgentTest, ProbeLooksForTheSocketOnly) {
  // The agent holds no keys at this point and still counts as ready, so the probe does not ask for
  // identities.
  EXPECT_TRUE(probe_openssh_agent().is_ready());
  testing::write_file(path("plain-file"), "");
  // The variable unset, a path where nothing exists, and a path that exists but is an ordinary
  // file.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "SSH agent not running: SSH_AUTH_SOCK is not set. "},
      {path("gone.sock").string(), "SSH agent not running: no socket at " + path("gone.sock").string() +
                                       " (No such file or directory (os error 2)). "},
      {path("plain-file").string(), "SSH agent not running: " + path("plain-file").string() + " is not a socket. "},
  };
  for (const auto& [value, lead] : cases) {
    testing::EnvGuard env;
    value ? env.set("SSH_AUTH_SOCK", *value) : env.unset("SSH_AUTH_SOCK");
    const auto availability = probe_openssh_agent();
    ASSERT_FALSE(availability.is_ready());
    // Only the first part of the hint depends on the cause; the advice on starting an agent is the
    // same for all three.
    EXPECT_EQ(*availability.hint, lead + "Start it with `eval \"$(ssh-agent -s)\"` and load your key with `ssh-add`.");
  }
}

TEST_F(AgentTest, AnEmptyAgentSaysHowToLoadAKey) {
  auto registry = make_registry(probe_openssh_agent());
  // The socket exists, so the registry takes the backend as available, and the lack of keys shows
  // only when a session is opened.
  auto session = open(registry, std::nullopt);
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().message(),
            "resolve failed: ssh agent has no identities loaded. Run `ssh-add ~/.ssh/<key>` or, in "
            "1Password, enable the SSH agent and turn on the key.");
  // The secret test gives the user the same text, although its error type carries the message as a
  // plain field.
  auto tested = run_coro(test_profile_secret(registry, SecretRef{sr::SshAgent{}}));
  EXPECT_EQ(tested.error().message, session.error().message());
}

TEST_F(AgentTest, IdentitiesAreListedInTheAgentsOrder) {
  add("id_ed25519");
  add("id_rsa");
  // The client is created and dropped inside the coroutine, so this call needs no io_context that
  // outlives it.
  auto listed = run_coro([]() -> boost::asio::awaitable<SecretResult<std::vector<agent::AgentIdentity>>> {
    auto client = co_await connect_ssh_agent();
    if (!client) co_return std::unexpected(client.error());
    auto ids = co_await list_agent_identities(*client);
    co_return ids;
  }());
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  // ssh-add -L prints one line per key in the agent's order: type, base64 blob and comment, which
  // are the three fields compared below.
  const auto expected = lines(run_program({"ssh-add", "-L"}).out);
  ASSERT_EQ(listed->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto fields = words(expected[i]);
    EXPECT_EQ((*listed)[i].key_type, fields[0]);
    EXPECT_EQ(core::base64_encode((*listed)[i].key_blob), fields[1]);
    EXPECT_EQ((*listed)[i].comment, fields[2]);
  }
}

TEST_F(AgentTest, PinsInBothHashesSelectTheirKey) {
  add("id_ed25519");
  add("id_rsa");
  auto registry = make_registry(probe_openssh_agent());
  for (const auto* hash : {"sha256", "sha512"}) {
    for (const auto* key : {"id_ed25519", "id_rsa"}) {
      SCOPED_TRACE(std::string(hash) + " " + key);
      // ssh-keygen computes the pin from the public key file, so the expected value does not
      // depend on the hashing code under test.
      const auto pin = keygen_fingerprint(path(std::string(key) + ".pub"), hash);
      auto session = open(registry, pin);
      ASSERT_TRUE(session.has_value()) << session.error().message();
      EXPECT_EQ(session->identity.comment, std::string(key) + "@velmora-test");
      EXPECT_TRUE(session->client.is_open());
    }
  }
  // With no pin the identity that was added first is used.
  auto first = open(registry, std::nullopt);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->identity.comment, "id_ed25519@velmora-test");
  auto tested = run_coro(test_profile_secret(registry, SecretRef{sr::SshAgent{}}));
  ASSERT_TRUE(tested.has_value()) << tested.error().message;
  // An agent signs but hands out no secret value, so success is reported with length 0 and there
  // is nothing to put in the cache.
  EXPECT_EQ(tested->length, 0u);
  EXPECT_EQ(registry.cache().size(), 0u);
}

TEST_F(AgentTest, AnUnmatchedPinListsTheLoadedKeysInThePinsHash) {
  add("id_ed25519");
  add("id_rsa");
  auto registry = make_registry(probe_openssh_agent());
  // The ca key is never added to the agent, so its pin cannot match.
  const auto pin = keygen_fingerprint(path("ca.pub"), "sha512");
  auto session = open(registry, pin);
  ASSERT_FALSE(session.has_value());
  // The error must list the keys as ssh-add does in the same hash. The fingerprint is again the
  // second word of each line.
  const auto loaded = lines(run_program({"ssh-add", "-l", "-E", "sha512"}).out);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(session.error().message(),
            "resolve failed: no agent identity matches pin " + pin + ". Loaded identities: [" + words(loaded[0]).at(1) +
                ", " + words(loaded[1]).at(1) +
                "]. Either fix the auth profile's fingerprint or `ssh-add` the missing key.");
}

TEST_F(AgentTest, ACertificateMatchesThePinOfItsKey) {
  add("cert_key");  // ssh-add loads cert_key-cert.pub beside it too
  // Given a public key file, ssh-add -d also removes the certificate that lies beside it. A copy
  // in a directory without the certificate makes it remove the plain key alone, so the agent is
  // left with just the certificate.
  fs::create_directories(path("only-key"));
  fs::copy_file(path("cert_key.pub"), path("only-key/cert_key.pub"), fs::copy_options::overwrite_existing);
  const auto removed = run_program({"ssh-add", "-d", path("only-key/cert_key.pub").string()});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;

  auto registry = make_registry(probe_openssh_agent());
  // The pin is that of the plain key and not of the certificate blob. It matches because a
  // certificate is compared by the key it certifies.
  auto session = open(registry, keygen_fingerprint(path("cert_key.pub"), "sha256"));
  ASSERT_TRUE(session.has_value()) << session.error().message();
  EXPECT_TRUE(session->identity.certificate);
  EXPECT_EQ(session->identity.key_type, "ssh-ed25519-cert-v01@openssh.com");
  EXPECT_EQ(session->identity.comment, "");
}

// The agent's signature, wrapped as an SSHSIG file, is checked by ssh-keygen.
TEST_F(AgentTest, SignaturesVerifyWithOpenSsh) {
  add("id_ed25519");
  add("id_rsa");
  auto registry = make_registry(probe_openssh_agent());
  const std::string message = "show running-config\n";
  // The namespace is part of the signed bytes, so the check further down must be given the same
  // one.
  const std::string name_space = "velmora-test";
  testing::write_file(path("message"), message);
  for (const auto* key : {"id_ed25519", "id_rsa"}) {
    SCOPED_TRACE(key);
    auto session = open(registry, keygen_fingerprint(path(std::string(key) + ".pub"), "sha256"));
    ASSERT_TRUE(session.has_value()) << session.error().message();
    // What the agent signs is not the message but this structure: the bare marker without a length
    // prefix, the namespace, an empty reserved field, the hash name and the message's digest.
    const std::string to_sign = "SSHSIG" + ssh_string(name_space) + ssh_string("") + ssh_string("sha512") +
                                ssh_string(sha512(message));
    // The flag asks an RSA key for a SHA-512 signature, since SSHSIG does not accept the older
    // SHA-1 kind. It makes no difference to the ed25519 key.
    auto signature = run_coro(context_,
                              session->client.sign(session->identity.key_blob, to_sign, agent::k_sign_rsa_sha2_512));
    ASSERT_TRUE(signature.has_value()) << signature.error().message;

    // The file form adds what the signed bytes lack, a version and the public key, and repeats the
    // namespace and hash name so that the checker can rebuild what was signed.
    const std::string blob = "SSHSIG" + u32(1) + ssh_string(session->identity.key_blob) + ssh_string(name_space) +
                             ssh_string("") + ssh_string("sha512") + ssh_string(*signature);
    std::string armored = "-----BEGIN SSH SIGNATURE-----\n";
    const auto encoded = core::base64_encode(blob);
    // Wraps the base64 text at 70 characters. substr stops at the end by itself, so 150 characters
    // give lines of 70, 70 and 10.
    for (std::size_t i = 0; i < encoded.size(); i += 70) armored += encoded.substr(i, 70) + "\n";
    armored += "-----END SSH SIGNATURE-----\n";
    testing::write_file(path("message.sig"), armored);
    // ssh-keygen reads the message from standard input here, and the shell is there for that
    // redirection. check-novalidate checks the signature without needing a list of allowed
    // signers.
    const auto checked = run_program({"sh", "-c",
                                      "ssh-keygen -Y check-novalidate -n " + name_space + " -s '" +
                                          path("message.sig").string() + "' < '" + path("message").string() + "'"});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("Good \"velmora-test\" signature"), std::string::npos) << checked.out;
  }
}

TEST_F(AgentTest, AgentFailuresAreReportedWithRemedies) {
  // Availability recorded at start-up wins over an agent that runs now.
  auto refused = make_registry(BackendAvailability::needs_install("SSH agent not running: test"));
  EXPECT_EQ(open(refused, std::nullopt).error().message(),
            "backend 'ssh_agent' unavailable: SSH agent not running: test");

  auto registry = make_registry(BackendAvailability::ready());
  const auto gone = path("no-agent.sock").string();
  // The registry was built before this change and still tries the new path, so the variable is
  // read when a session is opened.
  env_.set("SSH_AUTH_SOCK", gone);
  EXPECT_EQ(open(registry, std::nullopt).error().message(),
            "backend 'ssh_agent' unavailable: could not connect to the SSH agent at " + gone +
                ": No such file or directory (os error 2). Start the agent (`eval \"$(ssh-agent -s)\"`) and load "
                "your key with `ssh-add`.");

  // A peer that hangs up instead of answering.
  const auto rude = path("rude.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and the last byte is left out of the copy, so the path stays
  // terminated.
  std::strncpy(address.sun_path, rude.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The socket already listens before this thread starts, so the client's connection waits in the
  // queue even if accept is called later.
  std::thread peer([listener] {
    const int connection = ::accept(listener, nullptr, nullptr);
    // A key list request is exactly five bytes, a four-byte length and the type. It is read before
    // closing because on Linux a Unix socket closed with unread data gives the peer a connection
    // reset instead of a plain end of stream.
    char request[5];
    (void)::read(connection, request, sizeof(request));
    ::close(connection);
  });
  env_.set("SSH_AUTH_SOCK", rude.string());
  auto hung_up = open(registry, std::nullopt);
  // The thread uses the listener's descriptor, so it has to finish before that is closed.
  peer.join();
  ::close(listener);
  EXPECT_EQ(hung_up.error().message(), "resolve failed: agent identity list failed: the agent closed the connection");
}

// A listener whose queue is full refuses new connections for a while; the
// client waits and tries again until it gets through.
TEST_F(AgentTest, AFullListenerIsTriedAgainUntilItAccepts) {
  const auto busy = path("busy.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, busy.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // With a backlog of 0 Linux still queues one connection, so a single waiting client is enough to
  // fill it.
  ASSERT_EQ(::listen(listener, 0), 0);
  // This one fills the queue.
  const int first = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Succeeds without any accept, because a connection counts as made once it is in the queue.
  ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  using Listed = Result<std::vector<agent::AgentIdentity>>;
  // Empty until the coroutine ends, which keeps "not finished yet" apart from "finished with an
  // error".
  std::optional<Listed> identities;
  // The lambda object is gone at the end of this statement while its coroutine goes on, so it must
  // capture nothing. It can still call path(), which is static.
  boost::asio::co_spawn(
      context_,
      []() -> boost::asio::awaitable<Listed> {
        auto client = co_await agent::AgentClient::connect(path("busy.sock").string());
        if (!client) co_return std::unexpected(client.error());
        auto listed = co_await client->request_identities();
        co_return listed;
      }(),
      [&identities](std::exception_ptr, Listed listed) { identities.emplace(std::move(listed)); });
  // The client's first attempt, which the full queue refuses, and its wait.
  context_.poll();
  // poll() runs only what is ready and does not block, so control is back here while the client
  // waits for its next attempt.
  ASSERT_FALSE(identities.has_value()) << "the first attempt was not refused";
  // Room in the queue only now; the client's next attempt gets in.
  const int queued = ::accept(listener, nullptr, nullptr);
  // The answering side needs its own thread, as this one is busy running the client's io_context
  // below.
  std::thread peer([listener] {
    pollfd waiting{listener, POLLIN, 0};
    // Gives up after 20 seconds. Without a limit, a client that never came back would leave accept
    // blocked and the join below hanging.
    if (::poll(&waiting, 1, 20000) != 1) return;
    const int ours = ::accept(listener, nullptr, nullptr);
    char request[5];
    (void)::read(ours, request, sizeof(request));
    // A complete reply with no keys: the length 5 covers one type byte and a four-byte count of
    // zero.
    const std::string empty_list = u32(5) + std::string(1, '\x0c') + u32(0);
    (void)::write(ours, empty_list.data(), empty_list.size());
    ::close(ours);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!identities && std::chrono::steady_clock::now() < deadline) {
    // An io_context that has run out of work stays stopped and would return at once from every
    // later run until it is restarted.
    context_.restart();
    // Short slices let the loop look at the result and the deadline in between.
    context_.run_for(std::chrono::milliseconds(100));
  }
  peer.join();
  ::close(queued);
  ::close(first);
  ::close(listener);
  // Three levels are checked in order: the coroutine finished, it finished without an error, and
  // the list it got is empty.
  ASSERT_TRUE(identities.has_value()) << "no answer in time";
  ASSERT_TRUE(identities->has_value()) << identities->error().message;
  EXPECT_TRUE((*identities)->empty());
}

}  // namespace
}  // namespace velmora::auth

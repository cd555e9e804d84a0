/*
 * Drives SshConnection against sshd servers on the loopback address, each started by the test that
 * uses it. The usual path is to make a key, authorise it, build a request with request_for,
 * connect, and then judge either the open connection or the displayed text of the error. Host-key
 * questions, keyboard prompts and wait notices reach the tests through callbacks in the request,
 * which record what was asked and give the chosen answer. Pins are often read back from the file
 * as well, since memory and disk must agree. Small local peers stand in for servers that fall
 * silent.
 */
#include "velmora/ssh/connection.hpp"

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <signal.h>
#include <stop_token>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sshd_fixture.hpp"
#include "velmora/auth/secret_error.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::ssh {
namespace {

using namespace velmora::ssh::testing;

// Everything the far end sends until it closes, bounded in time.
std::string read_all(int fd) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The deadline is looked at between polls, so a far end that stays open without closing yields
  // what came within about 15 seconds instead of hanging the test.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Nothing within 200 ms, or an interrupted poll, leads back to the deadline check.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const auto n = ::read(fd, buf, sizeof buf);
    // Zero is the far end's close and a negative value an error; both end the reading with what
    // has been collected so far.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Expects the public half of the server's host key in that directory as host_<type>.pub, for
// example host_ed25519.pub, so the directory must be the one given to Sshd.
std::string host_fingerprint(const fs::path& dir, const std::string& type) {
  return key_fingerprint(dir / ("host_" + type + ".pub"));
}

// Shared between a test and the callback made by request_for; prompt stays empty if no host-key
// question was put.
struct Seen {
  std::optional<HostKeyPrompt> prompt;
};

// One directory for the whole program, made on first use, for stores whose file no test looks at.
const TempDir& scratch() {
  static TempDir dir;
  return dir;
}

// The counter runs over the whole program, so each call names a file of its own,
// known_hosts_1.toml, then known_hosts_2.toml, and no pins carry over from an earlier store.
std::shared_ptr<KnownHostsStore> fresh_store(const fs::path& dir) {
  static int n = 0;
  auto store = KnownHostsStore::load(dir / ("known_hosts_" + std::to_string(++n) + ".toml"));
  EXPECT_TRUE(store.has_value());
  return *store;
}

// Trusts whatever key the server shows, recording the question.
SshConnectRequest request_for(std::uint16_t port, inventory::SecretRef secret, std::shared_ptr<Seen> seen = nullptr,
                              std::shared_ptr<KnownHostsStore> store = nullptr) {
  SshConnectRequest r;
  r.host = "127.0.0.1";
  r.port = port;
  r.username = current_user();
  r.secret = std::move(secret);
  r.registry = test_registry();
  // Without a store of the test's own the attempt starts with no pins, so it is a first contact
  // and the question is asked. Tests that need a pin to last over several attempts pass one store
  // to all of them.
  r.known_hosts = store ? store : fresh_store(scratch().path());
  r.confirm_host_key = [seen](const HostKeyPrompt& prompt) {
    if (seen) seen->prompt = prompt;
    // The second value is the user's decision: true trusts the key, false declines it, and an
    // empty one means that no answer came.
    return HostKeyAnswer{true, true};
  };
  r.timeout = std::chrono::seconds(10);
  return r;
}

class SshConnectionTest : public ::testing::Test {
 protected:
  TempDir tmp;
};

// The type of the user's key varies while the server holds host keys of all three types. The
// question must name the ed25519 host key each time, so the two choices are shown to be
// independent.
TEST_F(SshConnectionTest, KeyAuthenticationPerKeyType) {
  Sshd sshd(tmp.path(), {}, {"ed25519", "ecdsa", "rsa"});
  for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
    SCOPED_TRACE(type);
    const auto key = make_key(tmp.path(), "id_" + type, type);
    sshd.authorize(key);
    auto seen = std::make_shared<Seen>();
    auto connection = SshConnection::connect(request_for(sshd.port(), key_ref(key.string()), seen));
    ASSERT_TRUE(connection.has_value()) << display(connection.error()) << sshd.log();
    auto stream = (*connection)->open_exec("echo hello; echo oops >&2");
    ASSERT_TRUE(stream.has_value()) << stream.error();
    const auto out = read_all(stream->fd());
    // Searched for rather than compared whole, as the two streams are merged and their order is
    // not fixed.
    EXPECT_NE(out.find("hello\n"), std::string::npos) << out;
    EXPECT_NE(out.find("oops\n"), std::string::npos) << "standard error is merged: " << out;
    ASSERT_TRUE(seen->prompt.has_value());
    EXPECT_EQ(seen->prompt->algorithm, "ssh-ed25519") << "the modern set prefers ed25519 host keys";
    EXPECT_EQ(seen->prompt->fingerprint, host_fingerprint(tmp.path(), "ed25519"));
  }
}

// Counts the entries of /proc/self/fd, so it works on Linux. The descriptor that the iteration
// itself opens is in each count and cancels out when two counts are compared.
std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Covers a direct connection, one tunnelled through it, a command stream and a refused login, then
// expects as many descriptors as before.
TEST_F(SshConnectionTest, ReleasesEverySocket) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  const auto stranger = make_key(tmp.path(), "id_stranger", "ed25519");
  sshd.authorize(key);
  const auto store = fresh_store(tmp.path());
  // Taken after the server has started and the keys and store exist, so that whatever those keep
  // open is part of the baseline.
  const auto before = open_fds();
  {
    auto jump = SshConnection::connect(request_for(sshd.port(), key_ref(key.string()), nullptr, store));
    ASSERT_TRUE(jump.has_value());
    auto request = request_for(sshd.port(), key_ref(key.string()), nullptr, store);
    // The target is reached through the jump connection, which lets the count include whatever the
    // tunnel needs.
    request.parent = *jump;
    auto target = SshConnection::connect(std::move(request));
    ASSERT_TRUE(target.has_value());
    auto stream = (*target)->open_exec("echo x");
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(read_all(stream->fd()), "x\n");
    auto refused = SshConnection::connect(request_for(sshd.port(), key_ref(stranger.string()), nullptr, store));
    EXPECT_FALSE(refused.has_value());
  }
  // Counted after the block, when the streams and connections declared in it have been destroyed.
  EXPECT_EQ(open_fds(), before);
}

TEST_F(SshConnectionTest, PassphraseProtectedKey) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id_locked", "ed25519", "s3cret pass");
  sshd.authorize(key);
  velmora::testing::EnvGuard env{{"VELMORA_TEST_PASSPHRASE", "s3cret pass"}, {"VELMORA_TEST_WRONG_PASSPHRASE", "no"}};
  // The passphrase is a secret reference too, nested in the key's reference and resolved from the
  // named environment variable.
  const auto with = [&](const std::string& var) {
    return key_ref(key.string(), std::make_shared<inventory::SecretRef>(env_ref(var)));
  };
  auto ok = SshConnection::connect(request_for(sshd.port(), with("VELMORA_TEST_PASSPHRASE")));
  EXPECT_TRUE(ok.has_value()) << display(ok.error());
  auto wrong = SshConnection::connect(request_for(sshd.port(), with("VELMORA_TEST_WRONG_PASSPHRASE")));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(display(wrong.error()), "authentication failed for user '" + current_user() +
                                        "': " + auth::format_secret_error(auth::SecretError::wrong_passphrase()));
  // The same key without any passphrase reference must give its own error, distinct from that of a
  // wrong passphrase.
  auto locked = SshConnection::connect(request_for(sshd.port(), key_ref(key.string())));
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(display(locked.error()), "authentication failed for user '" + current_user() +
                                         "': " + auth::format_secret_error(auth::SecretError::passphrase_required()));
}

// Each credential fails before the server can judge it. The cases also fix whether the search for
// a secret is announced as a wait: a backend that is not supported fails at once with no notice,
// while the others report a start and an end.
TEST_F(SshConnectionTest, CredentialsThatLeadNowhere) {
  Sshd sshd(tmp.path());
  const auto user = "authentication failed for user '" + current_user() + "': ";
  // True when the wait begins and false when it ends; a missing false would leave a watcher
  // believing that the user is still being asked.
  const std::vector<bool> waited = {true, false};
  const struct {
    inventory::SecretRef ref;
    std::string text;
    std::vector<bool> waits;  // what a watcher of the prompt-wait flag sees
  } cases[] = {
      {{inventory::secret_ref::EncryptedFile{"/keys/a"}},
       user + "the EncryptedFile backend lands in a later phase; use an ssh_key file, the SSH agent (1Password works), "
              "or a password backend (keyring, op, env) for now.",
       {}},
      {{inventory::secret_ref::Keyring{"router"}},
       user + auth::format_secret_error(auth::SecretError::unavailable("keyring", "no Secret Service in this test")),
       waited},
      {env_ref("VELMORA_TEST_UNSET_VARIABLE"), user + auth::format_secret_error(auth::SecretError::not_found("env")),
       waited},
      {key_ref((tmp.path() / "no-such-key").string()), "", waited},
  };
  // Pinned already, so that only the credential's wait is seen.
  const auto store = fresh_store(tmp.path());
  ASSERT_TRUE(store
                  ->pin_new_host_key("127.0.0.1", sshd.port(),
                                     *parse_pinned_fingerprint(host_fingerprint(tmp.path(), "ed25519")), "ssh-ed25519")
                  .has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto request = request_for(sshd.port(), c.ref, nullptr, store);
    std::vector<bool> waits;
    request.prompt_wait = [&](bool waiting) { waits.push_back(waiting); };
    auto result = SshConnection::connect(std::move(request));
    ASSERT_FALSE(result.has_value());
    // An empty text means that the wording is not compared, as for the missing key file; the
    // attempt must still fail.
    if (!c.text.empty()) {
      EXPECT_EQ(display(result.error()), c.text);
    }
    EXPECT_EQ(waits, c.waits);
  }
}

// The key is sound but not in the server's authorised list, so the refusal comes from the server
// and the message passes on the methods it still offers.
TEST_F(SshConnectionTest, RefusedKeyNamesTheRemainingMethods) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id_stranger", "ed25519");
  auto result = SshConnection::connect(request_for(sshd.port(), key_ref(key.string())));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display(result.error()),
            "authentication failed for user '" + current_user() +
                "': server rejected the credential. Remaining methods: [publickey], partial_success=false");
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Test programs started together each set up the password account; every
// one of them must find it ready. An account of its own, so that tests
// logging in as the shared one meanwhile are not disturbed.
TEST(PasswordAccount, SetUpByManyAtOnceSucceedsForEach) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can create accounts";
  const std::string name = "velmorasetup";
  run("userdel " + name + " >/dev/null 2>&1");
  // The test proves nothing if the account is already there, so its absence is confirmed. The
  // result of userdel itself is ignored, because it fails when there was no account to remove.
  ASSERT_NE(run("id -u " + name + " >/dev/null 2>&1"), 0);
  constexpr int k_setups = 6;
  std::vector<std::string> problems(k_setups);
  {
    std::vector<std::jthread> setups;
    for (int i = 0; i < k_setups; ++i) {
      // Each thread writes to its own element of a vector sized beforehand, so no lock is needed
      // and nothing is moved while they run.
      setups.emplace_back([&problems, &name, i] { problems[i] = make_account(name, "Setup-pw-1"); });
    }
  }
  // The jthreads were joined when the block above ended, so the results are complete here.
  for (int i = 0; i < k_setups; ++i) EXPECT_EQ(problems[i], "") << "set-up " << i;
  EXPECT_EQ(run("id -u " + name + " >/dev/null 2>&1"), 0);
  EXPECT_EQ(run("userdel " + name + " >/dev/null 2>&1"), 0);
}

// Two attempts with one registry show what the cache may keep: a refused password is dropped, an
// accepted one stays.
TEST_F(SshConnectionTest, PasswordFromTheRegistry) {
  VELMORA_NEED_PASSWORD_USER();
  Sshd sshd(tmp.path(), {"PasswordAuthentication yes", "LogLevel VERBOSE"});
  velmora::testing::EnvGuard env{{"VELMORA_TEST_PW", "definitely-not-the-password"}};
  // Shared by both attempts. A registry for each would begin with an empty cache and hide a stale
  // password being sent again.
  const auto registry = test_registry();
  const auto attempt = [&] {
    auto r = request_for(sshd.port(), env_ref("VELMORA_TEST_PW"));
    r.username = k_password_user;
    r.registry = registry;
    return SshConnection::connect(std::move(r));
  };
  auto refused = attempt();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()),
            std::string("authentication failed for user '") + k_password_user +
                "': server rejected the credential. Remaining methods: [password, publickey], partial_success=false");
  EXPECT_FALSE(registry->cache().get(env_ref("VELMORA_TEST_PW")).has_value())
      << "a refused password must not be sent again from the cache";

  // The corrected value is read afresh, and a working one stays cached.
  velmora::testing::EnvGuard fixed{{"VELMORA_TEST_PW", k_password}};
  auto accepted = attempt();
  ASSERT_TRUE(accepted.has_value()) << display(accepted.error()) << sshd.log();
  EXPECT_TRUE(registry->cache().get(env_ref("VELMORA_TEST_PW")).has_value());
  // Exactly one failure and one success: the second attempt did not try the old password before
  // the new one.
  EXPECT_EQ(count_of(sshd.log(), "Failed password"), 1u) << sshd.log();
  EXPECT_EQ(count_of(sshd.log(), "Accepted password"), 1u) << sshd.log();
}

// Keyboard-interactive as sshd does it through PAM: once as the fallback
// after the password method is refused, once with the user's own answers.
TEST_F(SshConnectionTest, KeyboardInteractiveThroughPam) {
  VELMORA_NEED_PASSWORD_USER();
  Sshd sshd(tmp.path(), {"UsePAM yes", "KbdInteractiveAuthentication yes", "PasswordAuthentication no"});
  velmora::testing::EnvGuard env{{"VELMORA_TEST_PW", k_password}};
  const std::string user = std::string("authentication failed for user '") + k_password_user + "': ";
  // The server has password logins switched off and asks through PAM instead, so the password from
  // the environment has to be given as the answer to that question.
  auto fallback = request_for(sshd.port(), env_ref("VELMORA_TEST_PW"));
  fallback.username = k_password_user;
  fallback.kbi_prompt = [](const KbiPromptRequest&) {
    ADD_FAILURE() << "the password fallback asks nobody";
    return KbiAnswer{};
  };
  auto connected = SshConnection::connect(std::move(fallback));
  EXPECT_TRUE(connected.has_value()) << display(connected.error()) << sshd.log();

  using Answer = std::function<KbiAnswer()>;
  // Wraps the texts as secrets, the form in which a KbiAnswer carries them.
  const auto answers = [](std::vector<std::string> texts) {
    std::vector<core::SecretString> out;
    for (const auto& t : texts) out.emplace_back(t);
    return out;
  };
  // The rows cover each way a round can end: the right answer, a wrong one, a cancel, a wrong
  // number of answers, and nobody to ask. PAM asks one question here, so the two answers "a" and
  // "b" must be refused by count.
  const struct {
    const char* name;
    Answer answer;  // empty: no one to ask
    std::string text;  // empty: logged in
  } cases[] = {
      {"answered", [&] { return KbiAnswer{true, answers({k_password})}; }, ""},
      {"wrong answer", [&] { return KbiAnswer{true, answers({"nope"})}; },
       user + "server rejected the credential. Remaining methods: [publickey, keyboard-interactive], "
              "partial_success=false"},
      {"cancelled", [] { return KbiAnswer{true, std::nullopt}; }, user + "interactive authentication was cancelled"},
      {"too many answers", [&] { return KbiAnswer{true, answers({"a", "b"})}; },
       user + "interactive auth expected 1 answer(s) but got 2"},
      {"bridge gone", [] { return KbiAnswer{false, std::nullopt}; },
       user + "interactive authentication is unavailable in this context"},
      {"no bridge", nullptr, user + "interactive authentication is unavailable in this context"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A Prompt reference holds no stored secret, so the login depends wholly on the user's
    // answers.
    auto r = request_for(sshd.port(), inventory::SecretRef{inventory::secret_ref::Prompt{}});
    r.username = k_password_user;
    std::vector<KbiPromptRequest> asked;
    std::vector<bool> waits;
    // For "no bridge" the callback stays unset, which must give the same error as a bridge that is
    // there but reports itself gone.
    if (c.answer) {
      r.kbi_prompt = [&](const KbiPromptRequest& request) {
        asked.push_back(request);
        return c.answer();
      };
    }
    r.prompt_wait = [&](bool waiting) { waits.push_back(waiting); };
    auto result = SshConnection::connect(std::move(r));
    if (c.text.empty()) {
      EXPECT_TRUE(result.has_value()) << display(result.error());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(display(result.error()), c.text);
    }
    // Without a callback there is no recorded question to examine.
    if (!c.answer) continue;
    // One question even after a wrong answer: the round is not repeated within the attempt.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].host, "127.0.0.1");
    EXPECT_EQ(asked[0].port, sshd.port());
    EXPECT_EQ(asked[0].username, k_password_user);
    ASSERT_EQ(asked[0].prompts.size(), 1u);
    // The false goes with the prompt's echo setting in the SSH protocol: what is typed for a
    // password is not to be shown.
    EXPECT_EQ(asked[0].prompts[0], (KbiPrompt{"Password: ", false}));
    EXPECT_EQ(waits, (std::vector<bool>{true, false, true, false}))
        << "the host-key question, then the round: each wait is announced and ended";
  }
}

// The user's key is authorised, so the login would succeed if it were tried. The declined host key
// must be the sole reason for the failure, and the server's log must show no accepted key.
TEST_F(SshConnectionTest, HostKeyRefusalStopsBeforeAuthentication) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  auto request = request_for(sshd.port(), key_ref(key.string()));
  request.confirm_host_key = [](const HostKeyPrompt&) { return HostKeyAnswer{true, false}; };
  std::vector<bool> waits;
  request.prompt_wait = [&](bool waiting) { waits.push_back(waiting); };
  auto result = SshConnection::connect(std::move(request));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display(result.error()), "user declined to trust the host key for 127.0.0.1:" + std::to_string(sshd.port()));
  EXPECT_EQ(waits, (std::vector<bool>{true, false})) << "the question is announced as a wait, and its end";
  EXPECT_EQ(sshd.log().find("Accepted publickey"), std::string::npos);
}

// Follows one store through a failed login, a first success and a second connection. The host key
// is trusted in the first attempt too, yet it may be pinned only once the login has worked.
TEST_F(SshConnectionTest, FirstContactPinsOnlyAfterLogin) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  const auto stranger = make_key(tmp.path(), "id_stranger", "ed25519");
  sshd.authorize(key);
  const auto path = tmp.path() / "pins" / "known_hosts.toml";
  auto store = *KnownHostsStore::load(path);

  auto refused = SshConnection::connect(request_for(sshd.port(), key_ref(stranger.string()), nullptr, store));
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(fs::exists(path)) << "a failed login pins nothing";

  auto seen = std::make_shared<Seen>();
  auto first = SshConnection::connect(request_for(sshd.port(), key_ref(key.string()), seen, store));
  ASSERT_TRUE(first.has_value()) << display(first.error());
  ASSERT_TRUE(seen->prompt.has_value());
  // Still a first contact: the failed attempt left no pin in the shared store's memory either.
  EXPECT_FALSE(seen->prompt->previous_fingerprint.has_value());
  // Loaded anew from the file, which shows that the pin was written and not just remembered.
  const auto reloaded = KnownHostsStore::load(path);
  ASSERT_TRUE(reloaded.has_value());
  const auto entry = (*reloaded)->lookup("127.0.0.1", sshd.port());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->fingerprint, host_fingerprint(tmp.path(), "ed25519"));
  EXPECT_EQ(entry->algorithm, "ssh-ed25519");

  // A matching pin is accepted without asking.
  auto request = request_for(sshd.port(), key_ref(key.string()), nullptr, store);
  request.confirm_host_key = [](const HostKeyPrompt&) {
    ADD_FAILURE() << "asked about a pinned key";
    return HostKeyAnswer{true, false};
  };
  auto again = SshConnection::connect(std::move(request));
  EXPECT_TRUE(again.has_value()) << display(again.error());
}

// An RSA host key is named by its key type, as OpenSSH's known-hosts files
// name it, whichever RSA signature the server was made to use (it offers no
// other, so a connection proves that one was used).
TEST_F(SshConnectionTest, AnRsaHostKeyIsNamedByItsKeyTypeWhateverItsSignature) {
  for (const std::string signature : {"rsa-sha2-512", "rsa-sha2-256"}) {
    SCOPED_TRACE(signature);
    // A directory for each round, so that the server's RSA host key and the pins file start afresh
    // and the second round asks again.
    TempDir dir;
    Sshd sshd(dir.path(), {"HostKeyAlgorithms " + signature}, {"rsa"});
    const auto key = make_key(dir.path(), "id", "ed25519");
    sshd.authorize(key);
    const auto path = dir.path() / "known_hosts.toml";
    auto seen = std::make_shared<Seen>();
    auto connection = SshConnection::connect(request_for(sshd.port(), key_ref(key.string()), seen,
                                                         *KnownHostsStore::load(path)));
    ASSERT_TRUE(connection.has_value()) << display(connection.error()) << sshd.log();
    ASSERT_TRUE(seen->prompt.has_value());
    EXPECT_EQ(seen->prompt->algorithm, "ssh-rsa");
    EXPECT_EQ(seen->prompt->fingerprint, host_fingerprint(dir.path(), "rsa"));
    const auto entry = (*KnownHostsStore::load(path))->lookup("127.0.0.1", sshd.port());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->algorithm, "ssh-rsa");
  }
}

// Starts each case from a file that already holds a pin for the server, one that differs from its
// real key or one that cannot be parsed. Every case must fail and leave the file byte for byte as
// it was.
TEST_F(SshConnectionTest, ChangedOrBrokenPins) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  const auto port = std::to_string(sshd.port());
  struct Case {
    std::string pinned;
    // The reply to the question about the changed key; empty means that the responder went away
    // without deciding.
    std::optional<bool> answer;
    std::string text;
  };
  const std::string old_fp = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string new_fp = host_fingerprint(tmp.path(), "ed25519");
  // For the broken pin, substr(7) cuts off "SHA256:" and the rest is put behind another prefix, so
  // the entry is readable TOML with a fingerprint that does not parse. Its answer is true, to show
  // that consent cannot get past such an entry.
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
    // Read after saving, so the comparison at the end detects any rewrite, even one with the same
    // entries in another form.
    const auto before = read_file(path);
    auto store = *KnownHostsStore::load(path);
    auto request = request_for(sshd.port(), key_ref(key.string()), nullptr, store);
    std::optional<HostKeyPrompt> asked;
    request.confirm_host_key = [&](const HostKeyPrompt& p) {
      asked = p;
      return HostKeyAnswer{true, c.answer};
    };
    auto result = SshConnection::connect(std::move(request));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(display(result.error()), c.text);
    EXPECT_EQ(read_file(path), before) << "nothing is rewritten";
    // The question is examined where one was put, as an attempt may fail before asking. It must
    // then show both sides: the old pin and the key that the server has now.
    if (asked) {
      EXPECT_EQ(asked->previous_fingerprint, std::optional(c.pinned));
      EXPECT_EQ(asked->fingerprint, new_fp);
    }
  }
}

// The user trusts the new key, so the pin is replaced in place: still two entries, the other
// host's untouched and first, and the server's with a new fingerprint, algorithm and first_seen.
TEST_F(SshConnectionTest, AcceptedReplacementRewritesThePin) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  const auto path = tmp.path() / "k.toml";
  KnownHostsFile file{1,
                      {HostEntry{"other", 22, "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "ssh-rsa", "t"},
                       HostEntry{"127.0.0.1", sshd.port(), "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                                 "ssh-rsa", "2020-01-01T00:00:00Z"}}};
  ASSERT_TRUE(save_known_hosts(path, file).has_value());
  auto store = *KnownHostsStore::load(path);
  auto ok = SshConnection::connect(request_for(sshd.port(), key_ref(key.string()), nullptr, store));
  ASSERT_TRUE(ok.has_value()) << display(ok.error());
  const auto pins = (*KnownHostsStore::load(path))->snapshot();
  ASSERT_EQ(pins.host.size(), 2u);
  EXPECT_EQ(pins.host[0], file.host[0]);
  EXPECT_EQ(pins.host[1].fingerprint, host_fingerprint(tmp.path(), "ed25519"));
  EXPECT_EQ(pins.host[1].algorithm, "ssh-ed25519");
  EXPECT_NE(pins.host[1].first_seen, "2020-01-01T00:00:00Z");
}

// Forwards one TCP connection to the server until frozen; a frozen relay
// keeps both sockets open but moves nothing, like a peer that vanished.
class Relay {
 public:
  // The socket is bound before the thread starts, so port() is valid as soon as the object exists,
  // and connections wait in the backlog until the thread accepts one.
  explicit Relay(std::uint16_t target) : target_(target) {
    listen_ = bind_loopback(port_, 1);
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: the flag ends the thread's loops, which wake at least every 50 ms, and the
  // listening socket is closed after the join because the thread polls and accepts on it.
  ~Relay() {
    done_ = true;
    thread_.join();
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }
  void freeze() { frozen_ = true; }

 private:
  // Waits for one client, connects to the target and then copies bytes both ways until either side
  // closes or the object is destroyed.
  void run() {
    pollfd l{listen_, POLLIN, 0};
    // The short timeout lets the destructor end the wait even if no client ever comes.
    while (!done_ && ::poll(&l, 1, 50) <= 0) {}
    if (done_) return;
    const int a = ::accept(listen_, nullptr, nullptr);
    const int b = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(target_);
    // Without the server the client's connection is just closed.
    if (::connect(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) done_ = true;
    while (!done_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      // While frozen nothing is read and nothing is closed, so neither end gets data or an end of
      // stream.
      if (::poll(p, 2, 50) <= 0 || frozen_) continue;
      char buf[16384];
      // Here i is the side with something to read and 1 - i the other: what arrives on a, the
      // client, goes out on b, the server, and the reverse.
      for (int i = 0; i < 2; ++i) {
        // A hang-up counts as readable too, so that read can return 0 and end the relay.
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        const auto n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0) {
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
  // Both flags are set from the test's thread and read in the relay's, hence atomic.
  std::atomic<bool> done_{false};
  std::atomic<bool> frozen_{false};
  std::thread thread_;
};

// Puts a relay between client and server, so that the server can seem to vanish without any socket
// closing. First an answered connection must outlive the limit, then a silent one must be dropped.
TEST_F(SshConnectionTest, KeepaliveKeepsAnsweringServersAndDropsSilentOnes) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  Relay relay(sshd.port());
  auto request = request_for(relay.port(), key_ref(key.string()));
  // Thirty unanswered requests: a loaded machine that delays one answer for
  // seconds does not count as a silent server.
  const KeepaliveSettings keepalive{std::chrono::milliseconds(200), 30};
  request.keepalive = keepalive;
  auto connection = SshConnection::connect(std::move(request));
  ASSERT_TRUE(connection.has_value()) << display(connection.error());

  // Idle past the point where unanswered requests would have ended it: the
  // server answers each request.
  const auto wanted = keepalive.max_unanswered + 2u;
  // A dead connection ends the wait as well, so a failure shows at once and not after two minutes.
  EXPECT_TRUE(velmora::testing::eventually(
      [&] { return (*connection)->keepalives_answered() >= wanted || !(*connection)->alive(); },
      std::chrono::seconds(120)));
  EXPECT_GE((*connection)->keepalives_answered(), wanted);
  EXPECT_TRUE((*connection)->alive());

  relay.freeze();
  EXPECT_TRUE(velmora::testing::eventually([&] { return !(*connection)->alive(); }, std::chrono::seconds(120)));
  // Opening a stream on a dropped connection must return an error rather than wait for an answer
  // that cannot come.
  auto stream = (*connection)->open_exec("true");
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), "Channel send error");
}

// Runs an ssh-agent for the life of the object, on a socket in the given directory.
class Agent {
 public:
  explicit Agent(const fs::path& dir) : socket_((dir / "agent.sock").string()) {
    const auto out = dir / "agent.out";
    EXPECT_EQ(run("ssh-agent -a " + socket_ + " > " + out.string()), 0);
    const auto text = read_file(out);
    const auto at = text.find("SSH_AGENT_PID=");
    // The agent goes into the background and prints shell assignments, from which the process id
    // is taken. "SSH_AGENT_PID=" has 14 characters, so the number starts 14 after the match; atoi
    // stops at the semicolon.
    if (at != std::string::npos) pid_ = std::atoi(text.c_str() + at + 14);
  }
  ~Agent() {
    // The check matters: with the -1 that remains when no id was found, kill would signal every
    // process it is allowed to reach.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  void add(const fs::path& key) {
    EXPECT_EQ(run("SSH_AUTH_SOCK=" + socket_ + " ssh-add -q " + key.string() + " 2>/dev/null"), 0);
  }
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

// The agent holds two keys and the server accepts just the second. A login that works with the
// first one chosen would mean that the client had offered more than it was told to.
TEST_F(SshConnectionTest, AgentOffersOnlyTheChosenIdentity) {
  Sshd sshd(tmp.path());
  Agent agent(tmp.path());
  const auto first = make_key(tmp.path(), "id_first", "ed25519");
  const auto second = make_key(tmp.path(), "id_second", "ecdsa");
  agent.add(first);
  agent.add(second);
  sshd.authorize(second);
  velmora::testing::EnvGuard env{{"SSH_AUTH_SOCK", agent.socket()}};
  const auto pinned = [](std::optional<std::string> pin) {
    return inventory::SecretRef{inventory::secret_ref::SshAgent{std::move(pin)}};
  };
  const auto user = "authentication failed for user '" + current_user() + "': ";
  const auto refused = user + "server rejected the credential. Remaining methods: [publickey], partial_success=false";
  // Made but not added to the agent, so its fingerprint is a valid pin that matches nothing
  // loaded. The error must then list the identities that are there, in the order they were added.
  const auto absent = make_key(tmp.path(), "id_absent", "ed25519");
  const auto absent_pin = key_fingerprint(absent.string() + ".pub");
  const struct {
    std::optional<std::string> pin;
    std::string text;  // empty: logged in
  } cases[] = {
      {key_fingerprint(second.string() + ".pub"), ""},
      // The agent holds the authorised key too, but only the chosen one may be offered.
      {key_fingerprint(first.string() + ".pub"), refused},
      {std::nullopt, refused},  // the first identity, alone
      {absent_pin, user + "resolve failed: no agent identity matches pin " + absent_pin + ". Loaded identities: [" +
                       key_fingerprint(first.string() + ".pub") + ", " + key_fingerprint(second.string() + ".pub") +
                       "]. Either fix the auth profile's fingerprint or `ssh-add` the missing key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin.value_or("no pin"));
    auto result = SshConnection::connect(request_for(sshd.port(), pinned(c.pin)));
    if (c.text.empty()) {
      EXPECT_TRUE(result.has_value()) << display(result.error());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(display(result.error()), c.text);
    }
  }
}

// The secret refers to an unset variable, yet the network error is what must be reported: it comes
// before any use of the credential.
TEST_F(SshConnectionTest, NetworkFailures) {
  const auto port = free_port();
  auto refused = SshConnection::connect(request_for(port, env_ref("VELMORA_TEST_UNSET_VARIABLE")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()), "network error connecting to 127.0.0.1:" + std::to_string(port) + ": " +
                                          std::make_error_code(std::errc::connection_refused).message());

  // A name the resolver refuses on its own (a label longer than 63
  // characters), so that no query leaves the machine.
  const auto nowhere = std::string(70, 'a') + ".invalid";
  // The port is never contacted, since the name fails to resolve first; it just appears in the
  // message.
  auto request = request_for(22, env_ref("VELMORA_TEST_UNSET_VARIABLE"));
  request.host = nowhere;
  auto unresolved = SshConnection::connect(std::move(request));
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(display(unresolved.error()),
            "network error connecting to " + nowhere + ":22: could not resolve to any address");
}

// The server offers two CBC ciphers that the legacy set has and the modern one lacks. The modern
// attempt must name the category and the offers in the server's order, aes128 first, though the
// legacy list puts aes256 first.
TEST_F(SshConnectionTest, WeakCryptoOnlyServer) {
  Sshd sshd(tmp.path(), {"Ciphers aes128-cbc,aes256-cbc"});
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  auto modern = SshConnection::connect(request_for(sshd.port(), key_ref(key.string())));
  ASSERT_FALSE(modern.has_value());
  const auto* weak = std::get_if<WeakCryptoOnly>(&modern.error());
  ASSERT_NE(weak, nullptr) << display(modern.error());
  EXPECT_EQ(weak->kind, "Cipher");
  EXPECT_EQ(weak->offered, (std::vector<std::string>{"aes128-cbc", "aes256-cbc"}));

  auto request = request_for(sshd.port(), key_ref(key.string()));
  request.allow_weak_crypto = true;
  auto legacy = SshConnection::connect(std::move(request));
  EXPECT_TRUE(legacy.has_value()) << display(legacy.error());
}

// Builds a chain with one sshd playing every hop, as each connection is tunnelled through the one
// before. Four jump hosts must work and a fifth must be refused.
TEST_F(SshConnectionTest, JumpChainOfFourJumpHosts) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  const auto store = fresh_store(tmp.path());
  std::shared_ptr<SshConnection> hop;
  for (int i = 0; i < 5; ++i) {  // four jump hosts, then the target
    SCOPED_TRACE(i);
    auto request = request_for(sshd.port(), key_ref(key.string()), nullptr, store);
    // Empty in the first round, which therefore connects directly; rounds 1 to 4 go through the
    // hop before.
    request.parent = hop;
    auto next = SshConnection::connect(std::move(request));
    ASSERT_TRUE(next.has_value()) << display(next.error()) << sshd.log();
    // The test keeps the newest connection alone, so the command below also shows that the earlier
    // hops stay alive while a later one depends on them.
    hop = std::move(*next);
  }
  auto stream = hop->open_exec("echo through the chain");
  ASSERT_TRUE(stream.has_value()) << stream.error();
  EXPECT_EQ(read_all(stream->fd()), "through the chain\n");

  // A fifth jump host is refused before anything is opened: the target port
  // has no listener, so any tunnel attempt would have failed differently.
  const auto closed_port = free_port();
  auto request = request_for(closed_port, key_ref(key.string()), nullptr, store);
  request.parent = hop;
  auto refused = SshConnection::connect(std::move(request));
  ASSERT_FALSE(refused.has_value());
  const auto hop_text = "127.0.0.1:" + std::to_string(sshd.port());
  // The text lists the whole path: the five connections made above, all with the same address, and
  // then the refused target.
  EXPECT_EQ(display(refused.error()), "ssh error: jump-host chain starting at '" + hop_text +
                                          "' exceeds the maximum depth of 4: " + hop_text + " -> " + hop_text + " -> " +
                                          hop_text + " -> " + hop_text + " -> " + hop_text +
                                          " -> 127.0.0.1:" + std::to_string(closed_port));
}

// Tells two failures of a tunnel apart: a live jump server that cannot reach the target, and a
// jump connection that has itself died.
TEST_F(SshConnectionTest, JumpFailures) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  auto jump = SshConnection::connect(request_for(sshd.port(), key_ref(key.string())));
  ASSERT_TRUE(jump.has_value()) << display(jump.error());

  // Nothing listens on the target port: the jump server refuses the tunnel.
  const auto closed_port = free_port();
  auto request = request_for(closed_port, key_ref(key.string()));
  request.parent = *jump;
  auto refused = SshConnection::connect(std::move(request));
  ASSERT_FALSE(refused.has_value());
  const auto* tunnel = std::get_if<JumpTunnelRefused>(&refused.error());
  // The kind of error is checked as well as the failure, because a plain network error would blame
  // the wrong machine.
  ASSERT_NE(tunnel, nullptr) << display(refused.error());
  EXPECT_EQ(tunnel->target_port, closed_port);

  // The jump server goes away: its connection is dead.
  sshd.kill_with_sessions();
  // Up to 100 checks 50 ms apart, about 5 seconds, for the client to notice the loss; going on
  // sooner could meet a connection that still counts as alive.
  for (int i = 0; i < 100 && (*jump)->alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto dead_request = request_for(sshd.port(), key_ref(key.string()));
  dead_request.parent = *jump;
  auto dead = SshConnection::connect(std::move(dead_request));
  ASSERT_FALSE(dead.has_value());
  // The address appears twice because the same sshd was both the jump server and the target.
  EXPECT_EQ(display(dead.error()), display(JumpTunnelRefused{"127.0.0.1", sshd.port(), "127.0.0.1", sshd.port(),
                                                             "the jump connection is no longer alive"}));
}

// Re-keys every few kilobytes: the unchanged server key passes every check.
TEST_F(SshConnectionTest, ConnectionSurvivesReKeys) {
  Sshd sshd(tmp.path(), {"RekeyLimit 32K", "LogLevel DEBUG1"});
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  auto connection = SshConnection::connect(request_for(sshd.port(), key_ref(key.string())));
  ASSERT_TRUE(connection.has_value()) << display(connection.error());
  // 400000 bytes against a limit of 32 KiB is about twelve times the limit, well above the three
  // exchanges required below, the first of which belongs to the login.
  auto stream = (*connection)->open_exec("head -c 400000 /dev/zero | tr '\\0' x; echo end");
  ASSERT_TRUE(stream.has_value()) << stream.error();
  const auto out = read_all(stream->fd());
  // Standard error carries the server's debug lines too; the data must be whole.
  EXPECT_NE(out.find(std::string(400000, 'x') + "end\n"), std::string::npos) << out.size();
  EXPECT_GE(count_of(sshd.log(), "SSH2_MSG_KEXINIT sent"), 3u) << "the server re-keyed during the transfer";
  EXPECT_TRUE((*connection)->alive());
}

// The server's key passes its later checks from memory only while the pins
// stay as they were: a pin replaced meanwhile is what the key is held to.
TEST_F(SshConnectionTest, APinReplacedWhileConnectedHoldsTheServerKeyAgain) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  auto store = fresh_store(tmp.path());
  auto connection = SshConnection::connect(request_for(sshd.port(), key_ref(key.string()), nullptr, store));
  ASSERT_TRUE(connection.has_value()) << display(connection.error());
  // Shows that the connection works with its original pin, so that the later loss can be put down
  // to the replacement.
  auto first = (*connection)->open_exec("echo one");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(read_all(first->fd()), "one\n");
  ASSERT_TRUE((*connection)->alive());

  Digest other{};
  // A well-formed digest that is not the server's, standing for a pin changed by someone else
  // while the connection is up.
  other.fill(7);
  ASSERT_TRUE(store->replace_host_key("127.0.0.1", sshd.port(), other, "ssh-ed25519").has_value());
  // Whatever the server answers now is read with the pin replaced.
  [[maybe_unused]] auto second = (*connection)->open_exec("echo two");
  EXPECT_TRUE(velmora::testing::eventually([&] { return !(*connection)->alive(); }));
}

// Compares the digest accepted at login with the one shown at a later key exchange, first without
// a pin and then with one. Without a pin the two must be equal; with one, equality is not enough,
// since b and b fail against a pinned a.
TEST(ReKeyCheck, KeyMustStayThePin) {
  TempDir tmp;
  auto store = *KnownHostsStore::load(tmp.path() / "k.toml");
  Digest a{}, b{};
  a.fill(1);
  b.fill(2);
  EXPECT_TRUE(rekeyed_key_matches(*store, "h", 22, a, a)) << "no pin (its write failed): the accepted key holds";
  EXPECT_FALSE(rekeyed_key_matches(*store, "h", 22, a, b));
  ASSERT_TRUE(store->pin_new_host_key("h", 22, a, "ssh-ed25519").has_value());
  EXPECT_TRUE(rekeyed_key_matches(*store, "h", 22, a, a));
  EXPECT_FALSE(rekeyed_key_matches(*store, "h", 22, a, b));
  EXPECT_FALSE(rekeyed_key_matches(*store, "h", 22, b, b)) << "the pin decides, not what was accepted";
}

// A peer that takes the TCP connection and never says a word.
class SilentListener {
 public:
  // Assigned in the body, after both members have their defaults. In an initialiser list the call
  // would run before port_ is set to 0, and the port it reports would be lost.
  SilentListener() { fd_ = bind_loopback(port_, 4); }
  ~SilentListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The kernel completes the TCP connection although nobody accepts it, so connecting succeeds and
// the limit of one second has to catch the missing SSH greeting.
TEST_F(SshConnectionTest, SilentServerTimesOut) {
  SilentListener silent;
  auto request = request_for(silent.port(), env_ref("VELMORA_TEST_UNSET_VARIABLE"));
  request.timeout = std::chrono::seconds(1);
  auto result = SshConnection::connect(std::move(request));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display(result.error()), "timeout connecting to 127.0.0.1:" + std::to_string(silent.port()));
}

TEST_F(SshConnectionTest, NothingIsPinnedForACallerThatGaveUp) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  const auto path = tmp.path() / "pins.toml";
  auto store = *KnownHostsStore::load(path);
  auto request = request_for(sshd.port(), key_ref(key.string()), nullptr, store);
  // Copies of a stop_source share one state, so this one still stops the attempt after the request
  // has been moved into connect.
  std::stop_source giving_up = request.stop;
  // The user trusts the key just as the caller's deadline passes.
  request.confirm_host_key = [&](const HostKeyPrompt&) {
    giving_up.request_stop();
    return HostKeyAnswer{true, true};
  };
  auto result = SshConnection::connect(std::move(request));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display(result.error()), "ssh error: the connection attempt was abandoned");
  // Neither the file nor the store in memory may hold the key, although the user agreed and the
  // login key was valid.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(store->lookup("127.0.0.1", sshd.port()).has_value());
}

TEST_F(SshConnectionTest, FailedPinWriteKeepsNoPin) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  // A regular file stands where the folder would have to be, which blocks the write even for root,
  // whom permissions would not stop.
  std::ofstream(tmp.path() / "a-file") << "x";
  const auto path = tmp.path() / "a-file" / "known_hosts.toml";  // its folder cannot exist
  auto store = *KnownHostsStore::load(path);
  auto result = SshConnection::connect(request_for(sshd.port(), key_ref(key.string()), nullptr, store));
  ASSERT_FALSE(result.has_value());
  // The login itself is in order, so the attempt fails for the pin's sake alone, and the error
  // says so.
  EXPECT_TRUE(std::holds_alternative<KnownHostsIo>(result.error())) << display(result.error());
  EXPECT_FALSE(store->lookup("127.0.0.1", sshd.port()).has_value()) << "memory follows the file";

  // The next attempt asks again instead of trusting a pin that never reached the disk.
  auto seen = std::make_shared<Seen>();
  auto again = SshConnection::connect(request_for(sshd.port(), key_ref(key.string()), seen, store));
  EXPECT_FALSE(again.has_value());
  // A prompt shows that the earlier trust was not kept; the attempt fails again because the path
  // is still unusable.
  EXPECT_TRUE(seen->prompt.has_value());
}

}  // namespace
}  // namespace velmora::ssh

namespace velmora::ssh {
namespace {

// The attempt's time limit leaves out the time the user takes to answer; the
// question has a limit of its own, and running out of it stops the wait.
TEST_F(SshConnectionTest, TheAttemptClockLeavesOutTheUsersAnswer) {
  Sshd sshd(tmp.path());
  const auto key = make_key(tmp.path(), "id", "ed25519");
  sshd.authorize(key);
  using std::chrono::milliseconds;
  // The two limits are set far apart in each row, so that the outcome shows which clock ran out.
  struct Case {
    const char* name;
    milliseconds timeout;
    milliseconds question_limit;
    std::optional<milliseconds> answer_after;  // none: never answered
    std::string failure;                       // empty: connected
  };
  const std::string timed_out = "timeout connecting to 127.0.0.1:" + std::to_string(sshd.port());
  // In the first row the answer comes after 1500 ms, past the attempt's 1000 ms but within the
  // question's 20000. In the second the attempt has 20 seconds to spare and the question's 1000 ms
  // must end it.
  const Case cases[] = {
      {"an answer that takes longer than the attempt's limit", milliseconds(1000), milliseconds(20000),
       milliseconds(1500), ""},
      {"a question nobody answers", milliseconds(20000), milliseconds(1000), std::nullopt, timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = request_for(sshd.port(), key_ref(key.string()));
    request.timeout = c.timeout;
    request.question_limit = c.question_limit;
    // Taken before the request is moved away, so the test can still see afterwards whether the
    // attempt was stopped.
    const std::stop_token stopped = request.stop.get_token();
    // The user thinks for `answer_after`, or until the attempt stops.
    request.confirm_host_key = [answer_after = c.answer_after, stopped](const HostKeyPrompt&) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The condition is always false, so the wait ends when the time is up or at once when a stop
      // is requested. A plain sleep would hold the callback for the full 20 seconds in the second
      // case.
      cv.wait_for(lock, stopped, answer_after.value_or(milliseconds(20000)), [] { return false; });
      // An answer counts if there was one to give and the attempt was still running; otherwise the
      // reply is left empty, as from a user who never decided.
      if (answer_after && !stopped.stop_requested()) return HostKeyAnswer{true, true};
      return HostKeyAnswer{true, std::nullopt};
    };
    auto result = SshConnection::connect(std::move(request));
    if (c.failure.empty()) {
      EXPECT_TRUE(result.has_value()) << display(result.error());
      // A successful attempt must not have raised a stop along the way, even though the answer
      // took longer than its limit.
      EXPECT_FALSE(stopped.stop_requested());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(display(result.error()), c.failure);
      EXPECT_TRUE(stopped.stop_requested()) << "the question's wait ends with the attempt";
    }
  }
}

}  // namespace
}  // namespace velmora::ssh

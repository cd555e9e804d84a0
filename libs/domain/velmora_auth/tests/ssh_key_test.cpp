/*
 * Checks how private key files are read, decrypted, probed and reported, mostly by comparing whole
 * message texts. KeyFileTest has external tools write a plain and an encrypted file for each
 * KeySpec, and its tests find them by name suffix. KeyLoadTest inherits those files and adds a
 * registry, so that passphrases arrive through secret references instead of pointers. The
 * KeyFileReadTest cases need no generated keys and cover path expansion and the checks made before
 * parsing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "velmora/auth/backends/ssh_key.hpp"
#include "velmora/auth/commands.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::auth {
namespace {

namespace fs = std::filesystem;
namespace sr = inventory::secret_ref;
using inventory::SecretRef;
using testing::run_coro;
using testing::run_program;

constexpr std::string_view k_passphrase = "correct horse";
// The dash is written as its three UTF-8 bytes. A hex escape takes every hex digit after it, so
// the space before "add" is what ends the last one.
const std::string k_passphrase_required =
    "this SSH key is passphrase-protected \xE2\x80\x94 add its passphrase to the auth profile";
const std::string k_wrong = "wrong passphrase for the SSH key";
// The probing test expects this text without its "could not parse the SSH key: " prefix.
const std::string k_putty_advice =
    "could not parse the SSH key: this PuTTY .ppk couldn't be read \xE2\x80\x94 convert it with "
    "`puttygen key.ppk -O private-openssh -o key` and pick the converted file";
const std::string k_unrecognized =
    "could not parse the SSH key: unrecognized or corrupt key file (expected an OpenSSH, PEM, or "
    "PuTTY .ppk private key)";

struct KeySpec {
  std::string name;
  std::string type;    // ssh-keygen -t
  std::string format;  // ssh-keygen -m, or "openssl" for an OpenSSL-written PKCS#8 key
  std::string libssh_type;
};

// RFC4716 makes ssh-keygen write a private key in OpenSSH's own format, hence the "-openssh"
// names.
const KeySpec k_keys[] = {
    {"ed25519-openssh", "ed25519", "RFC4716", "ssh-ed25519"},
    {"ed25519-pkcs8", "ed25519", "openssl", "ssh-ed25519"},
    {"ecdsa-openssh", "ecdsa", "RFC4716", "ecdsa-sha2-nistp256"},
    {"ecdsa-pem", "ecdsa", "PEM", "ecdsa-sha2-nistp256"},
    {"ecdsa-pkcs8", "ecdsa", "PKCS8", "ecdsa-sha2-nistp256"},
    {"rsa-openssh", "rsa", "RFC4716", "ssh-rsa"},
    {"rsa-pem", "rsa", "PEM", "ssh-rsa"},
    {"rsa-pkcs8", "rsa", "PKCS8", "ssh-rsa"},
};

void generate(const fs::path& path, const KeySpec& spec, std::string_view passphrase) {
  testing::ChildResult made;
  if (spec.format == "openssl") {
    std::vector<std::string> argv = {"openssl", "genpkey", "-algorithm", "ed25519", "-out", path.string()};
    // Without a cipher option openssl writes the key unencrypted, so an empty passphrase gives the
    // plain variant.
    if (!passphrase.empty()) {
      argv.insert(argv.end(), {"-aes-256-cbc", "-pass", "pass:" + std::string(passphrase)});
    }
    made = run_program(argv);
  } else {
    // Passing -N even when it is empty keeps ssh-keygen from prompting, which would stall the run.
    std::vector<std::string> argv = {"ssh-keygen", "-q",           "-t", spec.type,
                                     "-m",         spec.format,    "-N", std::string(passphrase),
                                     "-C",         "velmora-test", "-f", path.string()};
    // Only RSA gets a size; ECDSA relies on the default of 256 bits, which the nistp256 names in
    // k_keys expect.
    if (spec.type == "rsa") argv.insert(argv.end(), {"-b", "2048"});
    made = run_program(argv);
  }
  // A failed ASSERT returns from this function only, so the suite setup goes on to the next key
  // after recording the tool's stderr.
  ASSERT_TRUE(made.exited && made.exit_code == 0) << made.err;
}

class KeyFileTest : public ::testing::Test {
 protected:
  // googletest calls this once per suite, and KeyLoadTest inherits it, so the keys are generated
  // again in a new directory for that suite.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    for (const auto& spec : k_keys) {
      generate(*dir_ / (spec.name + "-plain"), spec, "");
      generate(*dir_ / (spec.name + "-encrypted"), spec, k_passphrase);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path key(const std::string& name) { return *dir_ / name; }

  static testing::TempDir* dir_;
};
testing::TempDir* KeyFileTest::dir_ = nullptr;

// Flattens success and failure into one string, for example "key ssh-rsa" or the bare error
// message, so one EXPECT_EQ covers both and a mismatch shows what really came back.
std::string outcome(const SecretResult<LoadedKey>& loaded) {
  return loaded ? "key " + loaded->type_name() : loaded.error().message();
}

TEST_F(KeyFileTest, GeneratedKeysInEveryFormat) {
  const core::SecretString right(k_passphrase);
  const core::SecretString wrong("not it");
  for (const auto& spec : k_keys) {
    SCOPED_TRACE(spec.name);
    const auto plain = key(spec.name + "-plain").string();
    const auto encrypted = key(spec.name + "-encrypted").string();
    EXPECT_EQ(outcome(load_private_key_file(plain, nullptr)), "key " + spec.libssh_type);
    // A null pointer means that no passphrase was given, which must be told apart from a wrong
    // one.
    EXPECT_EQ(outcome(load_private_key_file(encrypted, nullptr)), k_passphrase_required);
    EXPECT_EQ(outcome(load_private_key_file(encrypted, &right)), "key " + spec.libssh_type);
    EXPECT_EQ(outcome(load_private_key_file(encrypted, &wrong)), k_wrong);
  }
}

TEST_F(KeyFileTest, FilesThatAreNotKeys) {
  testing::TempDir dir;
  const auto fixtures = fs::path(VELMORA_TEST_DATA_DIR);
  std::string damaged = testing::read_file(key("ed25519-openssh-encrypted"));
  // Replaces twelve characters in place, so the length and the first and last lines stay. The case
  // below passes the right passphrase and still expects the wrong-passphrase text, since that
  // message also covers damaged encrypted data.
  damaged.replace(damaged.size() / 2, 12, "AAAAAAAAAAAA");
  testing::write_file(dir / "damaged", damaged);
  testing::write_file(dir / "notes.txt", "just some notes\n");
  // Stops before the version number and colon of a PuTTY header, so it must count as unrecognized
  // and not earn the PuTTY advice.
  testing::write_file(dir / "short-putty", "PuTTY-User-Key-File");
  const core::SecretString passphrase(k_passphrase);
  struct Case {
    fs::path path;
    bool with_passphrase;
    std::string text;
  };
  // The same putty-v3.ppk appears twice: without a passphrase the advice to convert it is
  // expected, with one the wrong-passphrase text.
  const Case cases[] = {
      {fixtures / "putty-v3.ppk", false, k_putty_advice},
      {fixtures / "putty-v2-encrypted-after-blank-lines.ppk", false, k_putty_advice},
      {fixtures / "putty-v3.ppk", true, k_wrong},
      {dir / "notes.txt", false, k_unrecognized},
      {dir / "short-putty", false, k_unrecognized},
      {dir / "damaged", true, k_wrong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    EXPECT_EQ(outcome(load_private_key_file(c.path.string(), c.with_passphrase ? &passphrase : nullptr)), c.text);
  }
}

TEST(KeyFileReadTest, OnlySmallRegularUtf8FilesAreRead) {
  testing::TempDir dir;
  fs::create_directories(dir / "folder");
  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that did so
  // before checking the file type would hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The byte E9 opens a three-byte UTF-8 sequence, and the newline after it cannot continue one.
  testing::write_file(dir / "latin1", "caf\xe9\n");
  // One byte past the limit: 1048576 + 1 gives the 1048577 in the expected text, so changing the
  // limit means changing that text too.
  testing::write_file(dir / "huge", std::string(k_max_key_file_size + 1, 'A'));
  testing::write_file(dir / "limit", std::string(k_max_key_file_size, 'A'));
  // The numbers in the texts are Linux errno values, ENOENT 2 and EISDIR 21.
  const std::pair<std::string, std::string> cases[] = {
      {"missing", "No such file or directory (os error 2)"},
      {"folder", "Is a directory (os error 21)"},
      {"fifo", "not a regular file"},
      {"latin1", "the file is not valid UTF-8 text"},
      {"huge", "the file is larger than 1 MiB (1048577 bytes)"},
  };
  for (const auto& [name, cause] : cases) {
    SCOPED_TRACE(name);
    const auto path = (dir / name).string();
    EXPECT_EQ(outcome(load_private_key_file(path, nullptr)), "ssh key file error: " + path + ": " + cause);
  }
  // A file of exactly the limit is read (and then is not a key).
  EXPECT_EQ(outcome(load_private_key_file((dir / "limit").string(), nullptr)), k_unrecognized);
}

TEST(KeyFileReadTest, TildeExpandsFromHome) {
  testing::TempDir dir;
  fs::create_directories(dir / "keys");
  testing::write_file(dir / "keys" / "id", "not a key");
  testing::EnvGuard env;
  env.set("HOME", dir.path().string());
  EXPECT_EQ(expand_key_path("~/keys/id"), dir / "keys/id");
  // Only the leading "~\" is replaced; the later backslash stays and is an ordinary file name
  // character on POSIX.
  EXPECT_EQ(expand_key_path("~\\keys\\id"), dir / "keys\\id");
  EXPECT_EQ(expand_key_path("~"), dir.path());
  // A tilde followed directly by a name is not looked up as a user's home but kept as written.
  EXPECT_EQ(expand_key_path("~keys/id"), fs::path("~keys/id"));
  EXPECT_EQ(expand_key_path("/abs/~/id"), fs::path("/abs/~/id"));
  // Getting as far as "unrecognized" proves that the expanded file was opened and read.
  EXPECT_EQ(outcome(load_private_key_file("~/keys/id", nullptr)), k_unrecognized);
  EXPECT_EQ(outcome(load_private_key_file("~", nullptr)),
            "ssh key file error: " + dir.path().string() + ": Is a directory (os error 21)");
  // With HOME unset the tilde stays in the path, so the error names it literally.
  env.unset("HOME");
  EXPECT_EQ(outcome(load_private_key_file("~/keys/id", nullptr)),
            "ssh key file error: ~/keys/id: No such file or directory (os error 2)");
}

class KeyLoadTest : public KeyFileTest {
 protected:
  // Must be declared before registry_, whose options hold the address of this pool; members are
  // destroyed in reverse order, so the pool also outlives the registry.
  runtime::BlockingPool pool_{2};
  // Every probe result says needs_install, so the tests can use only secrets that need none of
  // those backends, such as environment variables.
  SecretRegistry registry_{ProbeResults{BackendAvailability::needs_install("none"),
                                        OpProbe{std::nullopt, BackendAvailability::needs_install("none")},
                                        BackendAvailability::needs_install("none")},
                           testing::registry_options(pool_)};
  testing::EnvGuard env_;

  static SecretRef key_ref(const fs::path& path, std::optional<SecretRef> passphrase) {
    sr::SshKey key{path.string(), nullptr};
    // Without a passphrase the pointer stays null, which leads to the passphrase-required message
    // for an encrypted key.
    if (passphrase) key.passphrase = std::make_shared<const SecretRef>(std::move(*passphrase));
    return SecretRef{std::move(key)};
  }
};

TEST_F(KeyLoadTest, PassphrasesResolveThroughTheRegistry) {
  const auto encrypted = key("rsa-pem-encrypted");
  const SecretRef from_env{sr::Env{"VELMORA_AUTH_KEY_PASSPHRASE"}};
  env_.set("VELMORA_AUTH_KEY_PASSPHRASE", std::string(k_passphrase));
  EXPECT_EQ(outcome(run_coro(registry_.ssh_key()->load_ssh_key(registry_, key_ref(encrypted, from_env)))),
            "key ssh-rsa");
  EXPECT_EQ(registry_.cache().size(), 1u) << "the passphrase is resolved like any secret";

  // The first load cached the right passphrase; without forgetting it, the changed variable would
  // not be noticed.
  registry_.cache().forget(from_env);
  env_.set("VELMORA_AUTH_KEY_PASSPHRASE", "wrong");
  EXPECT_EQ(outcome(run_coro(registry_.ssh_key()->load_ssh_key(registry_, key_ref(encrypted, from_env)))), k_wrong);
  EXPECT_EQ(outcome(run_coro(registry_.ssh_key()->load_ssh_key(registry_, key_ref(encrypted, std::nullopt)))),
            k_passphrase_required);
  // A prompt reference is refused with its own error instead of asking the user in the middle of a
  // key load.
  EXPECT_EQ(outcome(run_coro(registry_.ssh_key()->load_ssh_key(registry_, key_ref(encrypted, SecretRef{sr::Prompt{}})))),
            "resolve failed: an SSH key passphrase cannot use the interactive `prompt` backend; use "
            "keyring, op, or env");
  env_.unset("VELMORA_AUTH_KEY_PASSPHRASE");
  // A value cached by the earlier loads would hide that the variable is gone.
  registry_.cache().forget(from_env);
  EXPECT_EQ(outcome(run_coro(registry_.ssh_key()->load_ssh_key(registry_, key_ref(encrypted, from_env)))),
            "no entry for env reference");
}

TEST_F(KeyLoadTest, ProbingClassifiesEachDistinctPathOnce) {
  testing::TempDir dir;
  const auto plain = key("ed25519-openssh-plain").string();
  const auto encrypted = key("ecdsa-pkcs8-encrypted").string();
  const auto ppk = (fs::path(VELMORA_TEST_DATA_DIR) / "putty-v3.ppk").string();
  const auto missing = (dir / "missing").string();
  // Seven paths with the plain key three times leave five verdicts, in the order of first
  // appearance.
  const auto verdicts = collect_key_probes(registry_,
                                           {plain, encrypted, plain, ppk, missing, plain, dir.path().string()});
  // Stops the test here on a wrong count, because the lines below index up to 4.
  ASSERT_EQ(verdicts.size(), 5u);
  using Status = SshKeyStatus::Status;
  EXPECT_EQ(verdicts[0], (KeyPathVerdict{plain, {Status::unencrypted, ""}}));
  EXPECT_EQ(verdicts[1], (KeyPathVerdict{encrypted, {Status::encrypted, ""}}));
  EXPECT_EQ(verdicts[2].verdict.status, Status::unparseable);
  EXPECT_TRUE(verdicts[2].verdict.text.starts_with("this PuTTY .ppk couldn't be read"));
  EXPECT_EQ(verdicts[3],
            (KeyPathVerdict{missing, {Status::unreadable, missing + ": No such file or directory (os error 2)"}}));
  EXPECT_EQ(verdicts[4].verdict.status, Status::unreadable);

  const auto json = nlohmann::json::parse(encode_key_path_verdicts(verdicts));
  ASSERT_EQ(json.size(), 5u);
  // An empty text leaves "detail" out of the JSON altogether; the unreadable entry below shows it
  // present.
  EXPECT_EQ(json[0], nlohmann::json({{"path", plain}, {"verdict", {{"status", "unencrypted"}}}}));
  EXPECT_EQ(json[1]["verdict"], nlohmann::json({{"status", "encrypted"}}));
  EXPECT_EQ(json[2]["verdict"]["status"], "unparseable");
  EXPECT_EQ(json[3]["verdict"], nlohmann::json({{"status", "unreadable"}, {"detail", verdicts[3].verdict.text}}));
  EXPECT_EQ(encode_key_path_verdicts({}), "[]");
}

}  // namespace
}  // namespace velmora::auth

/*
 * Drives the secret commands through a bridge harness and compares their replies with exact
 * expected ones. The fixture stores auth profiles with different kinds of secret reference in an
 * inventory, and builds a secret registry from backend probe results chosen by the test, so
 * outcomes do not depend on the machine's own keyring or agent. Tests call commands by name with
 * JSON arguments, and the commands work on the store and registry that the harness manages. The
 * last test repeats the calls with one recognisable secret and searches the log output and replies
 * for it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support.hpp"
#include "velmora/auth/backends/op.hpp"
#include "velmora/auth/secret_ref_support.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/inventory/secret_commands.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/core/log.hpp"
#include "velmora/inventory/mutator.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::commands {
namespace {

namespace sr = inventory::secret_ref;
using inventory::SecretRef;
using Json = nlohmann::json;
using Reply = velmora::json::Reply;
namespace support = auth::testing;

// The passphrase is itself a SecretRef, held by shared pointer, so a key can take its passphrase
// from another backend. A null pointer stands for a key without a passphrase reference.
SecretRef key_file(const std::filesystem::path& path, std::optional<SecretRef> passphrase) {
  sr::SshKey key{path.string(), nullptr};
  if (passphrase) key.passphrase = std::make_shared<const SecretRef>(std::move(*passphrase));
  return SecretRef{std::move(key)};
}

// Member order matters: destruction runs in reverse, so secrets_ and harness_ go before pool_,
// which the registry's options are built from, and dir_ goes last because the others use paths
// inside it.
class SecretCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "bin");
    // The script prints a trailing newline, yet the tests expect length 7 for "from-op", so the
    // newline must not count as part of the secret.
    support::write_script(dir_ / "bin" / "op", "printf 'from-op\\n'\n");
    // The -N argument sets the passphrase without a prompt. It has to match VELMORA_CMD_PASSPHRASE
    // below if the key and its profile are to agree.
    const auto made = support::run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "pass phrase", "-f",
                                            (dir_ / "id_ed25519").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    env_.set("VELMORA_CMD_SECRET", "s3cret").set("VELMORA_CMD_PASSPHRASE", "pass phrase");

    // Two probes are given as unavailable with fixed hints, which the tests then expect word for
    // word in replies. The `op` lookup is pointed at the temporary bin directory, where the script
    // was just written.
    auth::ProbeResults probes{
        auth::BackendAvailability::needs_install("Secret Service unavailable: test"),
        auth::find_op_cli((dir_ / "bin").string(), {}),
        auth::BackendAvailability::needs_install("SSH agent not running: test"),
    };
    auto secrets = std::make_shared<SecretsState>(
        std::make_shared<auth::SecretRegistry>(std::move(probes), support::registry_options(pool_)));
    // The two key profiles share one key file and differ only in whether a passphrase reference is
    // present. That separates "resolve the passphrase" from "there is none to set".
    const std::pair<std::string, SecretRef> profiles[] = {
        {"env-profile", SecretRef{sr::Env{"VELMORA_CMD_SECRET"}}},
        {"op-profile", SecretRef{sr::Op{"op://lab/core/password"}}},
        {"keyring-profile", SecretRef{sr::Keyring{"core"}}},
        {"agent-profile", SecretRef{sr::SshAgent{}}},
        {"prompt-profile", SecretRef{sr::Prompt{}}},
        {"key-profile", key_file(dir_ / "id_ed25519", SecretRef{sr::Env{"VELMORA_CMD_PASSPHRASE"}})},
        {"bare-key-profile", key_file(dir_ / "id_ed25519", std::nullopt)},
    };
    inventory::InventoryDocument doc;
    for (const auto& [name, secret] : profiles) {
      inventory::AuthProfile profile{"admin", secret};
      ASSERT_TRUE(inventory::insert_auth_profile_table(doc, name, profile));
      // The copy in profiles_ lets a test walk over the stored names. The move comes after the
      // insert, which still needs the profile.
      profiles_.emplace(name, std::move(profile));
    }
    // The test keeps its own shared pointer before the other one is moved into the harness, so it
    // can look into the same registry that the commands use.
    secrets_ = secrets;
    harness_.states().manage(std::move(secrets));
    harness_.states().manage(std::make_shared<InventoryStore>(dir_ / "velmora.toml", std::move(doc)));
    register_secret_commands(harness_.registry());
  }

  support::TempDir dir_;
  support::EnvGuard env_;
  runtime::BlockingPool pool_{2};
  bridge::testing::Harness harness_;
  std::shared_ptr<SecretsState> secrets_;
  std::map<std::string, inventory::AuthProfile> profiles_;
};

// The environment and SSH key backends are ready although SetUp passes no probe for them. The
// keyring hint is the very text given to its probe.
TEST_F(SecretCommandsTest, AvailabilityHasTheFiveBackends) {
  const Reply reply = harness_.call("secret_backend_availability", Json::object());
  ASSERT_TRUE(reply.ok) << reply.text;
  const auto body = Json::parse(reply.text);
  EXPECT_EQ(body.size(), 5u);
  EXPECT_EQ(body["env"], Json({{"status", "ready"}}));
  EXPECT_EQ(body["ssh_key"], Json({{"status", "ready"}}));
  EXPECT_EQ(body["op"], Json({{"status", "ready"}}));
  EXPECT_EQ(body["keyring"], Json({{"status", "needs_install"}, {"hint", "Secret Service unavailable: test"}}));
}

TEST_F(SecretCommandsTest, TestingAProfileReportsOnlyTheLength) {
  // The lengths come from SetUp: "s3cret" has 6 characters, "from-op" 7 and "pass phrase" 11. For
  // a key profile it is the passphrase that is measured, not the key file. "Env-Profile" fails
  // because names are matched with case. Only the three successes leave cache entries, hence the
  // count of 3 at the end.
  const std::pair<std::string, Reply> cases[] = {
      {"env-profile", Reply::success(R"({"length":6})")},
      {"op-profile", Reply::success(R"({"length":7})")},
      {"key-profile", Reply::success(R"({"length":11})")},
      {"bare-key-profile", Reply::rejection("this SSH key has no passphrase to set")},
      {"prompt-profile", Reply::rejection("resolve failed: no backend supports Prompt")},
      {"keyring-profile", Reply::rejection("backend 'keyring' unavailable: Secret Service unavailable: test")},
      {"agent-profile", Reply::rejection("backend 'ssh_agent' unavailable: SSH agent not running: test")},
      {"lab-core", Reply::rejection("auth profile 'lab-core' not found")},
      {"Env-Profile", Reply::rejection("auth profile 'Env-Profile' not found")},
  };
  for (const auto& [profile, expected] : cases) {
    SCOPED_TRACE(profile);
    EXPECT_EQ(harness_.call("test_secret_resolve", Json{{"profileName", profile}}), expected);
  }
  // The tested values now serve resolutions from the cache.
  EXPECT_EQ(secrets_->registry->cache().size(), 3u);
}

TEST_F(SecretCommandsTest, EnrollingRefusesWhatCannotBeStored) {
  // A key profile passes enrollment on to its passphrase reference, so "key-profile" is refused in
  // the name of `env`, not of the SSH key backend.
  const std::pair<std::string, Reply> cases[] = {
      {"env-profile", Reply::rejection("backend 'env' does not support enroll")},
      {"op-profile", Reply::rejection("backend 'op' does not support enroll")},
      {"agent-profile", Reply::rejection("backend 'ssh_agent' does not support enroll")},
      {"key-profile", Reply::rejection("backend 'env' does not support enroll")},
      {"bare-key-profile", Reply::rejection("this SSH key has no passphrase to set")},
      {"prompt-profile", Reply::rejection("resolve failed: no backend supports Prompt")},
      {"lab-core", Reply::rejection("auth profile 'lab-core' not found")},
  };
  for (const auto& [profile, expected] : cases) {
    SCOPED_TRACE(profile);
    EXPECT_EQ(harness_.call("enroll_secret", Json{{"profileName", profile}, {"value", "new value"}}), expected);
  }
  const Reply missing = harness_.call("enroll_secret", Json{{"profileName", "env-profile"}});
  EXPECT_FALSE(missing.ok);
  // Only the mention of the argument's name is checked here, so the rest of the wording is free to
  // change.
  EXPECT_NE(missing.text.find("value"), std::string::npos) << missing.text;
  // A value of the wrong type is named by its kind, never echoed.
  const Reply number = harness_.call("enroll_secret", Json{{"profileName", "env-profile"}, {"value", 123456789013}});
  EXPECT_EQ(number, Reply::rejection(
                        "invalid args `value` for command `enroll_secret`: invalid type: integer, expected a string"));
}

// The key is passed twice and the missing path once, so three inputs give two verdicts, in order
// of first appearance. An unreadable path is reported inside a successful reply and does not fail
// the whole call.
TEST_F(SecretCommandsTest, ProbingKeysGivesOneVerdictPerDistinctPath) {
  const auto key = (dir_ / "id_ed25519").string();
  const auto missing = (dir_ / "missing").string();
  const Reply reply = harness_.call("probe_ssh_keys", Json{{"paths", {key, missing, key}}});
  ASSERT_TRUE(reply.ok) << reply.text;
  const Json expected = Json::array({
      {{"path", key}, {"verdict", {{"status", "encrypted"}}}},
      {{"path", missing},
       {"verdict", {{"status", "unreadable"}, {"detail", missing + ": No such file or directory (os error 2)"}}}},
  });
  EXPECT_EQ(Json::parse(reply.text), expected);
  // An empty list of paths is valid and gives an empty array.
  EXPECT_EQ(harness_.call("probe_ssh_keys", Json{{"paths", Json::array()}}), Reply::success("[]"));
}

// Every command runs with one known secret (as the enrolled value, in the
// variable a profile names, as a key passphrase and printed by `op`) while
// all log output is captured at the most verbose level.
TEST_F(SecretCommandsTest, NoSecretReachesALogLineOrAReply) {
  const std::string canary = "Velmora-Cmd-Canary-51c";
  // These replace the values from SetUp after the registry was built, so the test also relies on
  // variables being read when a secret is resolved.
  env_.set("VELMORA_CMD_SECRET", canary).set("VELMORA_CMD_PASSPHRASE", canary);
  // The new script prints the variable it inherits, so the secret also passes through a child
  // process's output.
  support::write_script(dir_ / "bin" / "op", "printf '%s\\n' \"$VELMORA_CMD_SECRET\"\n");
  // Both are set before logging is initialised below. NO_COLOR asks for plain text, as colour
  // codes could split a string that the test searches for.
  env_.set("VELMORA_LOG", "trace").set("NO_COLOR", "1");
  const auto log_file = dir_ / "captured.log";
  std::vector<Reply> replies;
  {
    // The inner scope ends the capture before the file is read back.
    support::StderrCapture capture(log_file);
    ASSERT_TRUE(core::init_logging(std::nullopt).has_value());
    for (const auto& [name, profile] : profiles_) {
      replies.push_back(harness_.call("enroll_secret", Json{{"profileName", name}, {"value", canary}}));
      replies.push_back(harness_.call("test_secret_resolve", Json{{"profileName", name}}));
    }
    // Here the secret is also the profile name. The reply may quote it, but the log may not.
    replies.push_back(harness_.call("enroll_secret", Json{{"profileName", canary}, {"value", canary}}));
    replies.push_back(harness_.call("secret_backend_availability", Json::object()));
    replies.push_back(harness_.call("probe_ssh_keys", Json{{"paths", {(dir_ / "id_ed25519").string()}}}));
    VLOG_INFO("velmora_app_lib", "secret commands done");
  }
  const auto captured = support::read_file(log_file);
  // This guards the next check: an empty capture would contain no secret either and would pass for
  // the wrong reason.
  EXPECT_NE(captured.find("secret commands done"), std::string::npos) << "the capture works";
  EXPECT_EQ(captured.find(canary), std::string::npos) << captured;
  for (const auto& reply : replies) {
    // The one reply that quotes a caller's text is the unknown profile's name.
    if (reply.text == "auth profile '" + canary + "' not found") continue;
    EXPECT_EQ(reply.text.find(canary), std::string::npos) << reply.text;
  }
  // The secret did travel: the `env` and `op` profiles resolved to it.
  const auto length = Reply::success(R"({"length":)" + std::to_string(canary.size()) + "}");
  // The text is 22 characters long, so the reply sought is {"length":22}. The key profile counts
  // too, although this text does not open the key, because resolving only fetches the passphrase.
  EXPECT_EQ(std::count(replies.begin(), replies.end(), length), 3) << "env, op and the key passphrase";
}

}  // namespace
}  // namespace velmora::commands

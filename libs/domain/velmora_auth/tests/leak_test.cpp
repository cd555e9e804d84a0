// Every secret operation and command runs with one known secret while all
// log output (at the most verbose level) is captured; the secret must appear
// in no log line and no error text.

#include "support.hpp"
#include "velmora/auth/backends/ssh_agent.hpp"
#include "velmora/auth/backends/ssh_key.hpp"
#include "velmora/auth/commands.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/core/log.hpp"
#include "velmora/runtime/blocking_pool.hpp"
#include <gtest/gtest.h>

namespace velmora::auth {
namespace {

namespace sr = inventory::secret_ref;
using inventory::SecretRef;
using testing::run_coro;
using testing::run_program;

constexpr std::string_view k_canary = "Velmora-Canary-7f3a9-QX";

SecretRef keyring(std::string key) { return SecretRef{sr::Keyring{std::move(key)}}; }
SecretRef key_file(std::string path, SecretRef passphrase) {
  return SecretRef{sr::SshKey{std::move(path), std::make_shared<const SecretRef>(std::move(passphrase))}};
}

TEST(SecretLeakTest, NoSecretReachesALogLineOrAnErrorText) {
  testing::TempDir dir;
  const auto log_file = dir / "captured.log";
  testing::EnvGuard env;
  env.set("VELMORA_LOG", "trace").set("NO_COLOR", "1");
  env.set("VELMORA_LEAK_SECRET", std::string(k_canary));

  // The peers: an `op` that prints the secret, an agent with a key, and a
  // key file whose passphrase is the secret.
  std::filesystem::create_directories(dir / "bin");
  testing::write_script(dir / "bin" / "op", "printf '%s\\n' \"$VELMORA_LEAK_SECRET\"\n");
  env.set("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
  ASSERT_EQ(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", std::string(k_canary), "-f",
                         (dir / "id_ed25519").string()})
                .exit_code,
            0);
  ASSERT_EQ(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "agent_key").string()}).exit_code,
            0);
  const auto socket = dir / "agent.sock";
  testing::Process agent({"ssh-agent", "-D", "-a", socket.string()});
  ASSERT_TRUE(testing::wait_for_socket(socket));
  env.set("SSH_AUTH_SOCK", socket.string());
  ASSERT_EQ(run_program({"ssh-add", (dir / "agent_key").string()}).exit_code, 0);

  std::vector<std::string> errors;
  auto note = [&errors](const auto& outcome) {
    if (!outcome) {
      if constexpr (requires { outcome.error().message(); }) {
        errors.push_back(outcome.error().message());
      } else {
        errors.push_back(outcome.error().message);
      }
    }
  };
  {
    testing::StderrCapture capture(log_file);
    ASSERT_TRUE(core::init_logging(std::nullopt).has_value());
    runtime::BlockingPool pool(2);
    auto registry = build_secret_registry(testing::registry_options(pool));
    ASSERT_TRUE(registry->availability().at("keyring").is_ready());
    ASSERT_TRUE(registry->availability().at("op").is_ready());
    ASSERT_TRUE(registry->availability().at("ssh_agent").is_ready());
    const auto canary = [] { return core::SecretString(k_canary); };

    // enroll_secret, on every kind of profile secret.
    const SecretRef profiles[] = {keyring("leak"),
                                  SecretRef{sr::Env{"VELMORA_LEAK_SECRET"}},
                                  SecretRef{sr::Op{"op://vault/item/password"}},
                                  SecretRef{sr::SshAgent{}},
                                  key_file((dir / "id_ed25519").string(), keyring("leak")),
                                  key_file((dir / "id_ed25519").string(), SecretRef{sr::Env{"VELMORA_LEAK_SECRET"}}),
                                  SecretRef{sr::Prompt{}},
                                  SecretRef{sr::EncryptedFile{"/x"}}};
    for (const auto& profile : profiles) note(run_coro(enroll_profile_secret(*registry, profile, canary())));
    ASSERT_TRUE(run_coro(enroll_profile_secret(*registry, keyring("leak"), canary())).has_value());

    // test_secret_resolve and resolution through the cache.
    for (const auto& profile : profiles) {
      auto tested = run_coro(test_profile_secret(*registry, profile));
      note(tested);
      auto target = secret_command_target(profile);
      if (target) note(run_coro(resolve_secret(*registry, *target)));
    }
    EXPECT_EQ(run_coro(test_profile_secret(*registry, keyring("leak")))->length, k_canary.size());
    note(run_coro(resolve_api_auth_secret(*registry, keyring("leak"))));
    note(run_coro(resolve_api_auth_secret(*registry, keyring("missing"))));

    // Keys: loaded with the secret as passphrase, and with a wrong one.
    auto loaded = run_coro(registry->ssh_key()->load_ssh_key(*registry,
                                                             key_file((dir / "id_ed25519").string(), keyring("leak"))));
    EXPECT_TRUE(loaded.has_value());
    ASSERT_TRUE(run_coro(enroll_secret_value(*registry, keyring("wrong"), core::SecretString("not-it"))).has_value());
    note(run_coro(registry->ssh_key()->load_ssh_key(*registry,
                                                    key_file((dir / "id_ed25519").string(), keyring("wrong")))));
    note(load_private_key_file((dir / "id_ed25519").string(), nullptr));
    (void)collect_key_probes(*registry, {(dir / "id_ed25519").string(), (dir / "agent_key").string()});
    (void)secret_backend_availability(*registry);
    std::fflush(stderr);
  }

  const auto captured = testing::read_file(log_file);
  // The capture works: the agent's no-pin warning is in it.
  EXPECT_NE(captured.find("ssh_agent SecretRef has no public_key_fingerprint pin"), std::string::npos) << captured;
  EXPECT_EQ(captured.find(k_canary), std::string::npos) << captured;
  EXPECT_GE(errors.size(), 8u);
  for (const auto& text : errors) EXPECT_EQ(text.find(k_canary), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora::auth

#include <gtest/gtest.h>

#include "support.hpp"
#include "velmora/auth/backends/keyring.hpp"
#include "velmora/auth/commands.hpp"
#include "velmora/auth/registry.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::auth {
namespace {

namespace sr = inventory::secret_ref;
using inventory::SecretRef;
using testing::run_coro;
using testing::run_program;

std::string lookup_with_secret_tool(const std::string& account) {
  return run_program({"secret-tool", "lookup", "service", "velmora", "account", account}).out;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override { registry_ = build_secret_registry(testing::registry_options(pool_)); }
  // The value, or the error text; the cache is skipped so that every call
  // reaches the store.
  std::string resolve(const std::string& key) {
    registry_->cache().forget(SecretRef{sr::Keyring{key}});
    auto value = run_coro(resolve_secret(*registry_, SecretRef{sr::Keyring{key}}));
    return value ? std::string(value->expose()) : value.error().message();
  }
  SecretResult<void> enroll(const std::string& key, std::string_view value) {
    return run_coro(enroll_secret_value(*registry_, SecretRef{sr::Keyring{key}}, core::SecretString(value)));
  }

  runtime::BlockingPool pool_{2};
  std::shared_ptr<SecretRegistry> registry_;
};

TEST_F(KeyringTest, TheProbeFindsTheServiceAndLeavesNoEntry) {
  EXPECT_TRUE(registry_->availability().at("keyring").is_ready());
  EXPECT_TRUE(probe_keyring().is_ready());
  const auto listed = run_program({"secret-tool", "search", "--all", "service", "velmora"});
  EXPECT_EQ(listed.out.find("__velmora_keyring_probe_"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.err.find("__velmora_keyring_probe_"), std::string::npos) << listed.err;
  EXPECT_TRUE(keyring_probe_account().starts_with("__velmora_keyring_probe_" + std::to_string(::getpid()) + "_"));
}

TEST_F(KeyringTest, EnrolledValuesResolveAndAreSeenByOtherClients) {
  const std::string value = " core-sw p\xC3\xA4ss \t";
  ASSERT_TRUE(enroll("lab-core", value).has_value());
  EXPECT_EQ(resolve("lab-core"), value);
  EXPECT_EQ(lookup_with_secret_tool("lab-core"), value);

  // The second enrolment replaces the first, and the cached value is dropped.
  ASSERT_TRUE(run_coro(resolve_secret(*registry_, SecretRef{sr::Keyring{"lab-core"}})).has_value());
  ASSERT_TRUE(enroll("lab-core", "second").has_value());
  EXPECT_EQ(run_coro(resolve_secret(*registry_, SecretRef{sr::Keyring{"lab-core"}}))->expose(), "second");
  EXPECT_EQ(lookup_with_secret_tool("lab-core"), "second");
}

TEST_F(KeyringTest, EntriesWrittenElsewhereAndMissingEntries) {
  const auto stored = run_program(
      {"sh", "-c", "printf 'from outside' | secret-tool store --label=x service velmora account outside"});
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(resolve("outside"), "from outside");
  EXPECT_EQ(resolve("never-enrolled"), "no entry for keyring reference");
  // Another service's entry with the same account is not ours.
  run_program({"sh", "-c", "printf other | secret-tool store --label=y service velmora-cloud account cloud-only"});
  EXPECT_EQ(resolve("cloud-only"), "no entry for keyring reference");
  ASSERT_TRUE(keyring_store::remove("outside").has_value());
  EXPECT_EQ(resolve("outside"), "no entry for keyring reference");
}

TEST_F(KeyringTest, ProfileCommandsOnAKeyPassphrase) {
  const SecretRef profile{
      sr::SshKey{"/never/read", std::make_shared<const SecretRef>(SecretRef{sr::Keyring{"key-pass"}})}};
  ASSERT_TRUE(run_coro(enroll_profile_secret(*registry_, profile,
                                             core::SecretString("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC")))
                  .has_value());
  auto tested = run_coro(test_profile_secret(*registry_, profile));
  ASSERT_TRUE(tested.has_value()) << tested.error().message;
  EXPECT_EQ(tested->length, 9u);
  EXPECT_EQ(registry_->cache().size(), 1u);

  ASSERT_TRUE(run_coro(enroll_profile_secret(*registry_, profile, core::SecretString(""))).has_value());
  EXPECT_EQ(registry_->cache().size(), 0u);
  EXPECT_EQ(run_coro(test_profile_secret(*registry_, profile))->length, 0u);
  auto api = run_coro(resolve_api_auth_secret(*registry_, SecretRef{sr::Keyring{"key-pass"}}));
  ASSERT_TRUE(api.has_value());
  EXPECT_TRUE(api->empty());
}

}  // namespace
}  // namespace velmora::auth

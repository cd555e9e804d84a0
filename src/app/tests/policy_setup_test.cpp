/*
 * Tests how policy tables are built from a shipped folder and an optional user folder of YAML
 * files. Each test writes or picks the folders, calls load_policy_tables, and inspects either the
 * engine and warnings or the error message. A broken shipped file or an engine with no vendors
 * fails the load, while a broken user file only adds a warning.
 */
#include "velmora/app/policy_setup.hpp"

#include <gtest/gtest.h>

#include <string>

#include "velmora/policy/check.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::app {
namespace {

using velmora::testing::TempDir;
using velmora::testing::write_file;

// The smallest policy these tests load as valid. Single-quoted YAML keeps the backslash, so the
// pattern arrives as ^show\b.
constexpr std::string_view k_gated = "mode: gated\nprecedence: block-wins\nallowed: ['^show\\b']\n";

TEST(LoadPolicyTables, ShippedFaultsEndStartUpUserFaultsAreWarnings) {
  TempDir dir;
  const auto shipped = dir / "shipped";
  const auto user = dir / "user";
  write_file(shipped / "junos.yaml", k_gated);
  write_file(user / "junos.yaml", "mode: [");
  write_file(user / "fortios.yaml", k_gated);

  auto tables = load_policy_tables(shipped, user);
  ASSERT_TRUE(tables.has_value()) << tables.error().message;
  // The two are junos from the shipped folder, since the user's junos file does not parse, and
  // fortios from the user folder.
  EXPECT_EQ(tables->engine->size(), 2u);
  ASSERT_EQ(tables->warnings.size(), 1u);
  EXPECT_TRUE(tables->warnings[0].starts_with("skipped user policy " + (user / "junos.yaml").string()));
  EXPECT_TRUE(policy::check_command(*tables->engine, inventory::parse_device_vendor("fortios"), "show x").allowed());

  auto without_user = load_policy_tables(shipped, std::nullopt);
  ASSERT_TRUE(without_user.has_value());
  EXPECT_TRUE(without_user->warnings.empty());
  EXPECT_EQ(without_user->engine->size(), 1u);

  write_file(shipped / "nxos.yaml", "mode: gated\n");
  // The user folder still holds its broken junos.yaml, so the first pass also shows that the
  // shipped fault is what gets reported when both folders have one.
  for (const auto& u : {std::optional<std::filesystem::path>(user), std::optional<std::filesystem::path>()}) {
    auto failed = load_policy_tables(shipped, u);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "policy load failed: policy file " + (shipped / "nxos.yaml").string() +
                                          " schema: mode: gated requires `precedence:` (block-wins or allow-wins)");
  }
}

TEST(LoadPolicyTables, AnEngineWithoutVendorsEndsStartUp) {
  TempDir dir;
  // Nothing has been written to either folder yet, so no vendor can come from them.
  auto failed = load_policy_tables(dir / "empty", dir / "user");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "no vendor policies loaded from " + (dir / "empty").string() +
                                        "; the installer may not have bundled the policies/ directory correctly");
  // A user vendor is enough.
  write_file(dir / "user" / "fortios.yaml", k_gated);
  EXPECT_TRUE(load_policy_tables(dir / "empty", dir / "user").has_value());
}

TEST(LoadPolicyTables, TheShippedFolderOfTheSourceTreeLoads) {
  auto tables = load_policy_tables(std::filesystem::path(VELMORA_SOURCE_DIR) / "policies", std::nullopt);
  ASSERT_TRUE(tables.has_value()) << tables.error().message;
  // Adding or removing a vendor in the source tree's policies folder means changing this count.
  EXPECT_EQ(tables->engine->size(), 9u);
}

}  // namespace
}  // namespace velmora::app

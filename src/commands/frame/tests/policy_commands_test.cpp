/*
 * Checks the policy commands through the bridge, with policy files written to a temporary folder.
 * The fixture registers the commands, and load builds the tables from a shipped and a user folder
 * and manages them as the PolicyState that get_policy_settings reads. The files must be written
 * before load, which reads them once. The tests then compare the replies and the saved
 * configuration file; the last one checks vendor names without the bridge.
 */
#include "velmora/commands/frame/policy_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "settings_test_support.hpp"
#include "velmora/bridge/testing/harness.hpp"
#include "velmora/commands/kernel/policy_tables.hpp"
#include "velmora/policy/engine.hpp"

namespace velmora::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using velmora::testing::read_file;
using velmora::testing::write_file;

class PolicyCommandsTest : public velmora::testing::SettingsTest {
 protected:
  PolicyCommandsTest() { register_policy_commands(h.registry()); }

  // The policy state holding the tables loaded from the two folders.
  void load(const fs::path& shipped, const fs::path& user) {
    auto built = policy::load_policies_with_user_layer(shipped, user);
    // A fatal assertion needs a function that returns void, which is why load hands nothing back.
    ASSERT_TRUE(built.has_value()) << built.error().text();
    auto tables = std::make_shared<PolicyTables>();
    tables->engine = std::make_shared<const policy::PolicyEngine>(std::move(built->engine));
    tables->warnings = std::move(built->warnings);
    auto state = std::make_shared<PolicyState>();
    state->tables = std::move(tables);
    h.states().manage(std::move(state));
  }

  Json call(std::string_view name, Json args = Json::object()) {
    const auto r = h.call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? Json::parse(r.text) : Json();
  }

  bridge::testing::Harness h;
};

// The doubled backslash is C++ escaping: YAML receives ^show\b in single quotes, where a backslash
// stands for itself.
constexpr std::string_view k_gated = "mode: gated\nprecedence: block-wins\nallowed: ['^show\\b']\n";

TEST_F(PolicyCommandsTest, ReportsLoadedVendorsAndWarnings) {
  write_file(tmp() / "shipped" / "nxos.yaml", k_gated);
  write_file(tmp() / "shipped" / "arista_eos.yaml", k_gated);
  write_file(tmp() / "user" / "fortios.yaml", k_gated);
  // Names a vendor that is also shipped and asks for another precedence, which must be ignored
  // with a warning.
  write_file(tmp() / "user" / "nxos.yaml", "mode: gated\nprecedence: allow-wins\n");
  // The list is never closed, so the file fails to parse; it is skipped with a warning, and junos
  // is missing from the vendors.
  write_file(tmp() / "user" / "junos.yaml", "mode: [");
  load(tmp() / "shipped", tmp() / "user");

  const std::string junos = (tmp() / "user" / "junos.yaml").string();
  const Json reply = call("get_policy_settings");
  ASSERT_EQ(reply.size(), 4u);
  // Null although a user folder was loaded: load gets its path directly, while the reply reads the
  // configuration, where none is set.
  EXPECT_EQ(reply["user_dir"], Json(nullptr));
  EXPECT_EQ(reply["env_override"], Json(false));
  // Sorted, with fortios added from the user folder; nxos is in both folders but appears once.
  EXPECT_EQ(reply["vendors"], (Json{"arista_eos", "fortios", "nxos"}));
  ASSERT_EQ(reply["warnings"].size(), 2u);
  // Only the beginning is compared, because the parser's own words follow it.
  EXPECT_TRUE(reply["warnings"][0].get<std::string>().starts_with("skipped user policy " + junos + ": policy file " +
                                                                  junos + " failed to parse: "));
  EXPECT_EQ(reply["warnings"][1],
            "user policy for 'nxos' set precedence AllowWins; ignored — a shipped vendor's precedence (BlockWins) is "
            "not user-overridable (it would dissolve the floor)");
  // The keys in the order of the record.
  EXPECT_TRUE(
      h.call("get_policy_settings", Json::object()).text.starts_with("{\"user_dir\":null,\"env_override\":false,"));
}

TEST_F(PolicyCommandsTest, SavedFolderShowsAtOnceTheTablesStayUntilTheNextStart) {
  write_file(tmp() / "shipped" / "junos.yaml", k_gated);
  load(tmp() / "shipped", tmp() / "none");
  // The spaces around the path are trimmed before it is saved, as the file's text below shows.
  EXPECT_EQ(call("set_user_policies_dir", {{"dir", "  /srv/policies  "}}), Json(nullptr));
  EXPECT_EQ(read_file(default_config()), "[policy]\nuser_dir = \"/srv/policies\"\n");
  Json reply = call("get_policy_settings");
  EXPECT_EQ(reply["user_dir"], "/srv/policies");
  // Still the vendor found by load, although the folder in the same reply is already the new one.
  EXPECT_EQ(reply["vendors"], (Json{"junos"}));
  EXPECT_EQ(reply["warnings"], Json::array());

  // The variable wins over the saved folder, and its value is trimmed too.
  set_env("VELMORA_USER_POLICIES", " /env/p ");
  reply = call("get_policy_settings");
  EXPECT_EQ(reply["user_dir"], "/env/p");
  EXPECT_EQ(reply["env_override"], Json(true));
  // Removed again, or the null folders expected below would read /env/p.
  set_env("VELMORA_USER_POLICIES", std::nullopt);

  EXPECT_EQ(call("set_user_policies_dir", {{"dir", nullptr}}), Json(nullptr));
  EXPECT_EQ(call("get_policy_settings")["user_dir"], Json(nullptr));
  // Leaving dir out is accepted just as null is, and the folder stays unset.
  EXPECT_EQ(call("set_user_policies_dir", Json::object()), Json(nullptr));
  EXPECT_EQ(call("get_policy_settings")["user_dir"], Json(nullptr));
}

// The user policy folder, like every folder setting, is never the root, a
// folder of the system or one of the program's own folders.
TEST_F(PolicyCommandsTest, TheFolderIsNeverTheSystemsNorTheProgramsOwn) {
  const std::string app = app_data().string();
  struct Case {
    std::string dir;
    std::string refusal;  // what the refusal names; empty: accepted
  };
  // The refusals tell a system folder itself, such as /usr, from one inside it, where /etc/velmora
  // is refused with /etc named. Within the program's data the closer folder is named:
  // logs/policies is refused for the log folder, not the settings folder.
  const Case cases[] = {
      {"/", "it is a folder of the system"},
      {"/usr", "it is a folder of the system"},
      {"/etc/velmora", "it is inside a folder of the system (/etc)"},
      {app, "it is inside the program's own settings folder (" + app + ")"},
      {app + "/logs/policies", "it is inside the program's own log folder (" + app + "/logs)"},
      {(tmp() / "policies").string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    // Read before the call, so that a refusal can be shown to leave the file unchanged; a file
    // that does not exist counts as empty.
    const std::string before = fs::exists(default_config()) ? read_file(default_config()) : "";
    const auto r = h.call("set_user_policies_dir", {{"dir", c.dir}});
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.ok) << r.text;
      EXPECT_EQ(read_file(default_config()), "[policy]\nuser_dir = \"" + c.dir + "\"\n");
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "cannot use " + c.dir + " as the user policy folder: " + c.refusal + "; choose another folder");
    EXPECT_EQ(fs::exists(default_config()) ? read_file(default_config()) : "", before);
  }
}

TEST(PolicyVendors, VendorNamesKeepTheirOrder) {
  using Kind = inventory::DeviceVendor::Kind;
  const std::vector<inventory::DeviceVendor> vendors = {
      inventory::DeviceVendor(Kind::unknown), inventory::DeviceVendor(Kind::nxos),
      inventory::DeviceVendor::custom_vendor("fortios"), inventory::DeviceVendor(Kind::arista_eos),
      inventory::DeviceVendor::custom_vendor("")};
  // Nothing is sorted or filtered out: unknown stays first, and a custom vendor with an empty name
  // gives an empty string.
  EXPECT_EQ(collect_vendor_names(vendors), (std::vector<std::string>{"unknown", "nxos", "fortios", "arista_eos", ""}));
  EXPECT_TRUE(collect_vendor_names({}).empty());
}

}  // namespace
}  // namespace velmora::commands

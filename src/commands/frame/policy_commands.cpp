/*
 * Reports the policy settings to the page and saves the folder for user policies. The report joins
 * two sources: the folder and the environment override are read from the configuration on each
 * call, while vendors and warnings come from the tables held in PolicyState. Saving a folder
 * leaves those tables alone, so a report can name a new folder beside the old vendors.
 */
#include "velmora/commands/frame/policy_commands.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "velmora/config/config_file.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/config/page_paths.hpp"
#include "velmora/config/switches.hpp"
#include "velmora/policy/engine.hpp"

namespace velmora::commands {

using boost::asio::awaitable;

config::PolicySettings policy_settings_view(const PolicyTables& tables) {
  config::PolicySettings out;
  out.env_override = config::env_is_set("VELMORA_USER_POLICIES");
  if (auto dir = config::user_policies_settings()) out.user_dir = dir->string();
  for (const auto& vendor : policy::policy_engine_snapshot(*tables.engine)) out.vendors.emplace_back(vendor.text());
  // Sorted, so the reply does not depend on the order of the engine's snapshot.
  std::ranges::sort(out.vendors);
  out.warnings = tables.warnings;
  return out;
}

namespace {

awaitable<Result<config::PolicySettings>> get_policy_settings(PolicyState& policy) {
  co_return policy_settings_view(*policy.tables);
}

awaitable<Result<void>> set_user_policies_dir(std::optional<std::filesystem::path> dir) {
  // The view points into dir, a by-value parameter that lives in the coroutine frame and so
  // outlasts both uses.
  const auto text = dir ? std::optional<std::string_view>(dir->native()) : std::nullopt;
  // Checked before the save, so a refused folder leaves the stored setting as it was.
  if (auto ok = config::check_setting_folder_text(text, "user policy folder", std::nullopt); !ok) co_return ok;
  co_return config::set_user_policies_dir_config(text);
}

}  // namespace

void register_policy_commands(bridge::CommandRegistry& registry) {
  registry.task("get_policy_settings", &get_policy_settings);
  registry.task("set_user_policies_dir", &set_user_policies_dir);
}

// Keeps the order and any duplicates of the input, unlike the sorted list in policy_settings_view.
std::vector<std::string> collect_vendor_names(std::vector<inventory::DeviceVendor> vendors) {
  std::vector<std::string> names;
  names.reserve(vendors.size());
  for (const auto& vendor : vendors) names.emplace_back(inventory::device_vendor_text(vendor));
  return names;
}

}  // namespace velmora::commands

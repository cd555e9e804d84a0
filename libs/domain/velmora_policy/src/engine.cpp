/*
 * Builds the vendor table that command checks read, and copies its contents out for display.
 * load_shipped_policies gathers the policies in a RuleTable; freeze then prunes the phrasebooks
 * and moves each policy into a shared const object. Pruning has to come first, because the
 * policies are const once they are in the engine.
 */
#include "velmora/policy/engine.hpp"

#include "engine_build.hpp"
#include "velmora/policy/check.hpp"

namespace velmora::policy {

void prune_phrasebooks(RuleTable& rules) {
  // The check reads the rules through an engine; a view of the unpruned
  // policies serves, since the phrasebook takes no part in a verdict.
  PolicyEngine probe;
  for (auto& [vendor, r] : rules) {
    // The empty deleter leaves ownership with `rules`. The probe is local, so these pointers are
    // gone before freeze moves the policies out.
    probe.emplace(vendor, VendorRules{std::shared_ptr<const CompiledPolicy>(&r.effective, [](const CompiledPolicy*) {}),
                                      r.floor});
  }
  for (auto& [vendor, r] : rules) {
    std::vector<std::string> kept;
    for (auto& entry : r.effective.phrasebook) {
      // An unrestricted verdict is not a denial, so such entries stay. A floor block removes an
      // entry even if the effective policy allows it.
      if (!check_command(probe, vendor, entry).denied()) kept.push_back(std::move(entry));
    }
    r.effective.phrasebook = std::move(kept);
  }
}

PolicyEngine freeze(RuleTable&& rules) {
  prune_phrasebooks(rules);
  PolicyEngine engine;
  for (auto& [vendor, r] : rules) {
    engine.emplace(vendor, VendorRules{std::make_shared<const CompiledPolicy>(std::move(r.effective)), r.floor});
  }
  return engine;
}

LoadResult<PolicyEngine> load_shipped_policies(const std::filesystem::path& shipped) {
  auto pairs = read_shipped_policies(shipped);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  RuleTable rules;
  // Should two files yield the same vendor, the later one in file-name order replaces the earlier.
  // The null floor means that the effective policy decides alone.
  for (auto& [vendor, policy] : *pairs) rules.insert_or_assign(vendor, MutableRules{std::move(policy), nullptr});
  return freeze(std::move(rules));
}

std::vector<inventory::DeviceVendor> policy_engine_snapshot(const PolicyEngine& engine) {
  std::vector<inventory::DeviceVendor> out;
  out.reserve(engine.size());
  // The order is that of the hash table, so callers cannot rely on it.
  for (const auto& entry : engine) out.push_back(entry.first);
  return out;
}

std::optional<VendorPolicyView> vendor_policy_view(const PolicyEngine& engine, const inventory::DeviceVendor& vendor) {
  const VendorRules* rules = find_vendor_rules(engine, vendor);
  // A vendor without an effective policy counts as absent, as in check_command. The view shows the
  // effective policy alone and does not tell whether a floor exists.
  if (!rules || !rules->effective) return std::nullopt;
  const CompiledPolicy& p = *rules->effective;
  return VendorPolicyView{
      p.allowed.sources(), p.blocked.sources(), p.pipe_allowed.sources(), p.pipe_blocked.sources(), p.phrasebook,
      p.warning,           p.precedence};
}

std::vector<std::pair<inventory::DeviceVendor, VendorPolicyView>> collect_vendor_policy_views(
    const PolicyEngine& engine, const std::vector<inventory::DeviceVendor>& vendors) {
  std::vector<std::pair<inventory::DeviceVendor, VendorPolicyView>> out;
  for (const auto& vendor : vendors) {
    if (auto view = vendor_policy_view(engine, vendor)) out.emplace_back(vendor, std::move(*view));
  }
  return out;
}

std::string no_vendor_policies_text(const std::filesystem::path& shipped) {
  return "no vendor policies loaded from " + shipped.string() +
         "; the installer may not have bundled the policies/ directory correctly";
}

}  // namespace velmora::policy

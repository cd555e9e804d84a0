/*
 * Builds a policy engine from shipped policies with user policies laid over them. Both sets are
 * read first, then each user policy is added as it stands, dropped or merged, depending on the
 * shipped policy for the same vendor. Shipped vendors without a user policy are filled in last,
 * and the finished table is frozen. Conflicts with a shipped policy become warnings returned
 * beside the engine.
 */
#include <string>

#include "engine_build.hpp"
#include "velmora/policy/engine.hpp"

namespace velmora::policy {

namespace {

// A user policy added to a shipped gated one: the shipped lists first, so a
// match of a merged list names the shipped pattern; shipped aliases win.
CompiledPolicy merge(const CompiledPolicy& shipped, const CompiledPolicy& user) {
  CompiledPolicy m;
  m.allowed = PatternList::concat(shipped.allowed, user.allowed);
  m.blocked = PatternList::concat(shipped.blocked, user.blocked);
  m.pipe_allowed = PatternList::concat(shipped.pipe_allowed, user.pipe_allowed);
  m.pipe_blocked = PatternList::concat(shipped.pipe_blocked, user.pipe_blocked);
  m.phrasebook = shipped.phrasebook;
  m.phrasebook.insert(m.phrasebook.end(), user.phrasebook.begin(), user.phrasebook.end());
  // Starting from the user's aliases and assigning the shipped ones over them is what makes
  // shipped win: a user "sh: reload" gives way to a shipped "sh: show".
  m.aliases = user.aliases;
  for (const auto& [word, replacement] : shipped.aliases) m.aliases.insert_or_assign(word, replacement);
  m.precedence = shipped.precedence;
  return m;
}

}  // namespace

LoadResult<EngineWithWarnings> load_policies_with_user_layer(const std::filesystem::path& shipped,
                                                             const std::filesystem::path& user) {
  auto shipped_pairs = read_shipped_policies(shipped);
  // Failing to read the shipped policies ends the load, while the user reader hands back warnings
  // next to whatever policies it has.
  if (!shipped_pairs) return std::unexpected(std::move(shipped_pairs.error()));
  UserPolicies user_policies = read_user_policies(user);
  std::vector<std::string> warnings = std::move(user_policies.warnings);

  std::unordered_map<inventory::DeviceVendor, std::shared_ptr<const CompiledPolicy>, DeviceVendorHash> shipped_by_vendor;
  for (auto& [vendor, policy] : *shipped_pairs) {
    shipped_by_vendor.insert_or_assign(vendor, std::make_shared<const CompiledPolicy>(std::move(policy)));
  }

  RuleTable rules;
  for (auto& [vendor, u] : user_policies.policies) {
    const auto found = shipped_by_vendor.find(vendor);
    if (found == shipped_by_vendor.end()) {
      // There is no shipped policy to hold on to here, so the user's own precedence and mode stay
      // in force and the second member is null.
      rules.insert_or_assign(vendor, MutableRules{std::move(u), nullptr});
      continue;
    }
    const std::shared_ptr<const CompiledPolicy>& s = found->second;
    const std::string name(vendor.text());
    if (s->unrestricted()) {
      warnings.push_back("user policy for '" + name +
                         "' ignored — the shipped vendor is unrestricted (no allow/block lists are evaluated; every "
                         "command is gated by the per-command approval modal)");
      rules.insert_or_assign(vendor, MutableRules{*s, nullptr});
      continue;
    }
    // This warning and the next drop only the setting they name; the user's lists and aliases are
    // still merged below.
    if (u.precedence != s->precedence) {
      warnings.push_back("user policy for '" + name + "' set precedence " + std::string(precedence_name(u.precedence)) +
                         "; ignored — a shipped vendor's precedence (" + std::string(precedence_name(s->precedence)) +
                         ") is not user-overridable (it would dissolve the floor)");
    }
    if (u.unrestricted()) {
      warnings.push_back("user policy for '" + name +
                         "' set mode: unrestricted; ignored — a shipped vendor cannot be downgraded to unrestricted (it "
                         "would dissolve the floor)");
    }
    // The shipped policy travels beside the merged one, so its blocks can still be applied when a
    // merged allow pattern matches the same command.
    rules.insert_or_assign(vendor, MutableRules{merge(*s, u), s});
  }
  for (const auto& [vendor, s] : shipped_by_vendor) {
    if (!rules.contains(vendor)) rules.emplace(vendor, MutableRules{*s, nullptr});
  }
  return EngineWithWarnings{freeze(std::move(rules)), std::move(warnings)};
}

}  // namespace velmora::policy

#pragma once

// The verdict on one proposed device command. A pure function of the
// engine, the vendor and the text: no I/O, no lock, never fails.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/inventory/device.hpp"
#include "velmora/policy/records.hpp"

namespace velmora::policy {

enum class DenyKind { blocked, default_deny };

struct PolicyDecision {
  enum class Verdict { allow, unrestricted, deny };
  Verdict verdict = Verdict::deny;
  // The warning of an unrestricted verdict, the reason of a denial.
  std::string text;
  DenyKind kind = DenyKind::default_deny;

  static PolicyDecision allow() { return {Verdict::allow, {}, DenyKind::default_deny}; }
  static PolicyDecision unrestricted_with(std::string warning) {
    return {Verdict::unrestricted, std::move(warning), DenyKind::default_deny};
  }
  static PolicyDecision deny(DenyKind kind, std::string reason) { return {Verdict::deny, std::move(reason), kind}; }

  bool allowed() const noexcept { return verdict == Verdict::allow; }
  bool denied() const noexcept { return verdict == Verdict::deny; }
  friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

// "allow", "unrestricted: <warning>", "deny (blocked): <reason>" or
// "deny (default): <reason>"; for logs and test output.
std::string describe(const PolicyDecision& d);
inline void PrintTo(const PolicyDecision& d, std::ostream* os) { *os << describe(d); }

PolicyDecision check_command(const PolicyEngine& engine, const inventory::DeviceVendor& vendor,
                             std::string_view command);
PolicyDecision evaluate_command(const CompiledPolicy& policy, std::string_view command);
std::optional<std::string_view> first_matching_pattern(const PatternList& patterns, std::string_view text);

}  // namespace velmora::policy

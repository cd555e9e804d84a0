/*
 * Turns one command into a verdict for a vendor. check_command screens the raw text, looks up the
 * vendor's rules, lets the floor policy object first and then judges by the effective policy.
 * evaluate does the judging for one policy: it works on the canonical text, passes it through the
 * shell screens, then matches the head and after it the later pipe stages. A command is allowed
 * only by reaching the end of evaluate; each earlier return there is a denial or the unrestricted
 * verdict.
 */
#include "velmora/policy/check.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "velmora/core/white_space.hpp"
#include "velmora/policy/pipe.hpp"

namespace velmora::policy {

namespace {

PolicyDecision blocked(std::string_view prefix, std::string_view pattern) {
  std::string reason;
  reason.reserve(prefix.size() + pattern.size());
  reason.append(prefix).append(pattern);
  return PolicyDecision::deny(DenyKind::blocked, std::move(reason));
}

// The quote-agnostic screen: every piece between vertical bars, trimmed,
// the head's piece and empty ones included.
std::optional<std::string_view> pipe_blocked_piece(const PatternList& pipe_blocked, std::string_view c) {
  if (pipe_blocked.empty()) return std::nullopt;
  std::size_t start = 0;
  // Bars inside quotes cut as well: a "b|c" gives the pieces a "b and c". The last piece runs to
  // the end of the text and is tested before the loop gives up.
  for (;;) {
    const std::size_t bar = c.find('|', start);
    const std::size_t end = bar == std::string_view::npos ? c.size() : bar;
    const std::string_view piece = core::trim_white_space(c.substr(start, end - start));
    if (auto hit = pipe_blocked.first_match(piece)) return hit;
    if (bar == std::string_view::npos) return std::nullopt;
    start = bar + 1;
  }
}

PolicyDecision evaluate(const CompiledPolicy& policy, std::string_view command) {
  // An unrestricted policy answers before any parsing, so the shell screens, the pattern lists and
  // the empty-command denial below apply to gated policies only.
  if (policy.warning) return PolicyDecision::unrestricted_with(*policy.warning);
  const std::string c = canonicalize_command(command, policy.aliases);
  if (c.empty()) return PolicyDecision::deny(DenyKind::default_deny, "default-deny: empty command");
  // The reader and the stages it hands out are views into `c`, which therefore has to outlive
  // them.
  StageReader stages(c);
  const std::string_view head = *stages.next();

  if (has_unquoted_redirection(c)) {
    return PolicyDecision::deny(DenyKind::blocked,
                                "blocked: output redirection ('>' / '>>') writes to the device filesystem");
  }
  // The raw text too: normalisation can fold a '>' into another character
  // (U+003E U+0338 is U+226F) that the device never sees.
  if (auto hazard = shell_hazard(c)) return PolicyDecision::deny(DenyKind::blocked, std::string(*hazard));
  // When canonicalisation changed nothing, a second scan would give the same answer and is left
  // out.
  if (command != c) {
    if (auto hazard = shell_hazard(command)) return PolicyDecision::deny(DenyKind::blocked, std::string(*hazard));
  }

  if (auto hit = pipe_blocked_piece(policy.pipe_blocked, c)) {
    return blocked("pipe stage blocked (quote-agnostic): matched ", *hit);
  }

  // Both lists are matched first because precedence counts only when both hit. A blocked match
  // alone denies, no match at all is a default-deny, and a double match denies under block_wins
  // but goes on to the pipe stages under allow_wins.
  const auto b = policy.blocked.first_match(head);
  const auto a = policy.allowed.first_match(head);
  if (!a && b) return blocked("blocked: matched ", *b);
  if (!a) return PolicyDecision::deny(DenyKind::default_deny, "default-deny: no allowed match");
  if (b && policy.precedence == Precedence::block_wins) return blocked("blocked (block-wins): matched ", *b);

  // The head has already been taken from the reader, so only later stages arrive here. Precedence
  // plays no part: a pipe_blocked match denies before pipe_allowed is asked, and one unlisted
  // stage is enough to deny the whole line.
  while (const auto next = stages.next()) {
    const std::string_view stage = *next;
    if (stage.empty()) return PolicyDecision::deny(DenyKind::default_deny, "default-deny: empty pipe stage");
    if (auto p = policy.pipe_blocked.first_match(stage)) return blocked("pipe stage blocked: matched ", *p);
    if (!policy.pipe_allowed.first_match(stage)) {
      return PolicyDecision::deny(DenyKind::default_deny, "pipe stage default-deny: no allowed match");
    }
  }
  return PolicyDecision::allow();
}

}  // namespace

std::string describe(const PolicyDecision& d) {
  switch (d.verdict) {
    case PolicyDecision::Verdict::allow: return "allow";
    case PolicyDecision::Verdict::unrestricted: return "unrestricted: " + d.text;
    case PolicyDecision::Verdict::deny: break;
  }
  return (d.kind == DenyKind::blocked ? "deny (blocked): " : "deny (default): ") + d.text;
}

std::optional<std::string_view> first_matching_pattern(const PatternList& patterns, std::string_view text) {
  return patterns.first_match(text);
}

PolicyDecision evaluate_command(const CompiledPolicy& policy, std::string_view command) {
  return evaluate(policy, command);
}

PolicyDecision check_command(const PolicyEngine& engine, const inventory::DeviceVendor& vendor,
                             std::string_view command) {
  // This comes before the rule lookup, so it holds for unrestricted vendors and for vendors
  // without rules too.
  if (auto c = first_control_character(command)) {
    return PolicyDecision::deny(DenyKind::default_deny,
                                fmt::format("control character U+{:04X} in command — single-line commands only",
                                            static_cast<std::uint32_t>(*c)));
  }
  const VendorRules* rules = find_vendor_rules(engine, vendor);
  if (!rules || !rules->effective) {
    return PolicyDecision::deny(DenyKind::default_deny, "no policy registered for vendor " + std::string(vendor.text()));
  }
  if (rules->floor) {
    // Only a blocked denial from the floor is final. Its default-deny is passed over, so the
    // effective policy may allow commands the floor does not list but cannot lift a block.
    PolicyDecision floor = evaluate(*rules->floor, command);
    if (floor.denied() && floor.kind == DenyKind::blocked) return floor;
  }
  return evaluate(*rules->effective, command);
}

}  // namespace velmora::policy

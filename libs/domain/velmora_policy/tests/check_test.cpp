/*
 * Tests the command check from raw text to decision, then the helpers it builds on: canonical
 * form, pipe splitting and pattern search. Policies are written as YAML and compiled through the
 * loader, so the loader's own normalisation is part of what is exercised. Many commands would trip
 * several screens at once; the expected reason then pins down which screen answers first.
 */
#include "velmora/policy/check.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "policy_fixture.hpp"
#include "velmora/policy/pipe.hpp"

namespace velmora::policy {
namespace {

using inventory::DeviceVendor;
using Kind = DeviceVendor::Kind;
using test::compile;

// The aliases are chosen to interact: "a" expands to text starting with "b", itself an alias,
// which shows whether expansion repeats. '^count$' is anchored at both ends, so "count" passes as
// a pipe stage but "count x" would not.
constexpr std::string_view k_rules = R"(mode: gated
precedence: block-wins
canonicalization:
  aliases:
    SH: Show
    a: b c
    b: x
allowed: ['^show\b', '^echo\b', '^b c\b']
blocked: ['^show running-config\b', '^reload\b']
pipe_allowed: ['^include\b', '^count$']
pipe_blocked: ['^save\b']
)";

struct Expect {
  const char* command;
  PolicyDecision decision;
};

PolicyDecision deny(DenyKind kind, std::string reason) { return PolicyDecision::deny(kind, std::move(reason)); }

// The trace puts the command into the failure message, and EXPECT_EQ carries on after a mismatch,
// so one bad row does not hide the rows after it.
void expect_all(const PolicyEngine& engine, const DeviceVendor& vendor, const std::vector<Expect>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(check_command(engine, vendor, c.command), c.decision);
  }
}

// Registers a single vendor with no shipped policy behind it (the null second member), so
// decisions rest on the given YAML alone.
PolicyEngine engine_of(std::string_view yaml, DeviceVendor vendor = DeviceVendor(Kind::junos)) {
  PolicyEngine e;
  e.emplace(vendor, VendorRules{std::make_shared<const CompiledPolicy>(compile(yaml)), nullptr});
  return e;
}

TEST(CheckCommand, EveryScreenInOrder) {
  const PolicyEngine engine = engine_of(k_rules);
  const DeviceVendor junos(Kind::junos);
  const auto blocked = DenyKind::blocked;
  const auto none = DenyKind::default_deny;
  // Three rows worth tracing. "a d" becomes "b c d", which '^b c\b' allows; a second expansion
  // would give "x c d" and a default deny. "include 'x|save y'" is one allowed stage when quotes
  // count, but cutting at every bar leaves the piece "save y'", which '^save\b' blocks. "show
  // running-config" matches both an allowed and a blocked pattern, hence the "(block-wins)"
  // wording that "reload in 5", matching only a blocked one, does not get.
  expect_all(
      engine, junos,
      {
                 // Control characters, before anything else.
          {"show\tversion", deny(none, "control character U+0009 in command — single-line commands only")},
          {"show version\n", deny(none, "control character U+000A in command — single-line commands only")},
          {"show \x7fversion", deny(none, "control character U+007F in command — single-line commands only")},
          {"show \u0085 > x", deny(none, "control character U+0085 in command — single-line commands only")},
                 // Canonical form.
          {"", deny(none, "default-deny: empty command")},
          {"  \u00a0 ", deny(none, "default-deny: empty command")},
          {"SHOW  Version", PolicyDecision::allow()},
          {"show\u00a0version", PolicyDecision::allow()},
          {"SH ver", PolicyDecision::allow()},
          {"a d", PolicyDecision::allow()},  // "b c d": the alias value is not expanded again
                 // Output redirection, later stages included.
          {"echo a>b", deny(blocked, "blocked: output redirection ('>' / '>>') writes to the device filesystem")},
          {"show version | include x >> y",
           deny(blocked, "blocked: output redirection ('>' / '>>') writes to the device filesystem")},
          {"echo 'a>b'", PolicyDecision::allow()},
          {"echo \"a>b\"", PolicyDecision::allow()},
                 // The quote-agnostic pipe screen, the head's piece included.
          {"show run | include 'x|save y'", deny(blocked, "pipe stage blocked (quote-agnostic): matched ^save\\b")},
          {"save | count", deny(blocked, "pipe stage blocked (quote-agnostic): matched ^save\\b")},
                 // Head.
          {"reload in 5", deny(blocked, "blocked: matched ^reload\\b")},
          {"configure", deny(none, "default-deny: no allowed match")},
          {"show running-config", deny(blocked, "blocked (block-wins): matched ^show running-config\\b")},
                 // Later stages.
          {"show version |", deny(none, "default-deny: empty pipe stage")},
          {"show version || count", deny(none, "default-deny: empty pipe stage")},
          {"show version | include x | save", deny(blocked, "pipe stage blocked (quote-agnostic): matched ^save\\b")},
          {"show version | except x", deny(none, "pipe stage default-deny: no allowed match")},
          {"show version | include 'x|y' | count", PolicyDecision::allow()},
      });
}

// The dots in the pattern stand for the two quote characters. Cutting at every bar gives "include
// 'x" and "y'", and neither can match a pattern that needs the bar itself. The whole stage
// "include 'x|y'" matches both pipe lists, so the expected denial also shows that the blocked one
// takes priority.
TEST(CheckCommand, PipeBlockedWinsOverPipeAllowedInLaterStages) {
  // A stage that only the split-aware check sees: the quote-agnostic screen
  // tests pieces, which differ from stages when a bar is quoted.
  const PolicyEngine engine = engine_of(R"(mode: gated
precedence: block-wins
allowed: ['^show\b']
pipe_allowed: ['^include\b']
pipe_blocked: ['include .x\|y.$']
)");
  EXPECT_EQ(check_command(engine, DeviceVendor(Kind::junos), "show run | include 'x|y'"),
            deny(DenyKind::blocked, "pipe stage blocked: matched include .x\\|y.$"));
}

// The head matches both lists and passes because allow wins, but that settles the head alone:
// "count" is not in pipe_allowed, so the second command is still denied.
TEST(CheckCommand, AllowWinsGoesOnToTheStages) {
  const PolicyEngine engine = engine_of(R"(mode: gated
precedence: allow-wins
allowed: ['^show\b']
blocked: ['^show running-config\b']
pipe_allowed: ['^include\b']
)");
  const DeviceVendor junos(Kind::junos);
  EXPECT_EQ(check_command(engine, junos, "show running-config | include x"), PolicyDecision::allow());
  EXPECT_EQ(check_command(engine, junos, "show running-config | count"),
            deny(DenyKind::default_deny, "pipe stage default-deny: no allowed match"));
}

// Custom vendor names are matched with their case, so "FortiOS" does not find the rules registered
// for "fortios". The reason repeats the name as it was asked for, and a default-constructed vendor
// reads "unknown".
TEST(CheckCommand, VendorLookup) {
  const PolicyEngine engine = engine_of(k_rules, DeviceVendor::custom_vendor("fortios"));
  expect_all(engine, DeviceVendor::custom_vendor("FortiOS"),
             {{"show version", deny(DenyKind::default_deny, "no policy registered for vendor FortiOS")}});
  expect_all(engine, DeviceVendor(),
             {{"show version", deny(DenyKind::default_deny, "no policy registered for vendor unknown")}});
  expect_all(engine, DeviceVendor::custom_vendor("fortios"), {{"show version", PolicyDecision::allow()}});
  expect_all(PolicyEngine{}, DeviceVendor(Kind::nxos),
             {{"show version", deny(DenyKind::default_deny, "no policy registered for vendor nxos")}});
}

// An unrestricted vendor gets the same answer for redirection, separators and even an empty
// command, and its '^x' list is not consulted. The control character screen still comes first. The
// warning keeps its outer spaces, so it must not be trimmed on the way.
TEST(CheckCommand, UnrestrictedVendorAnswersWithItsWarning) {
  const PolicyEngine engine = engine_of("mode: unrestricted\nwarning: ' every command is yours '\nallowed: ['^x']\n");
  const auto warned = PolicyDecision::unrestricted_with(" every command is yours ");
  expect_all(engine, DeviceVendor(Kind::junos),
             {{"rm -rf / > x; reboot", warned},
              {"", warned},
              {"show\tx",
               deny(DenyKind::default_deny, "control character U+0009 in command — single-line commands only")}});
}

// The merged policy has no blocked list and allows '^request\b' with allow-wins, so the denial can
// only come from the shipped policy. "monitor" is allowed though the shipped list lacks it: the
// shipped policy contributes its blocks here, not its default deny.
TEST(CheckCommand, FloorKeepsShippedBlocksOnly) {
  const CompiledPolicy shipped = compile(R"(mode: gated
precedence: block-wins
allowed: ['^show\b']
blocked: ['^request\b']
)");
  const CompiledPolicy merged = compile(R"(mode: gated
precedence: allow-wins
allowed: ['^show\b', '^request\b', '^monitor\b']
)");
  PolicyEngine engine;
  engine.emplace(DeviceVendor(Kind::junos), VendorRules{std::make_shared<const CompiledPolicy>(merged),
                                                        std::make_shared<const CompiledPolicy>(shipped)});
  expect_all(engine, DeviceVendor(Kind::junos),
             {{"request system reboot", deny(DenyKind::blocked, "blocked: matched ^request\\b")},
              {"monitor interface ge-0/0/0", PolicyDecision::allow()},
              {"show version", PolicyDecision::allow()}});
}

// Shell syntax that would run a second command, read a file or join the
// next line is refused for gated vendors wherever the shell would act on it.
TEST(CheckCommand, ShellHazardsOfGatedVendors) {
  // These rules allow '^show\b' and '^echo\b', so "show version; reload" would pass the head
  // check: '^reload\b' is anchored and does not see the second command. The denials therefore have
  // to come from the syntax screen.
  const PolicyEngine engine = engine_of(k_rules);
  const auto b = DenyKind::blocked;
  const std::string semicolon = "blocked: command separator (';') runs a second command on the device";
  const std::string amp =
      "blocked: command separator ('&' / '&&') runs a second command or a background job on the device";
  const std::string backquote = "blocked: command substitution ('`') runs a second command on the device";
  const std::string dollar = "blocked: command substitution ('$(') runs a second command on the device";
  const std::string input = "blocked: input redirection ('<' / '<<') reads from the device filesystem";
  const std::string continuation =
      "blocked: line continuation ('\\' at the end of the line) joins the next line to the command";
  const std::string unclosed = "blocked: unclosed quote (' or \") joins the next line to the command";
  const std::string redirect = "blocked: output redirection ('>' / '>>') writes to the device filesystem";
  // Single quotes hide everything up to the closing quote, a backslash included, so the quote in
  // "<f\'" still closes. Double quotes hide ';', '&' and '<' but not '`' or '$('. In "echo 'a>b"
  // the open quote makes '>' plain text, so the unclosed quote is reported instead of a
  // redirection. A backslash counts as continuation at the end of the line only, and '$' only
  // before '('.
  expect_all(engine, DeviceVendor(Kind::junos),
             {
                 {"show version; reload", deny(b, semicolon)},
                 {"show version && reload", deny(b, amp)},
                 {"show version & ", deny(b, amp)},
                 {"show `reload`", deny(b, backquote)},
                 {"show $(reload)", deny(b, dollar)},
                 {"show \"$(reload)\"", deny(b, dollar)},  // substituted inside double quotes too
                 {"show \"`reload`\"", deny(b, backquote)},
                 {"show < /etc/passwd", deny(b, input)},
                 {"show version \\", deny(b, continuation)},
                 {"echo 'abc", deny(b, unclosed)},
                 {"echo 'a>b", deny(b, unclosed)},
                 {"echo \"abc", deny(b, unclosed)},
                 // A backslash hides a quote from the check's own quote flags.
                 {"echo \\'; reload; echo \\'", deny(b, semicolon)},
                 {"echo \\\"> x \\\"", deny(b, redirect)},
                 // Normalisation would fold '>' and U+0338 into U+226F.
                 {"echo a>\u0338b", deny(b, redirect)},
                 // Quoted, they are text.
                 {"echo 'a;b&c`d$(e)<f\\'", PolicyDecision::allow()},
                 {"echo \"a;b&c<d\"", PolicyDecision::allow()},
                 {"show version | include \\.", PolicyDecision::allow()},
                 {"show $x", PolicyDecision::allow()},
             });
}

TEST(CanonicalizeCommand, Forms) {
  const AliasMap aliases = compile(k_rules).aliases;
  // The loader has already lowered both sides ("SH: Show" is stored as sh and show), while the
  // value "b c" stays unexpanded although "b" is an alias.
  EXPECT_EQ(aliases, (AliasMap{{"a", "b c"}, {"b", "x"}, {"sh", "show"}}));
  // Blanks fold to one space even inside quotes, and Unicode spaces count as blanks, so a lone
  // U+3000 leaves an empty command. The Kelvin sign U+212A ends up as a plain "k", which lets an
  // ASCII pattern match it.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  SHOW  Version  ", "show version"},
      {"SH ver", "show ver"},
      {"a d", "b c d"},
      {"b", "x"},
      {"show\u00a0\u2003ip", "show ip"},
      {"echo 'A  B'", "echo 'a b'"},
      {"ECHO \u039F\u0394\u039F\u03A3", "echo \u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"echo e\u0301", "echo \u00e9"},                                   // NFC
      {"\u212Aelvin", "kelvin"},
      {" \u3000 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(canonicalize_command(c.in, aliases), c.out);
  }
}

TEST(SplitPipeStages, QuotesHideBars) {
  auto s = split_pipe_stages("show run | include 'x|y'");
  EXPECT_EQ(s.head, "show run");
  EXPECT_EQ(s.later, (std::vector<std::string_view>{"include 'x|y'"}));
  // The single quote inside the double quotes is plain text and opens nothing. The blank stage is
  // kept as an empty string, which lets the caller refuse it, and the quote left open before "f"
  // hides the last bar.
  s = split_pipe_stages("a |b| \"c|'d\" | | e 'f|g");
  EXPECT_EQ(s.head, "a");
  EXPECT_EQ(s.later, (std::vector<std::string_view>{"b", "\"c|'d\"", "", "e 'f|g"}));
  s = split_pipe_stages("show version");
  EXPECT_EQ(s.head, "show version");
  EXPECT_TRUE(s.later.empty());
}

// List order decides, not the position in the text: "show version" matches '^show' at its very
// start, yet "ver" is returned because it is listed first. In "x_VERSION_y" the case-sensitive
// patterns fail, which leaves the '(?i)' one.
TEST(FirstMatchingPattern, FirstInListOrderAnywhereInText) {
  const CompiledPolicy p = compile(
      "mode: gated\nprecedence: block-wins\nallowed: ['ver', '^show', 'sion$', '(?i)VERSION']\n");
  EXPECT_EQ(first_matching_pattern(p.allowed, "show version"), std::optional<std::string_view>("ver"));
  EXPECT_EQ(first_matching_pattern(p.allowed, "show"), std::optional<std::string_view>("^show"));
  EXPECT_EQ(first_matching_pattern(p.allowed, "x_VERSION_y"), std::optional<std::string_view>("(?i)VERSION"));
  EXPECT_EQ(first_matching_pattern(p.allowed, "nothing"), std::nullopt);
  EXPECT_EQ(first_matching_pattern(PatternList{}, "show"), std::nullopt);
}

}  // namespace
}  // namespace velmora::policy

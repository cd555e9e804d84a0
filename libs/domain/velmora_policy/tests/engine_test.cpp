/*
 * Checks how a shipped folder and a user folder of YAML policy files become one engine, and what
 * that engine decides for a command. The tests write small files into a temporary folder, load
 * them, and compare the warnings, the merged vendor views and the check_command results. The rule
 * under test is that the user layer may add patterns to a shipped vendor but not change its mode
 * or precedence or undo its blocks. Refused settings turn into warnings, and the shipped rules
 * stay on as a floor.
 */
#include "velmora/policy/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velmora/policy/check.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::policy {
namespace {

namespace fs = std::filesystem;
using inventory::DeviceVendor;
using Kind = DeviceVendor::Kind;
using velmora::testing::TempDir;
using velmora::testing::write_file;

const DeviceVendor k_junos(Kind::junos);

// The entries overlap on purpose. "show secret" matches both an allowed and a blocked pattern, so
// its result depends on the precedence alone, and "request system reboot" sits in the phrasebook
// although ^request\b blocks it, so pruning has something to remove.
constexpr std::string_view k_shipped_junos = R"(mode: gated
precedence: allow-wins
canonicalization:
  aliases: {sh: show, p: ping}
allowed: ['^show\b', '^ping\b']
blocked: ['^request\b', '^show\b.*secret']
pipe_allowed: ['^match\b']
pipe_blocked: ['^save\b']
phrasebook: [show version, request system reboot]
)";

// GoogleTest builds a new fixture object for each test, so no policy file carries over from one
// test to the next. Nothing here creates the two subfolders; they come into being when write_file
// puts a first file in them.
class PolicyEngineTest : public ::testing::Test {
 protected:
  fs::path shipped() const { return dir_ / "shipped"; }
  fs::path user() const { return dir_ / "user"; }
  TempDir dir_;
};

// Sorted, so that the expected lists don't depend on the order in which the snapshot returns the
// vendors.
std::vector<std::string> names(const PolicyEngine& engine) {
  std::vector<std::string> out;
  for (const auto& v : policy_engine_snapshot(engine)) out.emplace_back(v.text());
  std::ranges::sort(out);
  return out;
}

TEST_F(PolicyEngineTest, UserLayerAddsToAShippedGatedVendorAndKeepsItsFloor) {
  write_file(shipped() / "junos.yaml", k_shipped_junos);
  // This layer tries to weaken the shipped file in several ways: another mode, another meaning for
  // the alias p, and an allow for the blocked ^request\b. It sets no precedence, yet a warning
  // about BlockWins is expected below, because an unrestricted file is loaded with block_wins.
  write_file(user() / "junos.yaml", R"(mode: unrestricted
warning: anything goes
canonicalization:
  aliases: {p: pwd, m: monitor}
allowed: ['^monitor\b', '^request\b', '^file\b']
blocked: ['^file delete\b']
pipe_allowed: ['^count$']
phrasebook: [monitor interface ge-0/0/0, file delete x]
)");
  write_file(user() / "broken.yaml", "mode: [");
  auto built = load_policies_with_user_layer(shipped(), user());
  ASSERT_TRUE(built.has_value()) << built.error().text();
  const std::string broken = (user() / "broken.yaml").string();
  // An ASSERT, since the lines below index the vector. The order is fixed too: the warning from
  // reading the folder comes first, then those from the merge.
  ASSERT_EQ(built->warnings.size(), 3u);
  EXPECT_TRUE(built->warnings[0].starts_with("skipped user policy " + broken + ": policy file " + broken));
  EXPECT_EQ(built->warnings[1],
            "user policy for 'junos' set precedence BlockWins; ignored — a shipped vendor's precedence (AllowWins) is "
            "not user-overridable (it would dissolve the floor)");
  EXPECT_EQ(built->warnings[2],
            "user policy for 'junos' set mode: unrestricted; ignored — a shipped vendor cannot be downgraded to "
            "unrestricted (it would dissolve the floor)");

  const PolicyEngine& engine = built->engine;
  const auto view = vendor_policy_view(engine, k_junos);
  ASSERT_TRUE(view.has_value());
  // Shipped patterns come first and the user's are appended, in the order of their files.
  EXPECT_EQ(view->allowed, (std::vector<std::string>{"^show\\b", "^ping\\b", "^monitor\\b", "^request\\b", "^file\\b"}));
  EXPECT_EQ(view->blocked, (std::vector<std::string>{"^request\\b", "^show\\b.*secret", "^file delete\\b"}));
  EXPECT_EQ(view->pipe_allowed, (std::vector<std::string>{"^match\\b", "^count$"}));
  EXPECT_EQ(view->pipe_blocked, (std::vector<std::string>{"^save\\b"}));
  EXPECT_EQ(view->precedence, Precedence::allow_wins);
  // The warning text belongs to the refused unrestricted mode, so it is dropped along with it.
  EXPECT_FALSE(view->warning.has_value());
  // Pruned: the entries the rules refuse are gone.
  EXPECT_EQ(view->phrasebook, (std::vector<std::string>{"show version", "monitor interface ge-0/0/0", "file delete x"}));

  // The user's alias turns "m interface ge-0/0/0" into "monitor interface ge-0/0/0", which just
  // the user's list allows; the floor therefore refuses what shipped blocks hit, not whatever the
  // shipped allows lack. "request system reboot" shows the other side: under allow-wins the merged
  // lists alone would let it pass through the user's ^request\b, but the shipped rules have the
  // block without that allow, so it stays denied.
  const struct {
    const char* command;
    PolicyDecision decision;
  } cases[] = {
      {"m interface ge-0/0/0 | count", PolicyDecision::allow()},
      {"p 192.0.2.1", PolicyDecision::allow()},  // the shipped alias wins
      {"request system reboot", PolicyDecision::deny(DenyKind::blocked, "blocked: matched ^request\\b")},
      // Allowed and blocked at once: the shipped allow-wins decides, for the
      // floor as for the merged rules.
      {"show secret", PolicyDecision::allow()},
      {"file delete x", PolicyDecision::allow()},
      {"show version | save x",
       PolicyDecision::deny(DenyKind::blocked, "pipe stage blocked (quote-agnostic): matched ^save\\b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(check_command(engine, k_junos, c.command), c.decision);
  }
}

// Covers the two cases where no lists are merged: a shipped vendor that is already unrestricted,
// and a user vendor without a shipped counterpart.
TEST_F(PolicyEngineTest, UnrestrictedShippedAndCustomUserVendors) {
  write_file(shipped() / "linux.yaml", "mode: unrestricted\nwarning: shell\n");
  write_file(shipped() / "junos.yaml", k_shipped_junos);
  write_file(user() / "linux.yaml", "mode: gated\nprecedence: block-wins\nallowed: ['^ls\\b']\n");
  write_file(user() / "fortios.yaml", "mode: unrestricted\nwarning: fortios as it is\n");
  auto built = load_policies_with_user_layer(shipped(), user());
  ASSERT_TRUE(built.has_value()) << built.error().text();
  // The whole vector is compared, which also proves that fortios draws no warning: unrestricted
  // mode is refused only as a downgrade of a shipped vendor.
  EXPECT_EQ(built->warnings,
            (std::vector<std::string>{"user policy for 'linux' ignored — the shipped vendor is unrestricted (no "
                                      "allow/block lists are evaluated; every command is gated by the per-command "
                                      "approval modal)"}));
  EXPECT_EQ(names(built->engine), (std::vector<std::string>{"fortios", "junos", "linux"}));
  // The user's file allows just ^ls\b, so an unrestricted result for "rm x" with the shipped text
  // shows that its list was not applied.
  EXPECT_EQ(check_command(built->engine, DeviceVendor(Kind::linux), "rm x"), PolicyDecision::unrestricted_with("shell"));
  EXPECT_EQ(check_command(built->engine, DeviceVendor::custom_vendor("fortios"), "x"),
            PolicyDecision::unrestricted_with("fortios as it is"));
  // A floor is made from shipped rules, and fortios has none, so the pointer is null and code that
  // reads it must expect that.
  EXPECT_EQ(find_vendor_rules(built->engine, DeviceVendor::custom_vendor("fortios"))->floor, nullptr);
  EXPECT_EQ(vendor_policy_view(built->engine, DeviceVendor(Kind::nxos)), std::nullopt);
}

TEST_F(PolicyEngineTest, PolicyViewsOfTheListedVendorsWithRules) {
  write_file(shipped() / "junos.yaml", k_shipped_junos);
  write_file(user() / "fortios.yaml", "mode: gated\nprecedence: block-wins\nallowed: ['^get\\b']\n");
  auto built = load_policies_with_user_layer(shipped(), user());
  ASSERT_TRUE(built.has_value()) << built.error().text();
  EXPECT_EQ(built->warnings, std::vector<std::string>{});
  const auto fortios = DeviceVendor::custom_vendor("fortios");
  // The list names fortios twice and nxos, which has no policy file. The result has three entries:
  // both mentions of fortios are kept and nxos is skipped without an error.
  const auto views = collect_vendor_policy_views(built->engine, {fortios, DeviceVendor(Kind::nxos), k_junos, fortios});
  std::vector<std::string> listed;
  for (const auto& [vendor, view] : views) {
    listed.push_back(std::string(vendor.text()) + " " + (view.allowed.empty() ? std::string() : view.allowed.front()));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"fortios ^get\\b", "junos ^show\\b", "fortios ^get\\b"}))
      << "listed order kept, a vendor without rules left out";
  EXPECT_TRUE(collect_vendor_policy_views(built->engine, {}).empty());
}

// The stems cisco_nxos and nxos stand for the same vendor. Files are taken in name order and a
// later one replaces an earlier one from the same layer, so ^a gives way to ^b and ^c to ^d;
// patterns are joined only across layers.
TEST_F(PolicyEngineTest, TwoFilesForOneVendor) {
  write_file(shipped() / "cisco_nxos.yaml", "mode: gated\nprecedence: block-wins\nallowed: ['^a']\n");
  write_file(shipped() / "nxos.yaml", "mode: gated\nprecedence: block-wins\nallowed: ['^b']\n");
  write_file(user() / "cisco_nxos.yaml", "mode: gated\nprecedence: allow-wins\nallowed: ['^c']\n");
  write_file(user() / "nxos.yaml", "mode: gated\nprecedence: allow-wins\nallowed: ['^d']\n");
  auto shipped_only = load_shipped_policies(shipped());
  ASSERT_TRUE(shipped_only.has_value());
  EXPECT_EQ(vendor_policy_view(*shipped_only, DeviceVendor(Kind::nxos))->allowed, (std::vector<std::string>{"^b"}));

  auto built = load_policies_with_user_layer(shipped(), user());
  ASSERT_TRUE(built.has_value());
  // Both user files ask for allow-wins against the shipped block-wins, and two warnings are
  // expected although the rules of just one of them reach the result.
  EXPECT_EQ(built->warnings.size(), 2u);
  EXPECT_EQ(vendor_policy_view(built->engine, DeviceVendor(Kind::nxos))->allowed,
            (std::vector<std::string>{"^b", "^d"}));
}

TEST_F(PolicyEngineTest, PhrasebooksAreNotCutAgainAfterAMerge) {
  // A single file's phrasebook is capped at 20 entries, so each book is filled to exactly that
  // number and loses nothing on its own. The shipped ^show\b allows the entries of both books,
  // which keeps pruning out of the count: 20 + 20 must give 40.
  std::string shipped_book = "mode: gated\nprecedence: block-wins\nallowed: ['^show\\b']\nphrasebook:\n";
  std::string user_book = "mode: gated\nprecedence: block-wins\nphrasebook:\n";
  for (int i = 0; i < 20; ++i) {
    shipped_book += "  - show s" + std::to_string(i) + "\n";
    user_book += "  - show u" + std::to_string(i) + "\n";
  }
  write_file(shipped() / "junos.yaml", shipped_book);
  write_file(user() / "junos.yaml", user_book);
  auto built = load_policies_with_user_layer(shipped(), user());
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(built->warnings.empty());
  const auto book = vendor_policy_view(built->engine, k_junos)->phrasebook;
  ASSERT_EQ(book.size(), 40u);
  EXPECT_EQ(book.front(), "show s0");
  EXPECT_EQ(book.back(), "show u19");
}

TEST_F(PolicyEngineTest, ShippedFaultsStopTheLoadUserFaultsDoNot) {
  write_file(shipped() / "junos.yaml", k_shipped_junos);
  // A gated file without a precedence is a schema fault. In the user folder it costs one warning
  // and junos keeps its shipped rules; the same text in the shipped folder below makes the whole
  // load fail.
  write_file(user() / "junos.yaml", "mode: gated\n");
  auto built = load_policies_with_user_layer(shipped(), user());
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->warnings.size(), 1u);
  EXPECT_EQ(names(built->engine), (std::vector<std::string>{"junos"}));

  write_file(shipped() / "nxos.yaml", "mode: gated\n");
  auto failed = load_policies_with_user_layer(shipped(), user());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "policy file " + (shipped() / "nxos.yaml").string() +
                                       " schema: mode: gated requires `precedence:` (block-wins or allow-wins)");
  EXPECT_FALSE(load_shipped_policies(shipped()).has_value());

  // A user vendor keeps an engine without shipped policies non-empty.
  auto only_user = load_policies_with_user_layer(dir_ / "none", user().parent_path() / "user2");
  // Neither folder exists, and that is no error: the load succeeds with an empty engine, so a
  // caller that needs policies has to test empty() itself.
  ASSERT_TRUE(only_user.has_value());
  EXPECT_TRUE(only_user->engine.empty());
  EXPECT_EQ(
      no_vendor_policies_text("/opt/p"),
      "no vendor policies loaded from /opt/p; the installer may not have bundled the policies/ directory correctly");
}

}  // namespace
}  // namespace velmora::policy

/*
 * Checks the step from a policy file on disk to a compiled vendor record, first for one file and
 * then for a whole folder. A file's stem selects the vendor, its text is parsed and checked
 * against the rules of its mode, and its patterns are compiled; a fault at any of these steps
 * gives an error that starts with the path. The two folder readers differ in what they do with
 * such an error: the shipped one stops and returns it, the user one turns it into a warning and
 * goes on.
 */
#include "velmora/policy/loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "velmora/policy/check.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::policy {
namespace {

namespace fs = std::filesystem;
using inventory::DeviceVendor;
using velmora::testing::TempDir;
using velmora::testing::write_file;

constexpr std::string_view k_gated = "mode: gated\nprecedence: block-wins\nallowed: ['^show\\b']\n";

// Returning "loaded" on success makes an unexpected success show up as a readable text mismatch,
// without calling error() on a result that holds a value.
std::string load_error(const fs::path& file) {
  auto r = load_policy_file(file);
  return r ? std::string("loaded") : r.error().text();
}

TEST(LoadPolicyFile, ErrorsNameTheFileAndTheirCause) {
  TempDir dir;
  const struct {
    const char* file;
    std::string content;
    std::string error;  // after "policy file <path>"
  } cases[] = {
      {"unknown.yaml", "mode: [", ": unknown vendor stem unknown"},
      {"junos.yaml", "mode: [", " failed to parse: "},
      {"latin1.yaml", "warning: caf\xe9\n", " could not be read: stream did not contain valid UTF-8"},
      {"nxos.yaml", "mode: gated\n", " schema: mode: gated requires `precedence:` (block-wins or allow-wins)"},
      {"a.yaml", "mode: unrestricted\n", " schema: mode: unrestricted requires a non-empty `warning:` field"},
      {"b.yaml", "mode: unrestricted\nwarning: ''\n",
       " schema: mode: unrestricted requires a non-empty `warning:` field"},
      {"c.yaml", "mode: unrestricted\nwarning: \" \\u3000 \"\n",
       " schema: mode: unrestricted requires a non-empty `warning:` field"},
      {"d.yaml", "mode: unrestricted\nwarning: w\nallowed: ['(']\n", ": invalid regex (: missing ): ("},
      {"e.yaml", "mode: gated\nprecedence: allow-wins\nblocked: ['(?=x)']\nallowed: ['a\\1']\n",
       ": invalid regex a\\1: invalid escape sequence: \\1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(dir / c.file, c.content);
    const std::string text = load_error(dir / c.file);
    const std::string expected = "policy file " + (dir / c.file).string() + c.error;
    // Only the start is compared, because the parser's own wording after "failed to parse: " is
    // left open.
    EXPECT_TRUE(text.starts_with(expected)) << text;
  }
  // The name passes the stem check, so the failure comes from reading a directory as a file.
  fs::create_directory(dir / "sub.yaml");
  EXPECT_EQ(load_error(dir / "sub.yaml"),
            "policy file " + (dir / "sub.yaml").string() + " could not be read: Is a directory (os error 21)");
  // Joining an empty name leaves a path that ends in a separator; its stem is empty and is refused
  // before any read.
  EXPECT_EQ(load_error(dir / ""), "policy file " + (dir / "").string() + ": unknown vendor stem ");
}

TEST(LoadPolicyFile, CompilesTheRecord) {
  TempDir dir;
  write_file(dir / "pan_os.yaml",
             "mode: gated\nprecedence: allow-wins\nwarning: dropped\n"
             "canonicalization:\n  aliases:\n    Sh: SHOW\n    \u0130X: \u03a3\n"
             "phrasebook: ['`show system info`', '[x]']\n");
  auto r = load_policy_file(dir / "pan_os.yaml");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->first, DeviceVendor(DeviceVendor::Kind::pan_os));
  EXPECT_EQ(r->second.precedence, Precedence::allow_wins);
  EXPECT_FALSE(r->second.warning.has_value());
  // Alias keys and values are lower-cased beyond ASCII: U+0130 becomes i plus the combining dot
  // U+0307, so a key may grow in length.
  EXPECT_EQ(r->second.aliases, (AliasMap{{"i\u0307x", "\u03c3"}, {"sh", "show"}}));
  EXPECT_EQ(r->second.phrasebook, (std::vector<std::string>{"show system info", "x"}));

  // Stems are case-sensitive, so Junos names a custom vendor and not the built-in junos. In
  // unrestricted mode the precedence in the file is ignored and block_wins is stored.
  write_file(dir / "Junos.yaml", "mode: unrestricted\nprecedence: allow-wins\nwarning: ' careful '\n");
  r = load_policy_file(dir / "Junos.yaml");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->first, DeviceVendor::custom_vendor("Junos"));
  // Blanks are trimmed only to decide whether the warning is empty; the stored text keeps them.
  EXPECT_EQ(r->second.warning, std::optional<std::string>(" careful "));
  EXPECT_EQ(r->second.precedence, Precedence::block_wins);

  write_file(dir / "cisco_nxos.yaml", k_gated);
  r = load_policy_file(dir / "cisco_nxos.yaml");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->first, DeviceVendor(DeviceVendor::Kind::nxos));
}

TEST(ReadShippedPolicies, StrictAndInFileNameOrder) {
  TempDir dir;
  // A missing folder counts as an empty one, not as a fault.
  EXPECT_EQ(read_shipped_policies(dir / "missing").value().size(), 0u);

  write_file(dir / "nxos.yaml", "mode: gated\nprecedence: allow-wins\n");
  write_file(dir / "cisco_nxos.yaml", k_gated);
  // These three files would fail the strict read if they were opened as policies, so the success
  // below proves that just the exact, lower-case extension .yaml is picked up.
  write_file(dir / "junos.yml", "broken: [");
  write_file(dir / "notes.txt", "broken: [");
  write_file(dir / "junos.YAML", "broken: [");
  auto pairs = read_shipped_policies(dir.path());
  ASSERT_TRUE(pairs.has_value()) << pairs.error().text();
  // Two files for one vendor remain two pairs here; choosing between them is left to the code that
  // builds the engine, which relies on this order.
  ASSERT_EQ(pairs->size(), 2u);
  EXPECT_EQ((*pairs)[0].first, DeviceVendor(DeviceVendor::Kind::nxos));
  EXPECT_EQ((*pairs)[0].second.precedence, Precedence::block_wins);  // cisco_nxos.yaml sorts first
  EXPECT_EQ((*pairs)[1].second.precedence, Precedence::allow_wins);

  // One faulty file ends the read; the first in file-name order is reported.
  write_file(dir / "z.yaml", "mode: gated\n");
  // Written after z.yaml but sorted before it. The faults differ in kind, parse here and schema
  // there, so the check on kind also tells which file was reported.
  write_file(dir / "b.yaml", "mode: [");
  auto failed = read_shipped_policies(dir.path());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, PolicyLoadError::Kind::parse);
  EXPECT_EQ(failed.error().path, dir / "b.yaml");

  // Unlike a missing folder, a path that exists but is no folder is an error.
  write_file(dir / "plain_file", "");
  failed = read_shipped_policies(dir / "plain_file");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(),
            "policy file " + (dir / "plain_file").string() + " could not be read: Not a directory (os error 20)");
}

TEST(ReadUserPolicies, FaultsBecomeWarnings) {
  TempDir dir;
  auto missing = read_user_policies(dir / "missing");
  EXPECT_TRUE(missing.policies.empty());
  EXPECT_TRUE(missing.warnings.empty());

  // The same condition that fails the shipped read gives a single warning and no policies here.
  write_file(dir / "a_file", "");
  auto not_folder = read_user_policies(dir / "a_file");
  EXPECT_EQ(not_folder.warnings, (std::vector<std::string>{"user policy directory " + (dir / "a_file").string() +
                                                           " could not be read: Not a directory (os error 20)"}));

  const fs::path user = dir / "user";
  write_file(user / "junos.yaml", k_gated);
  write_file(user / "arista_eos.yaml", "mode: [");
  write_file(user / "unknown.yaml", k_gated);
  write_file(user / "linux.yml", "mode: [");
  auto read = read_user_policies(user);
  ASSERT_EQ(read.policies.size(), 1u);
  EXPECT_EQ(read.policies[0].first, DeviceVendor(DeviceVendor::Kind::junos));
  // Two warnings for three unusable files: linux.yml is passed over silently because of its
  // extension. The order again follows the file names.
  ASSERT_EQ(read.warnings.size(), 2u);
  const std::string eos = (user / "arista_eos.yaml").string();
  EXPECT_TRUE(read.warnings[0].starts_with("skipped user policy " + eos + ": policy file " + eos + " failed to parse: "))
      << read.warnings[0];
  const std::string unknown = (user / "unknown.yaml").string();
  EXPECT_EQ(read.warnings[1],
            "skipped user policy " + unknown + ": policy file " + unknown + ": unknown vendor stem unknown");
}

}  // namespace
}  // namespace velmora::policy

/*
 * Pins down the parser that turns policy text into a plain record, and the clean-up of phrasebook
 * entries. Parsing covers YAML syntax, size limits, field names and types, and the exact error
 * texts, positions included. Rules that join several fields, such as a gated file needing a
 * precedence, are not applied at this stage, so several texts accepted here would still be refused
 * when loaded as a file. The phrasebook tests call normalize_phrasebook directly with lists of
 * strings.
 */
#include "velmora/policy/policy_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::policy {
namespace {

// The text and message own their strings because some rows are put together at run time. Rows that
// leave out the last member get an exact comparison; the prefix form is for messages whose tail is
// not pinned down.
struct BadCase {
  const char* name;
  std::string text;
  std::string message;  // exact, or the start when `prefix`
  bool prefix = false;
};

// The message lists the fields in this order, so a field added to or moved in the parser has to be
// changed here as well.
const std::string k_fields =
    "`mode`, `precedence`, `canonicalization`, `allowed`, `blocked`, `pipe_allowed`, `pipe_blocked`, `warning`, "
    "`phrasebook`";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ParsePolicyYaml, RefusesMalformedDocumentsWithTheirTexts) {
  // Positions count from 1. In the nesting row "allowed: " takes 9 columns and the root mapping is
  // the first level, so 127 brackets reach level 128 and the 128th, at column 9 + 128 = 137, is
  // one too many. In the merged mapping the second a stands at column 16, after four blanks and
  // "<<: {a: b, ". A quoted 'null' is text and thus an unknown variant, while a plain null
  // precedence means unset; a mode that is present must not be null.
  const std::vector<BadCase> cases = {
      {"empty text", "", "EOF while parsing a value"},
      {"comments only", "# nothing\n  # here\n", "EOF while parsing a value"},
      {"second document", "mode: gated\n---\nmode: gated\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"repeated root key", "mode: gated\nallowed: []\nmode: gated\n",
       "duplicate entry with key \"mode\" (first defined at line 1 column 1) at line 3 column 1"},
      {"repeated alias key", "canonicalization:\n  aliases:\n    sh: show\n    sh: shw\n",
       "canonicalization.aliases: duplicate entry with key \"sh\" (first defined at line 3 column 5) at line 4 column 5"},
      {"repeated key in a merged mapping", "canonicalization:\n  aliases:\n    <<: {a: b, a: c}\n",
       "canonicalization.aliases.<<: duplicate entry with key \"a\" (first defined at line 3 column 10) at line 3 "
       "column 16"},
      {"nesting beyond 128", "allowed: " + repeat("[", 200), "recursion limit exceeded at line 1 column 137"},
      {"too many aliases", "allowed: &a [x]\nblocked: [" + repeat("*a, ", 10001) + "]\n",
       "YAML budget exceeded: ", true},
      {"scalars beyond the size budget", "warning: \"" + std::string(5u << 20, 'x') + "\"\n",
       "YAML budget exceeded: ", true},
      {"unclosed flow sequence", "mode: gated\nallowed: [a\n", "allowed: did not find expected ',' or ']' at line 3",
       true},
      {"unknown anchor", "allowed: *nothing\n", "allowed: unknown anchor `nothing` at line 1 column 10"},
      {"bad merge value", "<<: [a]\n", "expected a mapping or a list of mappings for merging at line 1 column 5"},
      {"key in another letter case", "Mode: gated\n", "unknown field `Mode`, expected one of " + k_fields},
      {"unknown canonicalization key", "canonicalization:\n  alias: {}\n", "unknown field `alias`, expected `aliases`"},
      {"mode in another letter case", "mode: Gated\n", "unknown variant `Gated`, expected `gated` or `unrestricted`"},
      {"precedence in another letter case", "precedence: Block-Wins\n",
       "unknown variant `Block-Wins`, expected `block-wins` or `allow-wins`"},
      {"quoted null precedence", "precedence: 'null'\n",
       "unknown variant `null`, expected `block-wins` or `allow-wins`"},
      {"root a sequence", "- a\n", "invalid type: sequence, expected struct PolicyFile"},
      {"root a string", "gated\n", "invalid type: string, expected struct PolicyFile"},
      {"canonicalization a sequence", "canonicalization: [a]\n",
       "invalid type: sequence, expected struct Canonicalization"},
      {"aliases a sequence", "canonicalization:\n  aliases: [a]\n", "invalid type: sequence, expected a map"},
      {"list a string", "allowed: x\n", "invalid type: string, expected a sequence"},
      {"list entry a sequence", "pipe_blocked:\n  - [a]\n", "invalid type: sequence, expected a string"},
      {"alias value a sequence", "canonicalization:\n  aliases:\n    sh: [show]\n",
       "invalid type: sequence, expected a string"},
      {"warning a map", "warning: {a: b}\n", "invalid type: map, expected a string"},
      {"mode empty", "mode:\n", "invalid type: null, expected a string"},
      {"mode ~", "mode: ~\n", "invalid type: null, expected a string"},
      {"mode null", "mode: null\n", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_policy_yaml(c.text);
    // A failed ASSERT leaves the whole test, so rows after a wrongly accepted text are not run;
    // the trace names the row that ended it.
    ASSERT_FALSE(r.has_value());
    if (c.prefix) {
      EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

// A text where another type belongs may be a secret pasted in the wrong
// place: the error names the type it found, never the text.
TEST(ParsePolicyYaml, TypeErrorsNameATextsTypeButNeverTheText) {
  // The quotes inside the value matter: if a message printed it in escaped form, a search for the
  // full text would miss it, but the bare word sekrit would still be found. The four texts put it
  // at the root, in place of a list, of a struct and of a map.
  const std::string secret = "hunter2-\"sekrit\"";
  const std::string cases[] = {
      "'" + secret + "'\n",
      "allowed: '" + secret + "'\n",
      "canonicalization: '" + secret + "'\n",
      "canonicalization:\n  aliases: '" + secret + "'\n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto r = parse_policy_yaml(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("invalid type: string, expected ")) << r.error().message;
    EXPECT_EQ(r.error().message.find("sekrit"), std::string::npos) << r.error().message;
  }
}

TEST(ParsePolicyYaml, NestingUpTo128Levels) {
  // The root mapping is the first level; the shape check comes after.
  auto r = parse_policy_yaml("allowed: " + repeat("[", 127) + repeat("]", 127) + "\n");
  ASSERT_FALSE(r.has_value());
  // 127 brackets plus the root mapping make exactly 128 levels, so the depth limit lets the text
  // through. The outer bracket is a valid list for allowed; the second one stands where a string
  // belongs, which gives this error.
  EXPECT_EQ(r.error().message, "invalid type: sequence, expected a string");
}

TEST(ParsePolicyYaml, DefaultsAndNullForms) {
  // A document marker with nothing after it is a null document and yields the defaults, whereas
  // wholly empty text is an error. For the fields used here, a null value is the same as leaving
  // the field out.
  for (const char* text : {"---\n", "~\n", "null\n", "allowed:\n", "allowed: ~\n", "allowed: null\n",
                           "precedence: null\n", "precedence:\n", "canonicalization:\n", "canonicalization: {}\n",
                           "canonicalization:\n  aliases:\n", "warning: ~\n", "phrasebook: NULL\n"}) {
    SCOPED_TRACE(text);
    auto r = parse_policy_yaml(text);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // Gated is the default mode, and it comes without a precedence, so these texts parse but do
    // not satisfy the schema check of the file loader.
    EXPECT_EQ(r->mode, PolicyFileMode::gated);
    EXPECT_FALSE(r->precedence.has_value());
    EXPECT_TRUE(r->canonicalization.aliases.empty());
    EXPECT_TRUE(r->allowed.empty());
    EXPECT_FALSE(r->warning.has_value());
    EXPECT_TRUE(r->phrasebook.empty());
  }
}

TEST(ParsePolicyYaml, ReadsEveryField) {
  // The quoting styles differ on purpose: a backslash is literal in single-quoted and plain
  // scalars but must be doubled inside double quotes, and the patterns have to come out alike.
  auto r = parse_policy_yaml(R"(# junos
mode: unrestricted
precedence: allow-wins
canonicalization:
  aliases:
    Sh: SHOW
    sho: show
allowed: ['^show\b', "^ping\\b"]
blocked:
  - ^show configuration\b.*secret
pipe_allowed: [^match\b, ^count$, 12, true, null, ""]
pipe_blocked: []
warning: ''
phrasebook:
  - show interfaces terse
)");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->mode, PolicyFileMode::unrestricted);
  EXPECT_EQ(r->precedence, Precedence::allow_wins);
  // Letter case is kept as written; lower-casing happens when the file is loaded.
  EXPECT_EQ(r->canonicalization.aliases, (std::map<std::string, std::string>{{"Sh", "SHOW"}, {"sho", "show"}}));
  EXPECT_EQ(r->allowed, (std::vector<std::string>{"^show\\b", "^ping\\b"}));
  EXPECT_EQ(r->blocked, (std::vector<std::string>{"^show configuration\\b.*secret"}));
  // Plain scalars of other YAML types are read as their written text.
  EXPECT_EQ(r->pipe_allowed, (std::vector<std::string>{"^match\\b", "^count$", "12", "true", "null", ""}));
  EXPECT_TRUE(r->pipe_blocked.empty());
  // An empty quoted warning is present but empty, which differs from the unset value a null gives.
  // The parser accepts it even in unrestricted mode; the loader is what refuses it.
  EXPECT_EQ(r->warning, std::optional<std::string>(""));
  EXPECT_EQ(r->phrasebook, (std::vector<std::string>{"show interfaces terse"}));
}

TEST(ParsePolicyYaml, AnchorsAliasesAndMergeKeys) {
  // The plain << on the first line is a merge key, while the quoted one on the last line is not.
  auto r = parse_policy_yaml(R"(<<: {mode: unrestricted, precedence: allow-wins}
precedence: block-wins
allowed: &reads ['^show\b']
blocked: *reads
canonicalization:
  aliases:
    <<: [&base {sh: show, tr: traceroute}, {sh: shw, p: ping}]
    tr: trace
"<<": literal
)");
  ASSERT_FALSE(r.has_value());
  // A quoted "<<" is an ordinary key of the mapping it is in.
  EXPECT_EQ(r.error().message, "unknown field `<<`, expected one of " + k_fields);

  // The same text without the quoted key, so that the merge results can be looked at.
  r = parse_policy_yaml(R"(<<: {mode: unrestricted, precedence: allow-wins}
precedence: block-wins
allowed: &reads ['^show\b']
blocked: *reads
canonicalization:
  aliases:
    <<: [&base {sh: show, tr: traceroute}, {sh: shw, p: ping}]
    tr: trace
)");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->mode, PolicyFileMode::unrestricted);
  EXPECT_EQ(r->precedence, Precedence::block_wins);  // the explicit key wins
  EXPECT_EQ(r->blocked, r->allowed);
  // Two rules meet here. A key written in the mapping itself beats a merged one, so tr is trace
  // and not traceroute; among merged mappings the earlier one wins, so sh is show and not shw. The
  // key p occurs just in the second mapping and is still added.
  EXPECT_EQ(r->canonicalization.aliases,
            (std::map<std::string, std::string>{{"sh", "show"}, {"tr", "trace"}, {"p", "ping"}}));
}

TEST(NormalizePhrasebook, CleansDropsAndCaps) {
  const std::string sixty(60, 'a');
  // The limit is 60 characters: sixty stays, and with one more letter the entry is dropped whole,
  // not cut. Brackets, backticks and control characters are removed before the test for emptiness,
  // so "[]``[" disappears. U+0085 is deleted and not turned into a blank: "show bgp" has just the
  // blank that was written.
  EXPECT_EQ(normalize_phrasebook({sixty, sixty + "b", " \t\u00a0 ", "[]``[", "`show version`",
                                  "  show\x01 [route] \u0085", "show\u0085 bgp"}),
            (std::vector<std::string>{sixty, "show version", "show route", "show bgp"}));

  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("show " + std::to_string(i));
  auto kept = normalize_phrasebook(many);
  // The first 20 entries are kept in their order, so show 20 to show 24 are lost.
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.back(), "show 19");

  // Shows that the cap counts kept entries, not input entries. If the list were cut to 20 before
  // the 12 overlong ones were dropped, only 8 pings would remain instead of 18.
  std::vector<std::string> long_first(12, std::string(61, 'x'));
  for (int i = 0; i < 18; ++i) long_first.push_back("ping " + std::to_string(i));
  kept = normalize_phrasebook(long_first);
  ASSERT_EQ(kept.size(), 18u);
  EXPECT_EQ(kept.front(), "ping 0");
}

}  // namespace
}  // namespace velmora::policy

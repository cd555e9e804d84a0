#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::redaction {

struct Rule {
  std::string_view name;
  std::unique_ptr<re2::RE2> regex;
  // The same rule over text of one-byte characters: on ASCII text it takes
  // the same groups.
  std::unique_ptr<re2::RE2> ascii_regex;
  // For rules whose value is one token after white space: `ascii_regex`
  // without the token, to read the groups of the context before it.
  std::unique_ptr<re2::RE2> ascii_context;
  // Group 1 starts (and, for one rule, the secret ends) at a Unicode word
  // boundary; RE2's own \b knows only ASCII, so these are checked by hand.
  bool word_start = false;
  bool word_end = false;
  bool has_after_group = false;
  // Where matches can start (see the finders in rule_table.cpp).
  std::uint8_t finder = 0;
  std::string literal;
  std::string_view walk;
  // For rules found by a keyword inside them: the literal they begin with.
  std::string prefix;
  // The entry of `literals` that tells whether the text holds the rule's
  // literal; -1 when the rule has none and must always be tried.
  int presence = -1;
};

// Writes the mark for one secret found by the rule of the given name.
using MarkWriter = std::function<void(std::string& out, std::string_view rule_name, std::string_view secret)>;

struct RuleTable {
  RuleTable();

  // Applies the rules in table order, each over the whole text as left by the
  // ones before it; marks are written in that order too (rule by rule, left
  // to right), so ordinal marks number as one pass per rule would.
  std::string apply(std::string_view text, std::span<const std::string_view> leave_out, const MarkWriter& mark) const;

  // The steps `apply` is built from, also used by the tests' one-pass-per-rule
  // reference. `valid_text` replaces invalid UTF-8; `mark_pem_blocks` marks PEM
  // blocks; `rewrite` rebuilds `text` into `out` with every match of `rule`
  // replaced and is false (and `out` untouched) when it matches nowhere;
  // `candidates` tells which rules can match `text` (all when the combined
  // automaton cannot tell).
  static std::string_view valid_text(std::string_view input, std::string& storage);
  std::string mark_pem_blocks(std::string_view text, const MarkWriter& mark) const;
  bool rewrite(const Rule& rule, std::string_view text, std::string& out, const MarkWriter& mark) const;
  void candidates(std::string_view text, std::vector<bool>& may_match) const;

  // The places where a match of `rule` can start in `text`, in order (a
  // superset); false when the rule has no finder and must search itself.
  // `ascii_folds`: no character of `text` folds with an ASCII letter.
  bool match_starts(const Rule& rule, std::string_view text, bool ascii_folds, std::vector<std::size_t>& starts) const;
  // `rewrite`, trying the expression anchored at each of `starts` only
  // (searching the text itself when there are none).
  // Calls `inserted` with the span of `out` each mark took and whether the
  // text around it is old text on both sides.
  bool rewrite_at(const Rule& rule, std::string_view text, const std::vector<std::size_t>* starts, std::string& out,
                  const MarkWriter& mark, const std::function<void(std::size_t, std::size_t, bool)>& inserted) const;
  bool is_word_char_at(std::string_view text, std::size_t pos) const;

  std::vector<Rule> rules;
  std::unique_ptr<re2::RE2> pem;
  // All table rules in one automaton: one pass tells which of them can match.
  std::unique_ptr<re2::RE2::Set> any_rule;
  // The rules' literals: one pass tells which of them the text holds.
  std::unique_ptr<re2::RE2::Set> literals;
  std::size_t presence_count = 0;
  // Bytes any literal can hold: a mark that starts or ends with none of
  // them cannot form a literal with the text beside it.
  std::array<bool, 256> literal_bytes{};
  std::unique_ptr<re2::RE2> word_char;
  // Which ASCII characters `word_char` takes, asked of it once.
  std::array<bool, 128> ascii_word{};
};

const std::shared_ptr<const RuleTable>& shared_rule_table();

// Whether `text` holds a character beyond ASCII that case folding matches
// with an ASCII letter.
bool folds_beyond_ascii(std::string_view text);

// The literal every match of `pattern` begins with, or "" when the pattern
// does not show one plainly.
std::string leading_literal(std::string_view pattern);

}  // namespace velmora::redaction

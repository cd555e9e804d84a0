#pragma once

#include <re2/re2.h>
#include <re2/set.h>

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
  // Group 1 starts (and, for one rule, the secret ends) at a Unicode word
  // boundary; RE2's own \b knows only ASCII, so these are checked by hand.
  bool word_start = false;
  bool word_end = false;
  bool has_after_group = false;
};

// Writes the mark for one secret found by the rule of the given name.
using MarkWriter = std::function<void(std::string& out, std::string_view rule_name, std::string_view secret)>;

struct RuleTable {
  RuleTable();

  // Applies the rules in table order, each over the whole text as left by the
  // ones before it; marks are written in that order too (rule by rule, left
  // to right), so ordinal marks number the same way however the text is cut.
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

  std::vector<Rule> rules;
  std::unique_ptr<re2::RE2> pem;
  // All table rules in one automaton: one pass tells which of them can match.
  std::unique_ptr<re2::RE2::Set> any_rule;
  std::unique_ptr<re2::RE2> word_char;
};

const std::shared_ptr<const RuleTable>& shared_rule_table();

}  // namespace velmora::redaction

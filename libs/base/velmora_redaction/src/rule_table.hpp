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
  // For rules of that kind whose group 1 opens the match and ends with
  // white space, and whose group 2 is the token, maybe after a number
  // (`optional_digits`) or one of `optional_words` and white space: where
  // the word before the token is none of these, group 1 ends at the token.
  // Where it is one and group 1 must end with white space after
  // `last_literal`, which the word is not, group 1 ends before the word.
  bool split_at_token = false;
  bool optional_digits = false;
  std::vector<std::string> optional_words;
  std::string last_literal;
  // For rules whose group 1 opens the match and ends with a quote that
  // group 2 cannot hold before it, or that group 1 holds a fixed number of:
  // group 1 ends after the last quote (-1) or after this many quotes (> 0).
  int quote_cut = 0;
  // For rules "(X\s+)([^…\s…]+)": on ASCII text, group 1 ends after the
  // match's last white space.
  bool cut_at_last_space = false;
  // Group 1 starts (and, for one rule, the secret ends) at a Unicode word
  // boundary; RE2's own \b knows only ASCII, so these are checked by hand.
  bool word_start = false;
  bool word_end = false;
  bool has_after_group = false;
  // Where matches can start (see the finders in rule_table.cpp).
  std::uint8_t finder = 0;
  std::string literal;
  std::string_view walk;
  // For rules found by the literal they begin with: the bytes a match can
  // hold right after it, when the pattern tells (`check_after`).
  bool check_after = false;
  std::array<bool, 256> after_literal{};
  // For the same rules where white space and then one of a few words
  // follow the literal: those words, their letters in lower case when
  // `next_fold` lets them match either case.
  std::vector<std::string> next_words;
  bool next_fold = false;
  // For rules found by a keyword inside them: the literal they begin with.
  std::string prefix;
  // The entries of `RuleTable::words` the finder looks for; none when the
  // rule must always be tried.
  std::vector<std::uint8_t> words;
};

// A word the finders look for; `fold`: its letters, in lower case, match
// either case.
struct Word {
  std::string text;
  bool fold = false;
};

// One rewritten span: `old_begin`..`old_end` of the old text became
// `new_begin`..`new_end` of the new one, the text around it unchanged.
struct Edit {
  std::size_t old_begin = 0;
  std::size_t old_end = 0;
  std::size_t new_begin = 0;
  std::size_t new_end = 0;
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
  // Adds each span it rewrote to `edits`, when given.
  bool rewrite_at(const Rule& rule, std::string_view text, const std::vector<std::size_t>* starts, std::string& out,
                  const MarkWriter& mark, std::vector<Edit>* edits) const;
  // `rewrite_at` over `text`, rewriting `storage` in place where `text` is
  // its contents; `pieces` is room for the matches' new text. Leaves `text`
  // on the result when it rewrote.
  bool rewrite_in_place(const Rule& rule, std::string_view& text, std::string& storage,
                        const std::vector<std::size_t>* starts, const MarkWriter& mark, std::vector<Edit>& edits,
                        std::string& pieces) const;
  // Calls `f(start, end, groups)` for each match of `rule`, as `rewrite_at`
  // finds them; false when there is none.
  template <class F>
  bool for_each_match(const Rule& rule, std::string_view text, const std::vector<std::size_t>* starts, F&& f) const;
  // `match_starts` from the places where each of the rule's words starts
  // (`occurrences[w]` for `words[w]`) instead of searching the text.
  bool match_starts_from(const Rule& rule, std::string_view text, bool ascii_folds,
                         const std::vector<std::vector<std::size_t>>& occurrences,
                         std::vector<std::size_t>& starts) const;
  // Calls `f(at, w)` for each place in `from`..`to` of `text` where a word
  // starts and ends inside `text`, in order of place.
  template <class F>
  void for_each_word(std::string_view text, std::size_t from, std::size_t to, F&& f) const;
  bool is_word_char_at(std::string_view text, std::size_t pos) const;

  std::vector<Rule> rules;
  std::unique_ptr<re2::RE2> pem;
  // All table rules in one automaton: one pass tells which of them can match.
  std::unique_ptr<re2::RE2::Set> any_rule;
  // The finders' words, found in one pass over the text: a word may start
  // where its bit is set in `first_byte` of the byte there and in
  // `second_byte` of the next one (`one_byte_words` at the text's end).
  std::vector<Word> words;
  std::array<std::uint64_t, 256> first_byte{};
  std::array<std::uint64_t, 256> second_byte{};
  std::uint64_t one_byte_words = 0;
  // The same sieve coarser, thirty-two places at a time: the words in eight
  // groups, a bit for each group in tables of the low and high halves of the
  // first, second and third byte.
  std::array<std::uint8_t, 96> nibbles{};
  std::size_t longest_word = 0;
  // Bytes some word holds: a word cannot run across a byte that none holds.
  std::array<bool, 256> word_bytes{};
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

// The words one of which follows white space after `literal` in every match
// of `pattern`, which begins with it (lower case under "(?i)"), or none when
// the pattern does not show them plainly.
std::vector<std::string> words_after_space(std::string_view pattern, std::string_view literal);

}  // namespace velmora::redaction

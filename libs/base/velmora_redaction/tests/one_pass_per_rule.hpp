#pragma once

// The redaction as one pass per rule over the whole text, with the combined
// automaton asked again over the whole text after every rule that rewrote
// it. The library tries each rule only where its matches can start and asks
// the automaton once; the differential test, its fuzzer and the benchmark
// compare the two.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../src/rule_table.hpp"

namespace velmora::redaction::testing {

inline std::string redact_one_pass_per_rule(const RuleTable& table, std::string_view input,
                                            std::span<const std::string_view> leave_out, const MarkWriter& mark) {
  std::string decoded;
  std::string current = table.mark_pem_blocks(RuleTable::valid_text(input, decoded), mark);
  std::string next;
  std::vector<bool> may_match;
  table.candidates(current, may_match);
  for (std::size_t i = 0; i < table.rules.size(); ++i) {
    const Rule& rule = table.rules[i];
    if (!may_match[i]) continue;
    if (std::find(leave_out.begin(), leave_out.end(), rule.name) != leave_out.end()) continue;
    if (table.rewrite(rule, current, next, mark)) {
      current.swap(next);
      table.candidates(current, may_match);
    }
  }
  return current;
}

// The marks Redactor writes.
inline void plain_mark(std::string& out, std::string_view rule_name, std::string_view /*secret*/) {
  out += "[REDACTED:";
  out += rule_name;
  out += ']';
}

}  // namespace velmora::redaction::testing

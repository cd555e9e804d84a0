/*
 * Runs one shared rule table over a text and replaces each secret found with a mark. The table
 * finds the secrets and calls back for each mark, so the stateless and the numbering redactor
 * differ only in that callback. Numbering keeps a map and a counter across calls, under a lock.
 */
#include "velmora/redaction/redactor.hpp"

#include <array>

#include "rule_table.hpp"

namespace velmora::redaction {
namespace {

void plain_mark(std::string& out, std::string_view rule_name, std::string_view /*secret*/) {
  out += "[REDACTED:";
  out += rule_name;
  out += ']';
}

}  // namespace

Redactor::Redactor() : table_(shared_rule_table()) {}

std::string Redactor::redact(std::string_view text, std::span<const std::string_view> leave_out) const {
  return table_->apply(text, leave_out, plain_mark);
}

std::span<const std::string_view> Redactor::rule_names() {
  static const auto names = [] {
    // The size must equal the table's rule count: with fewer rules the loop would read past their
    // end.
    std::array<std::string_view, 73> out{};
    const auto& rules = shared_rule_table()->rules;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = rules[i].name;
    return out;
  }();
  return names;
}

std::string redact_text(const Redactor& redactor, std::string_view text) { return redactor.redact(text); }

std::string ConversationRedactor::redact(std::string_view text, std::span<const std::string_view> leave_out) {
  // Held through the whole pass, because the callback changes the map and counter; ordinal_mark
  // relies on it and takes no lock.
  const std::lock_guard lock(mutex_);
  return redactor_.table_->apply(text, leave_out,
                                 [this](std::string& out, std::string_view name, std::string_view secret) {
                                   out += ordinal_mark(name, secret);
                                 });
}

std::string ConversationRedactor::redact_api_text(std::string_view text) {
  // A run of 64 or more hexadecimal digits can still be marked, by base64-blob.
  static constexpr std::array<std::string_view, 1> k_hex_blob{"hex-blob"};
  return redact(text, k_hex_blob);
}

std::string ConversationRedactor::ordinal_mark(std::string_view rule_name, std::string_view secret) {
  std::string key;
  key.reserve(rule_name.size() + 1 + secret.size());
  key.append(rule_name);
  key += '\0';
  key.append(secret);
  // One counter serves all rules: secrets A, B, A get 1, 2, 1, even if A and B come from different
  // rules.
  auto [it, inserted] = ordinals_.try_emplace(std::move(key), next_ordinal_);
  if (inserted) ++next_ordinal_;
  std::string mark = "[REDACTED:";
  mark.append(rule_name);
  mark += '#';
  mark += std::to_string(it->second);
  mark += ']';
  return mark;
}

}  // namespace velmora::redaction

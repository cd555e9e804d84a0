#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::redaction {

struct RuleTable;

// Replaces the secrets of a text (device configuration secrets, service
// tokens, URL passwords, password hashes, long hexadecimal and Base64 runs,
// PEM blocks) with marks that name the rule that found them:
// "[REDACTED:snmp-community]". Immutable; any number of threads may share one.
class Redactor {
 public:
  Redactor();

  // `leave_out` names rules that are not applied; the PEM rule always is.
  // Invalid UTF-8 sequences in `text` come back as U+FFFD.
  std::string redact(std::string_view text, std::span<const std::string_view> leave_out = {}) const;

  // The names of the table's rules in the order they are applied (73 entries,
  // several rules share a name), without the PEM rule.
  static std::span<const std::string_view> rule_names();

 private:
  friend class ConversationRedactor;
  std::shared_ptr<const RuleTable> table_;
};

// `redactor.redact(text)` with nothing left out: what writers of stored texts use.
std::string redact_text(const Redactor& redactor, std::string_view text);

// Writes ordinal marks, "[REDACTED:bgp-md5#1]": the same secret under the same
// rule name keeps its number for the life of the object, so a reader can tell
// equal secrets from different ones. Calls are serialised by an internal lock.
class ConversationRedactor {
 public:
  ConversationRedactor() = default;

  std::string redact(std::string_view text, std::span<const std::string_view> leave_out = {});
  std::string redact_all(std::string_view text) { return redact(text); }
  // For controller API replies, whose hexadecimal identifiers are no secrets.
  std::string redact_api_text(std::string_view text);

 private:
  std::string ordinal_mark(std::string_view rule_name, std::string_view secret);

  Redactor redactor_;
  std::mutex mutex_;
  // Keyed by rule name, a NUL byte, and the secret.
  std::unordered_map<std::string, std::uint32_t> ordinals_;
  std::uint32_t next_ordinal_ = 1;
};

}  // namespace velmora::redaction

/*
 * Compiles a user's pattern into a rule and keeps such rules per pair of chat and session. A rule
 * given for one session therefore does not allow the same command in another, and the mutex covers
 * both adding and matching.
 */
#include "velmora/chat/always_allow.hpp"

#include <re2/re2.h>

namespace velmora::chat {

std::expected<AlwaysAllowRule, std::string> AlwaysAllowRule::compile(std::string pattern) {
  RE2::Options options;
  // A bad pattern is reported through the returned error text, so RE2 need not log it too.
  options.set_log_errors(false);
  auto regex = std::make_shared<const RE2>(pattern, options);
  if (!regex->ok()) return std::unexpected(regex->error());
  AlwaysAllowRule rule;
  rule.pattern_ = std::move(pattern);
  rule.regex_ = std::move(regex);
  return rule;
}

// A default-made rule has no regex and matches nothing. The match is unanchored: "show" also
// matches "do show clock".
bool AlwaysAllowRule::matches(std::string_view text) const { return regex_ && RE2::PartialMatch(text, *regex_); }

void AlwaysAllowLists::add(const std::string& chat_id, const std::string& session_id, AlwaysAllowRule rule) {
  std::lock_guard lock(mutex_);
  rules_[{chat_id, session_id}].push_back(std::move(rule));
}

bool AlwaysAllowLists::is_allowed(const std::string& chat_id, const std::string& session_id,
                                  std::string_view command) const {
  std::lock_guard lock(mutex_);
  const auto it = rules_.find({chat_id, session_id});
  if (it == rules_.end()) return false;
  for (const auto& rule : it->second)
    if (rule.matches(command)) return true;
  return false;
}

}  // namespace velmora::chat

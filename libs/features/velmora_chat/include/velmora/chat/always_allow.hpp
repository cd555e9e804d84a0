#pragma once

// The standing approvals of one chat: per (chat, session) the expressions the
// user approved with "always allow", oldest first. Only ever grows.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/core/error.hpp"

namespace re2 {
class RE2;
}

namespace velmora::chat {

// One compiled expression with its pattern text; copies share the compiled form.
class AlwaysAllowRule {
 public:
  // Default options: case-sensitive, '.' not matching a line feed, '^' and
  // '$' at the ends of the whole text. The error is the engine's text.
  static std::expected<AlwaysAllowRule, std::string> compile(std::string pattern);

  const std::string& pattern() const { return pattern_; }
  // An unanchored search: true when the expression matches any part of `text`.
  bool matches(std::string_view text) const;

 private:
  std::string pattern_;
  std::shared_ptr<const re2::RE2> regex_;
};

class AlwaysAllowLists {
 public:
  void add(const std::string& chat_id, const std::string& session_id, AlwaysAllowRule rule);
  // The rules of the pair in order; the first match answers true.
  bool is_allowed(const std::string& chat_id, const std::string& session_id, std::string_view command) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::vector<AlwaysAllowRule>> rules_;
};

}  // namespace velmora::chat

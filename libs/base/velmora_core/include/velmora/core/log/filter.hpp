#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/core/log.hpp"

namespace velmora::core {

// Filter directives such as "info,velmora_ssh=trace": comma-separated items,
// each a level ("trace", "debug", "info", "warn", "error", "off"; the
// default for every target), "target=level", or a bare target (all levels of
// that target). An event's target is matched by prefix; the longest matching
// target wins, and among equal targets the later item. An event that no item
// matches is off.
class LogFilter {
 public:
  // Nothing when the text does not parse.
  static std::optional<LogFilter> parse(std::string_view directives);
  // The console filter for the variable's value: absent, blank, not UTF-8 or
  // not parsable gives "info".
  static LogFilter from_variable(const std::optional<std::string>& value);
  // Admits every target at `level` and above.
  static LogFilter at_least(LogLevel level);

  bool enabled(LogLevel level, std::string_view target) const noexcept;
  // The most verbose level any target is admitted at; nothing when all is off.
  std::optional<LogLevel> most_verbose() const noexcept;

 private:
  struct Directive {
    std::string target;             // empty: every target
    std::optional<LogLevel> level;  // nothing: off
  };
  std::vector<Directive> directives_;  // longest target first
};

}  // namespace velmora::core

#include "velmora/core/log/filter.hpp"

#include <algorithm>

#include "../ascii.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::core {
namespace {

// Reads a level word of a directive into `level` ("off" leaves it empty);
// false when the word is no level.
bool read_level_word(std::string_view word, std::optional<LogLevel>& level) {
  static constexpr std::pair<std::string_view, LogLevel> words[] = {
      {"trace", LogLevel::trace}, {"debug", LogLevel::debug}, {"info", LogLevel::info},
      {"warn", LogLevel::warn},   {"error", LogLevel::error},
  };
  const std::string w = lower_ascii(word);
  for (const auto& [name, value] : words) {
    if (w == name) {
      level = value;
      return true;
    }
  }
  level.reset();
  return w == "off";
}

bool valid_target(std::string_view target) {
  return !target.empty() && target.find_first_of("=[]{}\" \t") == std::string_view::npos;
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  std::size_t start = 0;
  while (start <= directives.size()) {
    const auto comma = std::min(directives.find(',', start), directives.size());
    const std::string_view item = trim_ascii(directives.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;

    Directive directive;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A level word is the default for every target; any other word is a
      // target with all its levels.
      if (!read_level_word(item, directive.level)) {
        if (!valid_target(item)) return std::nullopt;
        directive.target = std::string(item);
        directive.level = LogLevel::trace;
      }
    } else {
      const std::string_view target = trim_ascii(item.substr(0, eq));
      if (!valid_target(target) || !read_level_word(trim_ascii(item.substr(eq + 1)), directive.level)) {
        return std::nullopt;
      }
      directive.target = std::string(target);
    }
    // A later item for the same target replaces the earlier one.
    std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == directive.target; });
    filter.directives_.push_back(std::move(directive));
  }
  if (filter.directives_.empty()) return std::nullopt;
  // Targets are unique, and two of the same length never both match one target.
  std::sort(filter.directives_.begin(), filter.directives_.end(),
            [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

LogFilter LogFilter::from_variable(const std::optional<std::string>& value) {
  if (value && !trim_ascii(*value).empty() && is_valid_utf8(*value)) {
    if (auto filter = parse(*value)) return std::move(*filter);
  }
  return at_least(LogLevel::info);
}

LogFilter LogFilter::at_least(LogLevel level) {
  LogFilter filter;
  filter.directives_.push_back(Directive{"", level});
  return filter;
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const noexcept {
  for (const Directive& d : directives_) {
    if (target.starts_with(d.target)) return d.level && level >= *d.level;
  }
  return false;
}

std::optional<LogLevel> LogFilter::most_verbose() const noexcept {
  std::optional<LogLevel> most;
  for (const Directive& d : directives_) {
    if (d.level && (!most || *d.level < *most)) most = d.level;
  }
  return most;
}

}  // namespace velmora::core

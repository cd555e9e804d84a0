/*
 * Lays out a record as UTC time, level, optional target and message, ending in a newline. It also
 * notes where the level word sits in the buffer, which a colour sink uses to paint it.
 */
#include "velmora/core/log/line_formatter.hpp"

#include <string_view>

#include "velmora/core/rfc3339.hpp"

namespace velmora::core {
namespace {

std::string_view level_label(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return " INFO";
    case spdlog::level::warn: return " WARN";
    default: return "ERROR";
  }
}

void append(spdlog::memory_buf_t& dest, std::string_view text) { dest.append(text.data(), text.data() + text.size()); }

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  append(dest, format_rfc3339_utc_micros(msg.time));
  append(dest, " ");
  const std::string_view label = level_label(msg.level);
  // Labels are padded to five characters. " INFO" has padding 1, so its blank is written before
  // the colour range begins; "TRACE" has 0 and is coloured whole.
  const std::size_t padding = label.find_first_not_of(' ');
  append(dest, label.substr(0, padding));
  msg.color_range_start = dest.size();
  append(dest, label.substr(padding));
  msg.color_range_end = dest.size();
  append(dest, " ");
  if (show_target_) {
    append(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    append(dest, ": ");
  }
  append(dest, std::string_view(msg.payload.data(), msg.payload.size()));
  append(dest, "\n");
}

}  // namespace velmora::core

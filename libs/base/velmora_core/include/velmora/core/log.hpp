#pragma once

// Process-wide logging. Events carry a level, a target (the module path of
// the code that logs, e.g. "velmora_ssh::connection"), a message and named
// fields:
//
//   VLOG_INFO("velmora_ssh::connection", "connected to {}", host);
//   VLOG_INFO("velmora_app_lib", {{"strict_tls", strict}}, "configuring cloud TLS trust");
//
// Until init_logging has run every event is discarded. Arguments are only
// evaluated when some output admits the event.

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "velmora/core/error.hpp"

namespace velmora::core {

enum class LogLevel : unsigned char { trace, debug, info, warn, error };

// "trace", "debug", "warn" and "error" (trimmed, any letter case) give their
// level; every other text gives info.
LogLevel parse_log_level(std::string_view text);

// The lower-case word of a level.
std::string_view log_level_name(LogLevel level) noexcept;

// The level the log file uses for a configured level: never below info.
LogLevel file_log_level(LogLevel configured) noexcept;

struct FileLogSettings {
  LogLevel level = LogLevel::info;  // least severe level written to the file
  std::filesystem::path folder;     // created with missing parents
  std::size_t files_kept = 7;       // daily files kept (at least one)
  bool show_target = false;         // whether file lines carry the target
};

// Lines the file queue holds before it drops new ones.
inline constexpr std::size_t k_log_queue_capacity = 128'000;

// Installs the process-wide logger: the console on stderr filtered by the
// VELMORA_LOG directives (else "info"), coloured unless NO_COLOR is set to a
// non-empty text, and, with `file`, the daily file "velmora.<UTC date>.log"
// written by a background thread. A folder or file that cannot be set up
// leaves file logging off without a message. Fails when a logger is already
// installed.
Result<void> init_logging(std::optional<FileLogSettings> file);

// One named value of an event, formatted when the event is logged.
struct LogField {
  template <class T>
  LogField(std::string_view field_name, const T& field_value)
      : name(field_name), value(fmt::format("{}", field_value)) {}

  std::string_view name;
  std::string value;
};

// Whether an installed output admits an event of `level` from `target`.
bool log_enabled(LogLevel level, std::string_view target) noexcept;

// Logs a formatted message; the fields follow it as name=value pairs.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

namespace detail {

template <class... Args>
void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_event(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void log_at(LogLevel level, std::string_view target, std::initializer_list<LogField> fields,
            fmt::format_string<Args...> format, Args&&... args) {
  log_event(level, target, fmt::format(format, std::forward<Args>(args)...), fields);
}

}  // namespace detail
}  // namespace velmora::core

#define VLOG_EVENT_(level, target, ...)                                  \
  do {                                                                   \
    const ::std::string_view vlog_target_{target};                       \
    if (::velmora::core::log_enabled(level, vlog_target_)) {             \
      ::velmora::core::detail::log_at(level, vlog_target_, __VA_ARGS__); \
    }                                                                    \
  } while (false)

#define VLOG_TRACE(target, ...) VLOG_EVENT_(::velmora::core::LogLevel::trace, target, __VA_ARGS__)
#define VLOG_DEBUG(target, ...) VLOG_EVENT_(::velmora::core::LogLevel::debug, target, __VA_ARGS__)
#define VLOG_INFO(target, ...) VLOG_EVENT_(::velmora::core::LogLevel::info, target, __VA_ARGS__)
#define VLOG_WARN(target, ...) VLOG_EVENT_(::velmora::core::LogLevel::warn, target, __VA_ARGS__)
#define VLOG_ERROR(target, ...) VLOG_EVENT_(::velmora::core::LogLevel::error, target, __VA_ARGS__)

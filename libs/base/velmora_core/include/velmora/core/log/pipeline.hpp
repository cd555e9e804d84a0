#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/sinks/sink.h>

#include "velmora/core/log.hpp"
#include "velmora/core/log/daily_file_writer.hpp"
#include "velmora/core/log/drop_new_queue.hpp"
#include "velmora/core/log/filter.hpp"

namespace spdlog {
class logger;
}

namespace velmora::core {

// What the logger takes from its surroundings; init_logging fills it from
// the process, tests from their own fixtures.
struct LogPipelineOptions {
  std::optional<std::string> directives;  // VELMORA_LOG, absent when unset
  std::optional<std::string> no_color;    // NO_COLOR, absent when unset
  std::FILE* console = stderr;
  DailyFileWriter::Clock clock = [] { return std::chrono::system_clock::now(); };
  std::size_t queue_capacity = k_log_queue_capacity;
};

// The console output and the optional file output of the logger, ready to
// take events. The file side is absent when its folder or file cannot be set
// up.
class LogPipeline {
 public:
  LogPipeline(const std::optional<FileLogSettings>& file, LogPipelineOptions options);
  ~LogPipeline();
  LogPipeline(const LogPipeline&) = delete;
  LogPipeline& operator=(const LogPipeline&) = delete;

  bool enabled(LogLevel level, std::string_view target) const noexcept;
  // `text` is the message with its fields already appended.
  void log(LogLevel level, std::string_view target, std::string_view text);

  bool has_file() const noexcept { return file_level_.has_value(); }
  std::uint64_t dropped_lines() const { return queue_ ? queue_->dropped() : 0; }
  // Writes what the file queue holds and stops its thread; later file lines
  // are dropped.
  void close_file();

  // A logger with this pipeline's outputs, for code that logs through
  // spdlog's default logger; its records carry `name` as their target. It
  // must not outlive the pipeline.
  std::shared_ptr<spdlog::logger> forwarding_logger(std::string name) const;

 private:
  LogFilter console_filter_;
  std::optional<LogLevel> most_verbose_;
  std::optional<LogLevel> file_level_;
  std::shared_ptr<spdlog::sinks::sink> console_sink_;
  std::unique_ptr<DailyFileWriter> writer_;
  std::unique_ptr<DropNewQueue> queue_;
  std::shared_ptr<spdlog::sinks::sink> file_sink_;
};

// Appends " name=value" for each field to `message`.
std::string message_with_fields(std::string_view message, std::initializer_list<LogField> fields);

}  // namespace velmora::core

/*
 * Holds the process-wide log pipeline and the free functions that log through it. init_logging
 * builds and publishes it once; until then log_enabled answers false and log_event drops its
 * records. An exit handler drains the file queue, while the pipeline object itself stays alive.
 */
#include "velmora/core/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "ascii.hpp"
#include "velmora/core/log/pipeline.hpp"

namespace velmora::core {
namespace {

// Set once and never freed: threads may log until the very end of the
// process, so the pipeline outlives every static destructor.
std::atomic<LogPipeline*> g_pipeline{nullptr};

// Keeps an unset variable apart from one set to empty text.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Lines still queued for the file are written before the process ends.
void close_log_file_at_exit() {
  if (LogPipeline* pipeline = g_pipeline.load(std::memory_order_acquire)) pipeline->close_file();
}

}  // namespace

// Case and surrounding blanks are ignored; an unknown word gives info.
LogLevel parse_log_level(std::string_view text) {
  const std::string word = lower_ascii(trim_ascii(text));
  if (word == "trace") return LogLevel::trace;
  if (word == "debug") return LogLevel::debug;
  if (word == "warn") return LogLevel::warn;
  if (word == "error") return LogLevel::error;
  return LogLevel::info;
}

std::string_view log_level_name(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::trace: return "trace";
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::warn: return "warn";
    case LogLevel::error: break;
  }
  return "error";
}

LogLevel file_log_level(LogLevel configured) noexcept {
  // Relies on the enum running from trace up to error: debug becomes info, while warn stays.
  return configured < LogLevel::info ? LogLevel::info : configured;
}

Result<void> init_logging(std::optional<FileLogSettings> file) {
  static std::mutex install_mutex;
  // The lock spans check and store, so two simultaneous callers cannot both install a pipeline.
  std::lock_guard lock(install_mutex);
  if (g_pipeline.load(std::memory_order_acquire) != nullptr) {
    return fail("a global logger has already been installed");
  }
  LogPipelineOptions options;
  options.directives = env_value("VELMORA_LOG");
  options.no_color = env_value("NO_COLOR");
  auto* pipeline = new LogPipeline(file, std::move(options));
  // The release store pairs with the acquire loads: a thread that sees the pointer also sees the
  // finished pipeline.
  g_pipeline.store(pipeline, std::memory_order_release);
  std::atexit(close_log_file_at_exit);
  // Libraries that log through spdlog's default logger reach the same outputs.
  spdlog::set_default_logger(pipeline->forwarding_logger("spdlog"));
  return {};
}

bool log_enabled(LogLevel level, std::string_view target) noexcept {
  const LogPipeline* pipeline = g_pipeline.load(std::memory_order_acquire);
  return pipeline != nullptr && pipeline->enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  LogPipeline* pipeline = g_pipeline.load(std::memory_order_acquire);
  if (pipeline == nullptr) return;
  // Levels are not checked here; the sinks filter, so callers with costly fields can ask
  // log_enabled first.
  if (fields.size() == 0) {
    pipeline->log(level, target, message);
  } else {
    pipeline->log(level, target, message_with_fields(message, fields));
  }
}

}  // namespace velmora::core

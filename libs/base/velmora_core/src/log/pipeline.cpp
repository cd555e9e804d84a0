/*
 * Sends each record to the console and, if one could be set up, to a daily log file. Both outputs
 * are spdlog sinks that filter for themselves: the console by per-target directives, the file by a
 * single level. File lines are formatted by the caller and written by the queue's thread. The most
 * verbose level of the two is kept as a quick first test and as the threshold for loggers made for
 * other libraries.
 */
#include "velmora/core/log/pipeline.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <system_error>

#include "velmora/core/log/line_formatter.hpp"
#include "velmora/core/private_folder.hpp"
#include "velmora/core/utf8.hpp"

namespace velmora::core {
namespace {

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return spdlog::level::trace;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::warn: return spdlog::level::warn;
    case LogLevel::error: break;
  }
  return spdlog::level::err;
}

// Critical counts as error, having no level of its own here. Values such as off give nothing, and
// both sinks then drop the record.
std::optional<LogLevel> from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return LogLevel::trace;
    case spdlog::level::debug: return LogLevel::debug;
    case spdlog::level::info: return LogLevel::info;
    case spdlog::level::warn: return LogLevel::warn;
    case spdlog::level::err:
    case spdlog::level::critical: return LogLevel::error;
    default: return std::nullopt;
  }
}

std::string_view target_of(const spdlog::details::log_msg& msg) {
  return {msg.logger_name.data(), msg.logger_name.size()};
}

// Passes on the records that the directives admit for their target.
class FilteredSink final : public spdlog::sinks::sink {
 public:
  FilteredSink(LogFilter filter, std::shared_ptr<spdlog::sinks::sink> inner)
      : filter_(std::move(filter)), inner_(std::move(inner)) {}

  void log(const spdlog::details::log_msg& msg) override {
    const auto level = from_spdlog(msg.level);
    if (level && filter_.enabled(*level, target_of(msg))) inner_->log(msg);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  LogFilter filter_;
  std::shared_ptr<spdlog::sinks::sink> inner_;
};

// Formats on the calling thread and hands the line to the writer thread's
// queue; never touches the file itself.
class QueuedFileSink final : public spdlog::sinks::sink {
 public:
  QueuedFileSink(LogLevel level, bool show_target, DropNewQueue& queue)
      : level_(level), formatter_(show_target), queue_(queue) {}

  // Takes no lock: the line is built in a local buffer and the queue has its own mutex.
  void log(const spdlog::details::log_msg& msg) override {
    const auto level = from_spdlog(msg.level);
    if (!level || *level < level_) return;
    spdlog::memory_buf_t line;
    formatter_.format(msg, line);
    // The result is ignored on purpose: a full queue costs the line, which the queue counts, and
    // never blocks the caller.
    queue_.try_push(std::string(line.data(), line.size()));
  }
  // Does not wait for queued lines; closing the queue is what drains them.
  void flush() override {}
  // The layout is fixed, so a pattern set through spdlog changes nothing in the file.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  LogLevel level_;
  LineFormatter formatter_;
  DropNewQueue& queue_;
};

// Colours go off only for a non-empty, valid UTF-8 value; an empty variable leaves them on.
bool colours_wanted(const std::optional<std::string>& no_color) {
  return !(no_color && !no_color->empty() && is_valid_utf8(*no_color));
}

}  // namespace

// The console is complete before the file is tried, so each early return below leaves a working
// pipeline without a file.
LogPipeline::LogPipeline(const std::optional<FileLogSettings>& file, LogPipelineOptions options)
    : console_filter_(LogFilter::from_variable(options.directives)) {
  using ConsoleSink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
  auto console = std::make_shared<ConsoleSink>(options.console, colours_wanted(options.no_color)
                                                                    ? spdlog::color_mode::always
                                                                    : spdlog::color_mode::never);
  console->set_formatter(std::make_unique<LineFormatter>(true));
  // The filter is held twice: the sink decides on records, and the member answers enabled().
  console_sink_ = std::make_shared<FilteredSink>(console_filter_, std::move(console));
  most_verbose_ = console_filter_.most_verbose();

  if (!file) return;
  // Log lines may name hosts and users: every folder made for them is the
  // user's own; folders that exist already keep their mode.
  if (!make_private_folder(file->folder)) return;
  auto writer = DailyFileWriter::open(file->folder, file->files_kept, std::move(options.clock));
  if (!writer) return;
  // The queue's thread uses the writer through a plain pointer, so the writer has to live until
  // that thread is joined.
  writer_ = std::move(*writer);
  queue_ = std::make_unique<DropNewQueue>(options.queue_capacity,
                                          [writer = writer_.get()](const std::vector<std::string>& lines) {
                                            writer->write(lines);
                                          });
  file_sink_ = std::make_shared<QueuedFileSink>(file->level, file->show_target, *queue_);
  file_level_ = file->level;
  // Lower levels are more verbose, so this keeps the minimum: console warn and file info give
  // info. An empty value means the console admits nothing.
  if (!most_verbose_ || file->level < *most_verbose_) most_verbose_ = file->level;
}

LogPipeline::~LogPipeline() { close_file(); }

// Afterwards file lines are refused by the queue, while the console goes on working.
void LogPipeline::close_file() {
  if (queue_) queue_->close();
}

bool LogPipeline::enabled(LogLevel level, std::string_view target) const noexcept {
  // Rejects most unwanted records without walking the directives. With console warn and file info,
  // debug stops here, while info passes on the file's account.
  if (!most_verbose_ || level < *most_verbose_) return false;
  if (file_level_ && level >= *file_level_) return true;
  return console_filter_.enabled(level, target);
}

void LogPipeline::log(LogLevel level, std::string_view target, std::string_view text) {
  // The message only refers to the texts, which is enough as both sinks finish with it before this
  // returns.
  const spdlog::details::log_msg msg(target, to_spdlog(level), text);
  console_sink_->log(msg);
  if (file_sink_) file_sink_->log(msg);
}

std::shared_ptr<spdlog::logger> LogPipeline::forwarding_logger(std::string name) const {
  std::vector<spdlog::sink_ptr> sinks{console_sink_};
  if (file_sink_) sinks.push_back(file_sink_);
  auto logger = std::make_shared<spdlog::logger>(std::move(name), sinks.begin(), sinks.end());
  // A new spdlog logger starts at info and would drop debug records before the sinks saw them.
  logger->set_level(most_verbose_ ? to_spdlog(*most_verbose_) : spdlog::level::off);
  return logger;
}

// Values are added as they are, without quotes: "done" with n = 3 gives "done n=3".
std::string message_with_fields(std::string_view message, std::initializer_list<LogField> fields) {
  std::string text(message);
  for (const LogField& field : fields) {
    text += ' ';
    text += field.name;
    text += '=';
    text += field.value;
  }
  return text;
}

}  // namespace velmora::core

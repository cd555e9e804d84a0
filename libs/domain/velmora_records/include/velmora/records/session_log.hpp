#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "velmora/core/error.hpp"
#include "velmora/core/unique_fd.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/redaction/redactor.hpp"

namespace velmora::records {

// "2025-03-04T09:05:07.120034Z"; "????" for a year outside 0 to 9999.
std::string format_log_timestamp(std::chrono::system_clock::time_point time);

// Writes one session's output to a log file, redacted. Output is decoded as
// UTF-8 across chunk borders and redacted a whole line at a time: text after
// the last line feed waits for the next chunk, so a secret or a character
// split between two chunks is still whole when it is redacted. Time-stamped
// logs begin each line with "[<time>] ".
class SessionLogWriter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens `destination` for appending, creating it (0600) when missing; the
  // folder is not created. Never waits on the destination: anything but a
  // regular file is refused with "cannot open log file: it is not a regular
  // file". Other failures: "cannot open log file: <cause>".
  static Result<SessionLogWriter> open(const std::filesystem::path& destination, bool timestamped,
                                       Clock clock = std::chrono::system_clock::now);

  // Writes the complete lines of the output so far; a failure names the cause.
  Result<void> write_chunk(std::string_view bytes);
  // The writer fell behind the session and missed `count` chunks.
  void write_dropped_marker(std::uint64_t count);
  void write_error_marker(std::string_view cause);
  // The output ended: the waiting text is written (in a time-stamped log
  // without a stamp, followed by a line feed).
  void finish();

 private:
  SessionLogWriter(core::UniqueFd fd, bool timestamped, Clock clock);
  Result<void> write_text(std::string_view redacted, bool ends_line);
  Result<void> write_raw(std::string_view bytes);

  core::UniqueFd fd_;
  bool timestamped_;
  Clock clock_;
  redaction::Redactor redactor_;
  core::Utf8StreamDecoder decoder_;
  std::string pending_;
  // A long line without a line feed is written in pieces; only its first
  // piece carries a stamp.
  bool line_open_ = false;
};

}  // namespace velmora::records

/*
 * Appends terminal output to a log file, redacted, with an optional UTC stamp before each line.
 * Chunks pass through a streaming decoder into pending_; whole lines are cut from there, redacted
 * and written, so a secret split over two chunks is still matched as one. Call finish() after the
 * last chunk, because text without a line feed stays in memory until then.
 */
#include "velmora/records/session_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velmora/core/os_error.hpp"
#include "velmora/core/rfc3339.hpp"

namespace velmora::records {
namespace {

// A line longer than this is written in pieces instead of waiting for its end.
constexpr std::size_t k_max_pending = 256 * 1024;

}  // namespace

std::string format_log_timestamp(std::chrono::system_clock::time_point time) {
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
  // RFC 3339 has room for four year digits only, so a time outside 0 to 9999 gets a placeholder.
  if (static_cast<int>(date.year()) < 0 || static_cast<int>(date.year()) > 9999) return "????";
  return core::format_rfc3339_utc(time);
}

Result<SessionLogWriter> SessionLogWriter::open(const std::filesystem::path& destination, bool timestamped,
                                                Clock clock) {
  // Without O_NONBLOCK a FIFO with no reader would hold the open forever
  // (with it the open fails with ENXIO), and opening a device can act on it.
  struct stat st{};
  // A failed stat is not an error here: a missing file is created by the open below, and other
  // causes are reported there.
  if (::stat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return fail("cannot open log file: it is not a regular file");
  }
  // The mode applies only to a file created here; an existing one keeps its own and is appended
  // to.
  core::UniqueFd fd(::open(destination.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENXIO) return fail("cannot open log file: it is not a regular file");
    return fail("cannot open log file: " + core::os_error_text(err));
  }
  // What was opened, whatever the path named when it was looked at.
  if (::fstat(fd.get(), &st) != 0) return fail("cannot open log file: " + core::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("cannot open log file: it is not a regular file");
  // Non-blocking mode was wanted for the open alone. write_raw has no retry for EAGAIN and would
  // report it as a failed write.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail("cannot open log file: " + core::os_error_text(errno));
  }
  return SessionLogWriter(std::move(fd), timestamped, std::move(clock));
}

SessionLogWriter::SessionLogWriter(core::UniqueFd fd, bool timestamped, Clock clock)
    : fd_(std::move(fd)), timestamped_(timestamped), clock_(std::move(clock)) {}

Result<void> SessionLogWriter::write_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    // One call may take only part of the bytes, so the loop goes on with the rest. After an error,
    // what was already written stays in the file.
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(core::os_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> SessionLogWriter::write_text(std::string_view redacted, bool ends_line) {
  if (!timestamped_) return write_raw(redacted);
  std::string out;
  out.reserve(redacted.size() + 64);
  std::size_t start = 0;
  while (start < redacted.size()) {
    const std::size_t lf = redacted.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? redacted.size() : lf + 1;
    // line_open_ carries over between calls, so a line written in pieces is stamped once. "x\ny"
    // gets a stamp before x and one before y, then leaves the line open.
    if (!line_open_) {
      out += '[';
      out += format_log_timestamp(clock_());
      out += "] ";
    }
    out.append(redacted.substr(start, end - start));
    line_open_ = lf == std::string_view::npos;
    start = end;
  }
  // The caller knows its input ended a line; this holds even if the redacted text does not end in
  // a line feed.
  if (ends_line) line_open_ = false;
  return write_raw(out);
}

Result<void> SessionLogWriter::write_chunk(std::string_view bytes) {
  decoder_.decode(bytes, pending_);
  const std::size_t last_lf = pending_.rfind('\n');
  if (last_lf == std::string::npos) {
    if (pending_.size() < k_max_pending) return {};
    // Emptied before the write, so a failed write does not send the same text again.
    const std::string piece = std::exchange(pending_, {});
    return write_text(redactor_.redact(piece), false);
  }
  // Cuts after the last line feed: "a\nb\nc" writes "a\nb\n" and keeps "c" pending.
  const std::string complete = pending_.substr(0, last_lf + 1);
  pending_.erase(0, last_lf + 1);
  return write_text(redactor_.redact(complete), true);
}

// Goes past pending_, so an unfinished line stays held back. The leading line feed puts the marker
// on a line of its own even when the file ends in mid-line.
void SessionLogWriter::write_dropped_marker(std::uint64_t count) {
  (void)write_raw("\n[velmora-log: dropped " + std::to_string(count) + " message(s) \xE2\x80\x94 logger fell behind]\n");
}

void SessionLogWriter::write_error_marker(std::string_view cause) {
  (void)write_raw("\n[velmora-log: write error: " + std::string(cause) + " \xE2\x80\x94 logging stopped]\n");
}

void SessionLogWriter::finish() {
  // A character cut off at the end of input is completed here as U+FFFD, so pending_ can gain text
  // and must be tested afterwards.
  decoder_.finish(pending_);
  if (pending_.empty()) return;
  std::string text = redactor_.redact(std::exchange(pending_, {}));
  if (timestamped_) text += '\n';
  (void)write_raw(text);
}

}  // namespace velmora::records

/*
 * Appends log lines to one file per UTC day and deletes the oldest files beyond a set number. open
 * creates the first file at once, so a bad folder is reported there; write later switches files
 * when the clock passes midnight. Each successful switch also prunes the folder.
 */
#include "velmora/core/log/daily_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "../fd_io.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/rfc3339.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr std::string_view k_prefix = "velmora.";
constexpr std::string_view k_suffix = ".log";

// Only names of the writer's own form count as its files.
bool is_daily_log_name(std::string_view name) {
  // The length is fixed at 8 + 10 + 4 = 22 characters, so the date can be cut out by position.
  // Only digits and dashes are checked, not whether the month or day exists.
  if (name.size() != k_prefix.size() + 10 + k_suffix.size() || !name.starts_with(k_prefix) ||
      !name.ends_with(k_suffix)) {
    return false;
  }
  const std::string_view date = name.substr(k_prefix.size(), 10);
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

}  // namespace

std::string daily_log_file_name(system_clock::time_point time) {
  return std::string(k_prefix) + utc_date_text(time) + std::string(k_suffix);
}

// The current file is never deleted, so a count of zero is raised to one.
DailyFileWriter::DailyFileWriter(fs::path folder, std::size_t files_kept, Clock clock)
    : folder_(std::move(folder)), files_kept_(std::max<std::size_t>(files_kept, 1)), clock_(std::move(clock)) {}

Result<std::unique_ptr<DailyFileWriter>> DailyFileWriter::open(fs::path folder, std::size_t files_kept, Clock clock) {
  std::unique_ptr<DailyFileWriter> writer(new DailyFileWriter(std::move(folder), files_kept, std::move(clock)));
  if (auto started = writer->start_file(writer->clock_()); !started) {
    return std::unexpected(started.error());
  }
  return writer;
}

DailyFileWriter::~DailyFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

// The new file is opened before the old one is closed; a failure leaves descriptor, path and
// next_day_ as they were.
Result<void> DailyFileWriter::start_file(system_clock::time_point now) {
  const fs::path path = folder_ / daily_log_file_name(now);
  // Appending lets a restart on the same day continue its file; a newly created file is accessible
  // to its owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot open " + path.string() + ": " + os_error_text(errno));
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  current_path_ = path;
  next_day_ = std::chrono::floor<std::chrono::days>(now) + std::chrono::days{1};
  prune();
  return {};
}

void DailyFileWriter::prune() const {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_daily_log_name(name) && it->path() != current_path_) names.push_back(std::move(name));
  }
  if (names.size() + 1 <= files_kept_) return;
  // Dates sort as text; the current file always stays.
  std::sort(names.begin(), names.end());
  // The current file is not in `names`, hence the + 1. With 4 older files and 3 to keep, 4 + 1 - 3
  // = 2 go, from the front of the sorted list.
  const std::size_t remove = names.size() + 1 - files_kept_;
  for (std::size_t i = 0; i < remove; ++i) fs::remove(folder_ / names[i], ec);
}

void DailyFileWriter::write(const std::vector<std::string>& lines) {
  const auto now = clock_();
  if (now >= next_day_) (void)start_file(now);  // on failure keep the old file, retry next time
  // One buffer per batch means one write call in the usual case; the lines must bring their own
  // newlines.
  buffer_.clear();
  for (const std::string& line : lines) buffer_ += line;
  (void)write_all(fd_, buffer_);
}

}  // namespace velmora::core

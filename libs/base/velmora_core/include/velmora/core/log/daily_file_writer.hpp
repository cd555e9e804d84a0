#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::core {

// "velmora.<YYYY-MM-DD>.log" for the UTC day of `time`.
std::string daily_log_file_name(std::chrono::system_clock::time_point time);

// Appends lines to the file of the current UTC day in one folder and starts
// a new file when the day changes. Each time it starts a file it deletes the
// oldest "velmora.<date>.log" files of the folder beyond `files_kept`.
// Not thread-safe: one writer thread owns it.
class DailyFileWriter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens (creating) the file of the clock's current day in `folder`, which
  // must exist.
  static Result<std::unique_ptr<DailyFileWriter>> open(std::filesystem::path folder, std::size_t files_kept,
                                                       Clock clock);
  ~DailyFileWriter();
  DailyFileWriter(const DailyFileWriter&) = delete;
  DailyFileWriter& operator=(const DailyFileWriter&) = delete;

  // Write failures are dropped: there is nowhere left to report them.
  void write(const std::vector<std::string>& lines);

  const std::filesystem::path& current_path() const noexcept { return current_path_; }

 private:
  DailyFileWriter(std::filesystem::path folder, std::size_t files_kept, Clock clock);
  Result<void> start_file(std::chrono::system_clock::time_point now);
  void prune() const;

  std::filesystem::path folder_;
  std::size_t files_kept_;
  Clock clock_;
  int fd_ = -1;
  std::filesystem::path current_path_;
  std::chrono::system_clock::time_point next_day_;
  std::string buffer_;
};

}  // namespace velmora::core

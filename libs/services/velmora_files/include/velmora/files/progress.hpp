#pragma once

// One transfer's counters and the pace of its updates. Running updates go
// out at most once per k_progress_interval; what that holds back is sent by
// flush() once the interval has passed, so that while bytes move the page
// hears of them at least that often. State changes always go out at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/files/records.hpp"

namespace velmora::files {

inline constexpr std::chrono::milliseconds k_progress_interval{100};
// No rate is told before this much of the transfer has passed.
inline constexpr std::chrono::milliseconds k_rate_threshold{50};

class ProgressReporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Send = std::function<void(const TransferUpdate&)>;

  // `first` names the transfer; its counters start at zero.
  ProgressReporter(TransferUpdate first, Send send, std::size_t warning_cap, Clock clock = {});

  void emit_state(TransferState state);
  void finish(TransferState state, std::optional<std::string> error);
  // The current file: its name, its size when known; its bytes start at 0.
  // Of several files moving at once, known by `file`, the update shows the
  // one whose bytes moved last (a file that has just started has nothing to
  // show yet); every file's bytes count for the rate.
  void set_file(std::string name, std::optional<std::uint64_t> size, std::uint64_t file = 0);
  // A file's bytes so far: `bytes` in all, `moved` of them since it last
  // told.
  void file_bytes(std::uint64_t bytes, std::uint64_t file = 0);
  void file_bytes_moved(std::uint64_t bytes, std::uint64_t moved, std::uint64_t file);
  void file_done();
  void set_files_total(std::optional<std::uint64_t> total);
  // Counted always; the text kept only while fewer than the cap are.
  void skip_with_warning(std::string text);
  // A warning about something copied: kept like a skip's, counted as none.
  void warn(std::string text);
  // Sends the running update held back by the pace, once it may go.
  void flush();

  TransferUpdate snapshot() const;

 private:
  void send_locked(TransferState state, std::optional<std::string> error);
  void throttled_locked();

  mutable std::mutex mutex_;
  TransferUpdate update_;
  std::string name_;  // the transfer's own, which a file's may stand in for
  Send send_;
  std::size_t warning_cap_;
  Clock clock_;
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
  std::uint64_t moved_ = 0;
  std::uint64_t shown_file_ = 0;
  // Files started and not yet whole, by `file`; the oldest make room.
  std::map<std::uint64_t, std::pair<std::string, std::optional<std::uint64_t>>> started_files_;
  bool held_ = false;
};

}  // namespace velmora::files

/*
 * Keeps one TransferUpdate up to date under a mutex and passes it to a send callback. File and
 * byte events change the update and then go through a throttle; one that comes too soon is only
 * marked as held, for a later event or flush to send. State changes skip the throttle. File number
 * 0 means the plain current file, while numbered files are remembered so that the update can
 * switch to the one whose bytes moved last.
 */
#include "velmora/files/progress.hpp"

#include <limits>

namespace velmora::files {
namespace {

// More than the files one transfer has in flight at once.
constexpr std::size_t k_started_files_kept = 256;

}  // namespace

// Members are initialised in the order the class declares them, so update_ must come before name_,
// and clock_ before started_.
ProgressReporter::ProgressReporter(TransferUpdate first, Send send, std::size_t warning_cap, Clock clock)
    : update_(std::move(first)),
      name_(update_.name),
      send_(std::move(send)),
      warning_cap_(warning_cap),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      started_(clock_()) {
  update_.bytes_done = 0;
  update_.bytes_total.reset();
  update_.files_done = 0;
  update_.skipped = 0;
  update_.warnings.clear();
  update_.rate_bps.reset();
  update_.error.reset();
}

void ProgressReporter::emit_state(TransferState state) {
  std::lock_guard lock(mutex_);
  send_locked(state, std::nullopt);
}

void ProgressReporter::finish(TransferState state, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  // A folder's last update is the folder's, with every file's bytes, not
  // those of the file that happened to be shown last.
  if (update_.name != name_) {
    update_.name = name_;
    update_.bytes_done = moved_;
    // A folder whose files moved 300 and 200 bytes ends with 500 of 500 when done; after any other
    // end the total stays unknown.
    update_.bytes_total = state == TransferState::done ? std::optional<std::uint64_t>(moved_) : std::nullopt;
  }
  send_locked(state, std::move(error));
}

void ProgressReporter::set_file(std::string name, std::optional<std::uint64_t> size, std::uint64_t file) {
  std::lock_guard lock(mutex_);
  if (file != 0) {
    // An entry is dropped before the insert, so files that never reach their size can't pile up.
    // The bytes of a dropped file still count in moved_.
    if (started_files_.size() >= k_started_files_kept) started_files_.erase(started_files_.begin());
    started_files_.insert_or_assign(file, std::pair{name, size});
    // A file that merely starts doesn't push out the numbered one on show; file_bytes_moved
    // switches once its bytes move.
    if (shown_file_ != 0) return;
  }
  shown_file_ = file;
  update_.name = std::move(name);
  update_.bytes_done = 0;
  update_.bytes_total = size;
  throttled_locked();
}

void ProgressReporter::file_bytes(std::uint64_t bytes, std::uint64_t file) {
  std::lock_guard lock(mutex_);
  if (file != shown_file_) return;
  // Counts are cumulative, so only growth is added: 100 and then 250 add 100 and 150. A lower
  // count is shown but adds nothing.
  if (bytes > update_.bytes_done) moved_ += bytes - update_.bytes_done;
  update_.bytes_done = bytes;
  throttled_locked();
}

void ProgressReporter::file_bytes_moved(std::uint64_t bytes, std::uint64_t moved, std::uint64_t file) {
  std::lock_guard lock(mutex_);
  moved_ += moved;
  const auto started = started_files_.find(file);
  if (started != started_files_.end()) {
    if (file != shown_file_) {
      shown_file_ = file;
      update_.name = started->second.first;
      update_.bytes_total = started->second.second;
    }
    // Once complete, a file can't take the display back through a late report.
    if (started->second.second && bytes >= *started->second.second) started_files_.erase(started);
  }
  if (file == shown_file_) update_.bytes_done = bytes;
  throttled_locked();
}

void ProgressReporter::file_done() {
  std::lock_guard lock(mutex_);
  ++update_.files_done;
  throttled_locked();
}

void ProgressReporter::set_files_total(std::optional<std::uint64_t> total) {
  std::lock_guard lock(mutex_);
  update_.files_total = total;
}

void ProgressReporter::skip_with_warning(std::string text) {
  std::lock_guard lock(mutex_);
  ++update_.skipped;
  if (update_.warnings.size() < warning_cap_) update_.warnings.push_back(std::move(text));
}

void ProgressReporter::warn(std::string text) {
  std::lock_guard lock(mutex_);
  if (update_.warnings.size() < warning_cap_) update_.warnings.push_back(std::move(text));
}

void ProgressReporter::flush() {
  std::lock_guard lock(mutex_);
  // Still throttled, so the update stays held if the interval hasn't passed.
  if (held_) throttled_locked();
}

TransferUpdate ProgressReporter::snapshot() const {
  std::lock_guard lock(mutex_);
  return update_;
}

void ProgressReporter::throttled_locked() {
  const auto now = clock_();
  if (last_sent_ && now - *last_sent_ < k_progress_interval) {
    held_ = true;
    return;
  }
  send_locked(TransferState::running, std::nullopt);
}

void ProgressReporter::send_locked(TransferState state, std::optional<std::string> error) {
  const auto now = clock_();
  last_sent_ = now;
  held_ = false;
  update_.state = state;
  update_.error = std::move(error);
  const std::chrono::duration<double> elapsed = now - started_;
  if (moved_ > 0 && elapsed > k_rate_threshold) {
    const double rate = static_cast<double>(moved_) / elapsed.count();
    // The limit rounds up to 2^64 as a double, and casting a value that large would be undefined,
    // hence >= and not >.
    update_.rate_bps = rate >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                           ? std::numeric_limits<std::uint64_t>::max()
                           : static_cast<std::uint64_t>(rate);
  } else {
    update_.rate_bps.reset();
  }
  if (send_) send_(update_);
}

}  // namespace velmora::files

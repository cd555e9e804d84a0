#include "velmora/files/transfer_queue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <unordered_map>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "local_calls.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/files/localfs.hpp"
#include "velmora/files/names.hpp"
#include "velmora/files/progress.hpp"
#include "velmora/files/transfer.hpp"
#include "velmora/runtime/channel.hpp"

namespace velmora::files {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

struct QueueJob {
  std::string id;
  Direction direction;
  TransferItem item;
  std::string name;
  OverwritePolicy policy;
  std::stop_source stop;
};

TransferUpdate queue_update(std::string session_id, std::string id, Direction direction, TransferState state,
                            std::string name) {
  TransferUpdate u;
  u.session_id = std::move(session_id);
  u.id = std::move(id);
  u.direction = direction;
  u.state = state;
  u.name = std::move(name);
  return u;
}

}  // namespace

namespace {

// Removes the partial files a transfer's journal names, then the journal.
// Only a regular file whose name ends as this transfer's partial names do
// is removed, so an edited journal cannot reach anything else.
std::uint64_t queue_clean_journal(const std::string& journal, const std::string& id) {
  std::uint64_t removed = 0;
  std::ifstream in(journal);
  const std::string ending = "." + id + ".velmorapart";
  for (std::string line; std::getline(in, line);) {
    struct stat st{};
    if (line.empty() || !line.ends_with(ending) || ::lstat(line.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(line.c_str()) == 0) ++removed;
  }
  in.close();
  ::unlink(journal.c_str());
  return removed;
}

// A transfer's journal of partial files, kept open while it runs. Copies
// note in it from where their local calls run, several at once.
class QueueJournal {
 public:
  QueueJournal(std::string dir, std::string file) : dir_(std::move(dir)), file_(std::move(file)) {}
  QueueJournal(const QueueJournal&) = delete;
  QueueJournal& operator=(const QueueJournal&) = delete;
  ~QueueJournal() { close(); }

  // Noted before the file is made, so that no crash leaves one unnoted.
  void note(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
      std::error_code ec;
      std::filesystem::create_directories(dir_, ec);
      fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd_ < 0) return;
    }
    const std::string line = path + '\n';
    [[maybe_unused]] auto written = ::write(fd_, line.data(), line.size());
  }

  std::uint64_t clean(const std::string& id) {
    close();
    return queue_clean_journal(file_, id);
  }

 private:
  void close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string dir_;
  std::string file_;
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace

std::uint64_t clean_stale_partials(const std::string& journal_dir) {
  std::uint64_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(journal_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto id = it->path().filename().string();
    if (!core::is_uuid(id) || !it->is_regular_file(ec)) continue;
    removed += queue_clean_journal(it->path().string(), id);
  }
  if (removed > 0)
    VLOG_INFO("velmora_files", {{"removed", removed}}, "removed partial files left by earlier transfers");
  return removed;
}

struct TransferQueue::State {
  boost::asio::any_io_executor executor;
  std::shared_ptr<SftpClient> client;
  std::string session_id;
  Emit emit;
  TransferQueueOptions options;
  std::mutex mutex;
  bool shut = false;
  std::unordered_map<std::string, std::stop_source> live;
  std::unordered_map<std::string, RetryableTransfer> lost;
  runtime::Sender<QueueJob> jobs;
};

namespace {

using State = TransferQueue::State;

FilesResult<void> queue_guarded(const State& state, const std::string& path) {
  if (!state.options.guard) return {};
  if (auto cause = state.options.guard(path))
    return std::unexpected(FilesError{files_error::Local{"write", path, *cause}});
  return {};
}

// One running transfer: its reporter and the entries it met.
struct QueueRun {
  QueueRun(std::shared_ptr<State> state, const QueueJob& job, ProgressReporter& progress)
      : state(std::move(state)), job(job), progress(progress) {}
  QueueRun(const QueueRun&) = delete;
  QueueRun& operator=(const QueueRun&) = delete;

  std::shared_ptr<State> state;
  const QueueJob& job;
  ProgressReporter& progress;
  // The session's client, whose waits for the server end with the cancel.
  std::shared_ptr<SftpClient> client = state->client->bounded(
      {.stop = job.stop.get_token(), .deadline = std::nullopt, .quiet = std::nullopt});
  std::uint64_t entries = 0;  // listed entries met so far, whatever became of them
  std::uint64_t files_started = 0;
  std::shared_ptr<QueueJournal> journal_file = state->options.journal_dir
                                                   ? std::make_shared<QueueJournal>(*state->options.journal_dir,
                                                                                    *journal())
                                                   : nullptr;

  // Every skipped entry is counted; only the first texts are kept, so a tree
  // of thousands of skips does not grow each update.
  void skip(std::string text) { progress.skip_with_warning(std::move(text)); }

  CopyJob copy(std::string source, std::string dest_dir, std::string name) {
    CopyJob c;
    c.source = std::move(source);
    c.dest_dir = std::move(dest_dir);
    c.name = std::move(name);
    c.transfer_id = job.id;
    c.skip_existing = job.policy == OverwritePolicy::skip;
    c.stop = job.stop.get_token();
    // Several files move at once; each tells its own bytes.
    const auto file = ++files_started;
    auto told = std::make_shared<std::uint64_t>(0);
    c.progress = [this, file, told](std::uint64_t bytes) {
      const auto moved = bytes > *told ? bytes - *told : 0;
      *told = std::max(*told, bytes);
      progress.file_bytes_moved(bytes, moved, file);
    };
    c.file_started = [this, file](const std::string& name, std::optional<std::uint64_t> size) {
      progress.set_file(name, size, file);
    };
    c.warning = [this](std::string text) { skip(std::move(text)); };
    c.changed = [this](std::string text) { progress.warn(std::move(text)); };
    if (journal_file) c.partial_made = [j = journal_file](const std::string& path) { j->note(path); };
    c.pool = state->options.pool;
    return c;
  }

  std::optional<std::string> journal() const {
    if (!state->options.journal_dir) return std::nullopt;
    return (std::filesystem::path(*state->options.journal_dir) / job.id).string();
  }

  // Whatever the end, no partial file of this transfer stays behind; the
  // journal is read where the local calls run. A pool that has shut down
  // leaves the journal to the next start.
  boost::asio::awaitable<void> clear_partials() {
    if (!journal_file) co_return;
    auto clean = [j = journal_file, id = job.id] { j->clean(id); };
    try {
      co_await detail::local_call(state->options.pool, std::move(clean));
    } catch (const std::exception& e) {
      VLOG_WARN("velmora_files::transfer", {{"transfer", job.id}}, "partial files left for the next start: {}",
                e.what());
    }
  }

  void file_finished(bool copied) {
    if (copied) progress.file_done();
  }
};

// Files of one folder transfer in flight at once, up to this many.
constexpr std::size_t k_queue_files_in_flight = 32;

// The copies of a folder transfer that run at once, each a task of its own,
// while the walk lists and makes folders ahead of them. Room is made by
// taking the copies that ended, in whatever order they end. The first
// failure stops the others; so does the user's cancel. A copy the server
// refused to open while others held handles is tried again with fewer at
// once, down to one file at a time.
class QueueFlight {
 public:
  QueueFlight(QueueRun& run, Direction direction)
      : run_(run), direction_(direction), link_(run.job.stop.get_token(), Halt{&halt_}) {
    auto [tx, rx] = runtime::unbounded_channel<Done>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
    // The server's handle limit bounds the files open at once.
    if (const auto handles = run.state->client->limits().max_open_handles) {
      handles_ = static_cast<std::size_t>(std::max<std::uint64_t>(*handles, 1));
      window_ = std::min(window_, *handles_);
    }
  }
  QueueFlight(const QueueFlight&) = delete;
  QueueFlight& operator=(const QueueFlight&) = delete;

  // Starts the copy once there is room; a big file waits for the others to
  // end, so that at most one big file's window of data is in memory.
  boost::asio::awaitable<void> start(CopyJob job, bool big) {
    while (!failure_ && !retry_.empty()) {
      co_await make_room(window_);
      if (failure_ || retry_.empty()) break;
      auto again = std::move(retry_.front());
      retry_.pop_front();
      spawn(std::move(again));
    }
    co_await make_room(big ? 1 : window_);
    if (!failure_) spawn(std::move(job));
  }

  // Room for one more open handle beside the copies, for a listing.
  boost::asio::awaitable<void> room_for_handle() {
    if (handles_) co_await make_room(*handles_);
  }

  // Waits for every copy, retried ones included; the first failure.
  boost::asio::awaitable<FilesResult<void>> drain() {
    for (;;) {
      while (running_ > 0) co_await take_one();
      if (failure_ || retry_.empty()) break;
      auto again = std::move(retry_.front());
      retry_.pop_front();
      spawn(std::move(again));
    }
    if (failure_) co_return std::unexpected(*failure_);
    co_return FilesResult<void>();
  }

  std::size_t running() const { return running_; }
  bool failed() const { return failure_.has_value(); }
  void stop_all() { halt_.request_stop(); }
  std::stop_token stop() const { return halt_.get_token(); }

 private:
  struct Done {
    CopyJob job;
    FilesResult<bool> result;
    bool refused = false;
    bool crowded = false;  // others were in flight when it started
  };
  struct Halt {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };

  static boost::asio::awaitable<void> copy_task(std::shared_ptr<SftpClient> client, Direction direction, CopyJob job,
                                                bool crowded, runtime::Sender<Done> done) {
    auto refused = std::make_shared<bool>(false);
    CopyJob copy = job;
    copy.open_refused = [refused] { *refused = true; };
    FilesResult<bool> result;
    if (direction == Direction::upload) {
      result = co_await upload_file(client, std::move(copy));
    } else {
      result = co_await download_file(client, std::move(copy));
    }
    [[maybe_unused]] auto sent = done.try_send(Done{std::move(job), std::move(result), *refused, crowded});
  }

  void spawn(CopyJob job) {
    job.stop = halt_.get_token();
    const bool crowded = running_ > 0;
    ++running_;
    // The copy's waits for the server end with the flight's stop.
    auto client = run_.state->client->bounded(
        {.stop = halt_.get_token(), .deadline = std::nullopt, .quiet = std::nullopt});
    runtime::spawn(run_.state->executor, copy_task(std::move(client), direction_, std::move(job), crowded, tx_));
  }

  boost::asio::awaitable<void> make_room(std::size_t limit) {
    while (running_ >= limit && running_ > 0) co_await take_one();
  }

  boost::asio::awaitable<void> take_one() {
    auto next = co_await rx_.recv();
    if (!next) co_return;  // cannot be: this flight holds a sender
    const bool crowded = next->crowded || running_ > 1;
    --running_;
    if (next->result) {
      run_.file_finished(*next->result);
      co_return;
    }
    if (failure_) co_return;
    if (next->refused && crowded && !halt_.stop_requested()) {
      window_ = std::max<std::size_t>(1, window_ / 2);
      retry_.push_back(std::move(next->job));
      co_return;
    }
    failure_ = std::move(next->result.error());
    halt_.request_stop();
  }

  QueueRun& run_;
  Direction direction_;
  std::stop_source halt_;
  std::stop_callback<Halt> link_;
  runtime::Sender<Done> tx_;
  runtime::Receiver<Done> rx_;
  std::size_t window_ = k_queue_files_in_flight;
  std::optional<std::size_t> handles_;
  std::size_t running_ = 0;
  std::deque<CopyJob> retry_;
  std::optional<FilesError> failure_;
};

// Whether a listed file is big enough to go the long way.
bool queue_big(const FileEntry& entry) { return !entry.size || *entry.size > k_whole_file_limit; }

// A folder still to walk: its source, where it goes and how deep it lies
// below the transferred folder.
struct QueueFolder {
  std::string source;
  std::string dest;
  std::uint64_t depth = 0;
};

FilesResult<void> queue_limit(std::uint64_t limit, std::string what) {
  return std::unexpected(FilesError{files_error::LimitExceeded{limit, std::move(what)}});
}

// The entry's name is shown, escaped so that it stays on one line.
std::string queue_refused_name(std::string_view name, NameError reason) {
  return "skipped " + quoted_name(name) + ": " + std::string(display(reason));
}

// A listed regular file's attributes as a stat would give what the copy
// uses of them.
sftp::Attrs queue_listed_attrs(const FileEntry& entry) {
  sftp::Attrs attrs;
  attrs.permissions = 0100000;
  attrs.size = entry.size;
  if (entry.mtime && *entry.mtime >= 0 && *entry.mtime <= 0xFFFFFFFF) {
    attrs.mtime = static_cast<std::uint32_t>(*entry.mtime);
  }
  return attrs;
}

FilesResult<void> queue_cancelled() { return std::unexpected(FilesError{files_error::Cancelled{}}); }

// A folder that is already there, of whatever kind, is taken as made; the
// copies into it fail later when it is not a folder.
boost::asio::awaitable<FilesResult<void>> queue_ensure_remote_dir(std::shared_ptr<SftpClient> client, std::string path) {
  auto made = co_await remote_mkdir(client, path);
  if (made || made.error().is<files_error::SessionClosed>()) co_return made;
  auto exists = co_await remote_exists(client, path);
  if (exists && *exists) co_return FilesResult<void>();
  co_return made;
}

// Walks the local folder breadth-first. Links inside it are never followed,
// so the walk stays inside the folder and cannot loop.
boost::asio::awaitable<FilesResult<void>> queue_upload(QueueRun& run, QueueFlight& flight) {
  const auto& item = run.job.item;
  struct Looked {
    int error = 0;
    struct stat own{};
    bool target_ok = false;
    struct stat target{};
  };
  auto pool = run.state->options.pool;
  auto look = [path = item.source_path] {
    Looked l;
    if (::lstat(path.c_str(), &l.own) != 0) {
      l.error = errno;
    } else {
      l.target_ok = ::stat(path.c_str(), &l.target) == 0;
    }
    return l;
  };
  const auto looked = co_await detail::local_call(pool, std::move(look));
  if (looked.error != 0) {
    co_return std::unexpected(FilesError{files_error::Local{"stat", item.source_path, std::strerror(looked.error)}});
  }
  if (!S_ISDIR(looked.own.st_mode)) {
    // One file; a link the user picked is read through, to a regular file
    // only.
    const struct stat& target = looked.target;
    run.progress.set_files_total(1);
    if (!looked.target_ok || !S_ISREG(target.st_mode)) {
      run.skip("skipped " + run.job.name + " (not a regular file)");
      co_return FilesResult<void>();
    }
    auto copied = co_await upload_file(run.client, run.copy(item.source_path, item.dest_dir, run.job.name));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    run.file_finished(*copied);
    co_return FilesResult<void>();
  }
  const auto remote_root = join_remote_path(item.dest_dir, run.job.name);
  if (auto made = co_await queue_ensure_remote_dir(run.client, remote_root); !made) co_return made;
  std::vector<QueueFolder> work{{item.source_path, remote_root, 0}};
  for (std::size_t cursor = 0; cursor < work.size(); ++cursor) {
    const QueueFolder folder = work[cursor];
    if (folder.depth >= k_transfer_depth_limit) {
      {
        auto over = queue_limit(k_transfer_depth_limit, "directory depth in a recursive upload");
        co_return over;
      }
    }
    auto list = [source = folder.source] { return list_local_dir(source, k_listing_cap); };
    auto listing = co_await detail::local_call(pool, std::move(list));
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    // A folder swapped for a link after it was listed is not entered.
    if (folder.depth > 0 && listing->path != folder.source) {
      run.skip("skipped symlink " + std::filesystem::path(folder.source).filename().string());
      continue;
    }
    if (listing->truncated) {
      run.skip(fmt::format("{} holds more than {} entries \u2014 the rest were skipped", listing->path, k_listing_cap));
    }
    for (const auto& entry : listing->entries) {
      if (run.job.stop.stop_requested()) {
        auto stopped = queue_cancelled();
        co_return stopped;
      }
      if (++run.entries > k_transfer_entry_limit) {
        {
          auto over = queue_limit(k_transfer_entry_limit, "entries in a recursive upload");
          co_return over;
        }
      }
      if (auto ok = check_entry_name(entry.name); !ok) {
        run.skip(queue_refused_name(entry.name, ok.error()));
        continue;
      }
      const auto local = (std::filesystem::path(listing->path) / entry.name).string();
      const auto remote = join_remote_path(folder.dest, entry.name);
      if (entry.kind == EntryKind::dir) {
        if (auto made = co_await queue_ensure_remote_dir(run.client, remote); !made) co_return made;
        work.push_back({local, remote, folder.depth + 1});
      } else if (entry.kind == EntryKind::symlink) {
        run.skip("skipped symlink " + entry.name);
      } else if (entry.kind != EntryKind::file) {
        run.skip("skipped " + entry.name + " (not a regular file)");
      } else {
        co_await flight.start(run.copy(local, folder.dest, entry.name), queue_big(entry));
        if (flight.failed()) co_return FilesResult<void>();
      }
    }
  }
  co_return FilesResult<void>();
}

boost::asio::awaitable<FilesResult<void>> queue_download(QueueRun& run, QueueFlight& flight) {
  const auto& item = run.job.item;
  const auto source = normalize_remote_path(item.source_path);
  auto attrs = co_await remote_stat(run.client, source);
  if (!attrs) co_return std::unexpected(std::move(attrs.error()));
  const auto local_root = (std::filesystem::path(item.dest_dir) / run.job.name).string();
  auto pool = run.state->options.pool;
  const auto& state = *run.state;
  auto guard = [&state, local_root] { return queue_guarded(state, local_root); };
  if (auto allowed = co_await detail::local_call(pool, std::move(guard)); !allowed) co_return allowed;
  if (entry_kind_of(attrs->permissions) != EntryKind::dir) {
    run.progress.set_files_total(1);
    if (attrs->permissions && entry_kind_of(attrs->permissions) != EntryKind::file) {
      run.skip("skipped " + run.job.name + " (not a regular file)");
      co_return FilesResult<void>();
    }
    run.progress.set_files_total(1);
    auto copied = co_await download_file(run.client, run.copy(source, item.dest_dir, run.job.name));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    run.file_finished(*copied);
    co_return FilesResult<void>();
  }
  auto root_is_link = [local_root] { return local_is_symlink(local_root); };
  if (co_await detail::local_call(pool, std::move(root_is_link))) {
    run.skip("refused " + local_root + ": a symlink already exists at the download destination");
    co_return FilesResult<void>();
  }
  auto make_root = [local_root] { return local_mkdir_all(local_root); };
  if (auto made = co_await detail::local_call(pool, std::move(make_root)); !made) {
    co_return std::unexpected(std::move(made.error()));
  }
  std::vector<QueueFolder> work{{source, local_root, 0}};
  for (std::size_t cursor = 0; cursor < work.size(); ++cursor) {
    const QueueFolder folder = work[cursor];
    if (folder.depth >= k_transfer_depth_limit) {
      {
        auto over = queue_limit(k_transfer_depth_limit, "directory depth in a recursive download");
        co_return over;
      }
    }
    co_await flight.room_for_handle();
    auto listing = co_await list_remote_dir(run.client, folder.source);
    // A server out of handles refuses the folder while copies hold them: it
    // is asked again once they have ended.
    if (!listing && listing.error().is<files_error::Remote>() && flight.running() > 0) {
      if (auto drained = co_await flight.drain(); !drained) co_return drained;
      listing = co_await list_remote_dir(run.client, folder.source);
    }
    if (!listing) co_return std::unexpected(std::move(listing.error()));
    if (listing->truncated) {
      run.skip(fmt::format("{} holds more than {} entries \u2014 the rest were skipped", folder.source, k_listing_cap));
    }
    // Names the listing left out are counted like every other entry.
    for (const auto& name : listing->refused) {
      if (++run.entries > k_transfer_entry_limit) {
        auto over = queue_limit(k_transfer_entry_limit, "entries in a recursive download");
        co_return over;
      }
      run.skip(queue_refused_name(name, check_entry_name(name).error()));
    }
    for (const auto& entry : listing->entries) {
      if (run.job.stop.stop_requested()) {
        auto stopped = queue_cancelled();
        co_return stopped;
      }
      if (++run.entries > k_transfer_entry_limit) {
        {
          auto over = queue_limit(k_transfer_entry_limit, "entries in a recursive download");
          co_return over;
        }
      }
      if (auto ok = check_local_entry_name(entry.name); !ok) {
        run.skip(queue_refused_name(entry.name, ok.error()));
        continue;
      }
      const auto remote = join_remote_path(folder.source, entry.name);
      const auto local = (std::filesystem::path(folder.dest) / entry.name).string();
      if (entry.kind == EntryKind::dir) {
        auto is_link = [local] { return local_is_symlink(local); };
        if (co_await detail::local_call(pool, std::move(is_link))) {
          run.skip("skipped " + entry.name + " (a local symlink already exists at the destination)");
          continue;
        }
        auto make = [local] { return local_mkdir_all(local); };
        if (auto made = co_await detail::local_call(pool, std::move(make)); !made) {
          co_return std::unexpected(std::move(made.error()));
        }
        work.push_back({remote, local, folder.depth + 1});
      } else if (entry.kind == EntryKind::symlink) {
        run.skip("skipped symlink " + entry.name);
      } else if (entry.kind != EntryKind::file) {
        run.skip("skipped " + entry.name + " (not a regular file)");
      } else {
        // The listing's size and time spare each file a look of its own.
        auto copy = run.copy(remote, folder.dest, entry.name);
        copy.source_attrs = queue_listed_attrs(entry);
        co_await flight.start(std::move(copy), queue_big(entry));
        if (flight.failed()) co_return FilesResult<void>();
      }
    }
  }
  co_return FilesResult<void>();
}

// Sends what the reporter's pace held back, every interval, for as long as
// the transfer runs.
boost::asio::awaitable<void> queue_ticker(ProgressReporter& progress) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(k_progress_interval);
    co_await timer.async_wait(asio::use_awaitable);
    progress.flush();
  }
}

// The walk, then every copy it started; the walk's own failure comes first.
boost::asio::awaitable<FilesResult<void>> queue_walk(QueueRun& run) {
  QueueFlight flight(run, run.job.direction);
  FilesResult<void> walked;
  if (run.job.direction == Direction::upload) {
    walked = co_await queue_upload(run, flight);
  } else {
    walked = co_await queue_download(run, flight);
  }
  if (!walked) flight.stop_all();
  auto copied = co_await flight.drain();
  if (!walked) co_return walked;
  co_return copied;
}

// One transfer from its start to its last update, as a task of its own: an
// aborted worker leaves it to notice its cancellation and clean up.
boost::asio::awaitable<void> queue_job_task(std::shared_ptr<State> state, std::shared_ptr<QueueJob> job) {
  ProgressReporter progress(
      queue_update(state->session_id, job->id, job->direction, TransferState::running, job->name),
      [state](const TransferUpdate& u) {
        if (state->emit) state->emit(u);
      },
      k_transfer_warning_cap);
  QueueRun run{state, *job, progress};
  FilesResult<void> outcome;
  if (job->stop.stop_requested()) {
    outcome = queue_cancelled();
  } else {
    progress.emit_state(TransferState::running);
    auto ended = co_await (queue_walk(run) || queue_ticker(progress));
    outcome = std::move(std::get<0>(ended));
  }
  TransferState final_state = TransferState::done;
  std::optional<std::string> error;
  if (outcome) {
    final_state = TransferState::done;
  } else if (outcome.error().is<files_error::Cancelled>()) {
    final_state = TransferState::cancelled;
  } else {
    final_state = TransferState::error;
    error = display(outcome.error());
    if (outcome.error().is<files_error::SessionClosed>()) {
      std::lock_guard lock(state->mutex);
      state->lost[job->id] = RetryableTransfer{job->direction, job->item, job->name, job->policy};
    }
    VLOG_WARN("velmora_files::transfer", {{"transfer", job->id}}, "transfer failed: {}", *error);
  }
  co_await run.clear_partials();
  VLOG_INFO("velmora_files", {{"transfer", job->id}, {"state", k_transfer_state_texts[static_cast<int>(final_state)]}},
            "transfer finished");
  progress.finish(final_state, std::move(error));
}

boost::asio::awaitable<void> queue_worker(std::shared_ptr<State> state, runtime::Receiver<QueueJob> jobs) {
  for (;;) {
    auto next = co_await jobs.recv();
    if (!next) {
      VLOG_DEBUG("velmora_files::transfer", "files transfer worker exited");
      co_return;
    }
    auto job = std::make_shared<QueueJob>(std::move(*next));
    auto task = runtime::spawn(state->executor, queue_job_task(state, job));
    auto ended = co_await task.join();
    if (!ended && !ended.error().aborted()) {
      VLOG_ERROR("velmora_files::transfer", {{"transfer", job->id}}, "files transfer job panicked");
      auto failed = queue_update(state->session_id, job->id, job->direction, TransferState::error, job->name);
      failed.error = "the transfer failed unexpectedly";
      if (state->emit) state->emit(failed);
    }
    std::lock_guard lock(state->mutex);
    state->live.erase(job->id);
  }
}

}  // namespace

TransferQueue::TransferQueue(const boost::asio::any_io_executor& executor, std::shared_ptr<SftpClient> client,
                             std::string session_id, Emit emit, TransferQueueOptions options)
    : state_(std::make_shared<State>()) {
  state_->executor = executor;
  state_->options = std::move(options);
  state_->client = std::move(client);
  state_->session_id = std::move(session_id);
  state_->emit = std::move(emit);
  auto [tx, rx] = runtime::unbounded_channel<QueueJob>();
  state_->jobs = std::move(tx);
  worker_ = runtime::spawn(executor, queue_worker(state_, std::move(rx)));
}

TransferQueue::~TransferQueue() {
  shutdown();
  if (worker_.valid()) worker_.abort();
}

FilesResult<std::vector<TransferTicket>> TransferQueue::enqueue(Direction direction,
                                                                const std::vector<TransferItem>& items,
                                                                OverwritePolicy policy) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->shut || state_->client->closed()) return std::unexpected(FilesError{files_error::SessionClosed{}});
  }
  std::vector<std::string> names;
  for (const auto& item : items) {
    for (const auto& path : {item.source_path, item.dest_dir}) {
      if (auto ok = check_path_text(path); !ok) return std::unexpected(std::move(ok.error()));
    }
    std::string name;
    if (direction == Direction::download) {
      name = remote_file_name(item.source_path);
      if (auto ok = check_local_entry_name(name); !ok) {
        return std::unexpected(FilesError{files_error::InvalidName{ok.error(), name}});
      }
      const auto target = (std::filesystem::path(item.dest_dir) / name).string();
      if (auto allowed = queue_guarded(*state_, target); !allowed) return std::unexpected(std::move(allowed.error()));
    } else {
      auto local = local_file_name(item.source_path);
      if (!local) return std::unexpected(std::move(local.error()));
      name = std::move(*local);
      if (auto ok = check_entry_name(name); !ok) {
        return std::unexpected(FilesError{files_error::InvalidName{ok.error(), name}});
      }
    }
    names.push_back(std::move(name));
  }
  std::vector<TransferTicket> tickets;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->shut || state_->client->closed()) return std::unexpected(FilesError{files_error::SessionClosed{}});
    std::vector<QueueJob> jobs;
    for (std::size_t i = 0; i < items.size(); ++i) {
      jobs.push_back(QueueJob{core::new_uuid_v4(), direction, items[i], names[i], policy, {}});
      state_->live.emplace(jobs.back().id, jobs.back().stop);
      tickets.push_back({jobs.back().id, direction, names[i]});
    }
    // Every "queued" is told before the worker can have any of the jobs, so
    // that none comes after a "running".
    for (const auto& job : jobs) {
      if (state_->emit)
        state_->emit(queue_update(state_->session_id, job.id, direction, TransferState::queued, job.name));
    }
    for (auto& job : jobs) [[maybe_unused]]
      auto sent = state_->jobs.try_send(std::move(job));
  }
  VLOG_INFO("velmora_files",
            {{"count", tickets.size()}, {"direction", direction == Direction::upload ? "Upload" : "Download"}},
            "transfers queued");
  return tickets;
}

std::optional<FilesResult<TransferTicket>> TransferQueue::retry(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->lost.find(id);
  if (it == state_->lost.end()) return std::nullopt;
  if (state_->shut || state_->client->closed()) {
    return FilesResult<TransferTicket>(std::unexpected(FilesError{files_error::SessionClosed{}}));
  }
  const RetryableTransfer lost = std::move(it->second);
  state_->lost.erase(it);
  QueueJob job{id, lost.direction, lost.item, lost.name, lost.policy, {}};
  state_->live.emplace(id, job.stop);
  if (state_->emit)
    state_->emit(queue_update(state_->session_id, id, lost.direction, TransferState::queued, lost.name));
  [[maybe_unused]] auto sent = state_->jobs.try_send(std::move(job));
  VLOG_INFO("velmora_files", {{"transfer", id}}, "transfer queued again");
  return FilesResult<TransferTicket>(TransferTicket{id, lost.direction, lost.name});
}

std::unordered_map<std::string, RetryableTransfer> TransferQueue::take_retryable() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->lost, {});
}

void TransferQueue::adopt_retryable(std::unordered_map<std::string, RetryableTransfer> lost) {
  std::lock_guard lock(state_->mutex);
  state_->lost.merge(lost);
}

bool TransferQueue::cancel(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->live.find(id);
  if (it == state_->live.end()) return false;
  it->second.request_stop();
  VLOG_INFO("velmora_files", {{"transfer", id}}, "transfer cancel requested");
  return true;
}

void TransferQueue::shutdown() {
  runtime::Sender<QueueJob> jobs;
  std::size_t cancelled = 0;
  {
    std::lock_guard lock(state_->mutex);
    state_->shut = true;
    // Every registered transfer counts, one already asked to stop among them.
    for (auto& [id, stop] : state_->live) stop.request_stop();
    cancelled = state_->live.size();
    jobs = std::move(state_->jobs);
  }
  if (cancelled > 0) VLOG_INFO("velmora_files", {{"count", cancelled}}, "cancelling session transfers");
}

boost::asio::awaitable<bool> TransferQueue::close(std::chrono::steady_clock::duration drain_limit) {
  shutdown();
  auto worker = std::move(worker_);
  if (!worker.valid()) co_return true;
  if (co_await worker.join_for(drain_limit)) co_return true;
  worker.abort();
  VLOG_WARN("velmora_files", "files transfer worker did not drain within the close timeout; aborted");
  co_return false;
}

bool TransferQueue::busy() const {
  std::lock_guard lock(state_->mutex);
  return !state_->live.empty();
}

}  // namespace velmora::files

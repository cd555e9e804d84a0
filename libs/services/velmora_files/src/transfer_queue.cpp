#include "velmora/files/transfer_queue.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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

// Notes a partial file before it is made, so that no crash leaves one
// unnoted; runs where the transfer's local calls run.
void queue_note_partial(const std::string& journal_dir, const std::string& journal, const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(journal_dir, ec);
  std::ofstream(journal, std::ios::app) << path << '\n';
}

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
  std::shared_ptr<State> state;
  const QueueJob& job;
  ProgressReporter& progress;
  std::uint64_t entries = 0;  // listed entries met so far, whatever became of them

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
    c.progress = [this](std::uint64_t bytes) { progress.file_bytes(bytes); };
    c.file_started = [this](const std::string& name, std::optional<std::uint64_t> size) {
      progress.set_file(name, size);
    };
    c.warning = [this](std::string text) { skip(std::move(text)); };
    if (auto file = journal()) {
      c.partial_made = [file = std::move(*file), dir = *state->options.journal_dir](const std::string& path) {
        queue_note_partial(dir, file, path);
      };
    }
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
    auto file = journal();
    if (!file) co_return;
    auto clean = [file = std::move(*file), id = job.id] { queue_clean_journal(file, id); };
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
boost::asio::awaitable<FilesResult<void>> queue_upload(QueueRun& run) {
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
    auto copied = co_await upload_file(run.state->client, run.copy(item.source_path, item.dest_dir, run.job.name));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    run.file_finished(*copied);
    co_return FilesResult<void>();
  }
  const auto remote_root = join_remote_path(item.dest_dir, run.job.name);
  if (auto made = co_await queue_ensure_remote_dir(run.state->client, remote_root); !made) co_return made;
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
        if (auto made = co_await queue_ensure_remote_dir(run.state->client, remote); !made) co_return made;
        work.push_back({local, remote, folder.depth + 1});
      } else if (entry.kind == EntryKind::symlink) {
        run.skip("skipped symlink " + entry.name);
      } else if (entry.kind != EntryKind::file) {
        run.skip("skipped " + entry.name + " (not a regular file)");
      } else {
        auto copied = co_await upload_file(run.state->client, run.copy(local, folder.dest, entry.name));
        if (!copied) co_return std::unexpected(std::move(copied.error()));
        run.file_finished(*copied);
      }
    }
  }
  co_return FilesResult<void>();
}

boost::asio::awaitable<FilesResult<void>> queue_download(QueueRun& run) {
  const auto& item = run.job.item;
  const auto source = normalize_remote_path(item.source_path);
  auto attrs = co_await remote_stat(run.state->client, source);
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
    auto copied = co_await download_file(run.state->client, run.copy(source, item.dest_dir, run.job.name));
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
    auto listing = co_await list_remote_dir(run.state->client, folder.source);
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
        auto copied = co_await download_file(run.state->client, run.copy(remote, folder.dest, entry.name));
        if (!copied) co_return std::unexpected(std::move(copied.error()));
        run.file_finished(*copied);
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

boost::asio::awaitable<FilesResult<void>> queue_walk(QueueRun& run) {
  if (run.job.direction == Direction::upload) co_return co_await queue_upload(run);
  co_return co_await queue_download(run);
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
    for (auto& [id, stop] : state_->live) {
      if (stop.request_stop()) ++cancelled;
    }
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

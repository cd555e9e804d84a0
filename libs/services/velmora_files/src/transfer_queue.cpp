#include "velmora/files/transfer_queue.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <unordered_map>

#include <fmt/format.h>

#include "velmora/core/log.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/files/localfs.hpp"
#include "velmora/files/names.hpp"
#include "velmora/files/transfer.hpp"
#include "velmora/runtime/channel.hpp"

namespace velmora::files {

namespace {

// Progress is told at most once per this many bytes, and at every file's end.
constexpr std::uint64_t k_queue_report_step = 1024 * 1024;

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

struct TransferQueue::State {
  boost::asio::any_io_executor executor;
  std::shared_ptr<SftpClient> client;
  std::string session_id;
  Emit emit;
  std::mutex mutex;
  bool shut = false;
  std::unordered_map<std::string, std::stop_source> live;
  runtime::Sender<QueueJob> jobs;
};

namespace {

using State = TransferQueue::State;

// One running transfer: its update and how it is told.
struct QueueRun {
  std::shared_ptr<State> state;
  const QueueJob& job;
  TransferUpdate update;
  std::uint64_t file_base = 0;
  std::uint64_t last_told = 0;
  std::uint64_t entries = 0;  // listed entries met so far, whatever became of them
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  void tell() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (elapsed > 0 && update.bytes_done > 0) {
      update.rate_bps = update.bytes_done * 1000 / static_cast<std::uint64_t>(elapsed);
    }
    last_told = update.bytes_done;
    if (state->emit) state->emit(update);
  }

  // Every skipped entry is counted; only the first texts are kept, so a tree
  // of thousands of skips does not grow each update.
  void skip(std::string text) {
    ++update.skipped;
    if (update.warnings.size() < k_transfer_warning_cap) update.warnings.push_back(std::move(text));
  }

  CopyJob copy(std::string source, std::string dest_dir, std::string name) {
    CopyJob c;
    c.source = std::move(source);
    c.dest_dir = std::move(dest_dir);
    c.name = std::move(name);
    c.transfer_id = job.id;
    c.skip_existing = job.policy == OverwritePolicy::skip;
    c.stop = job.stop.get_token();
    file_base = update.bytes_done;
    c.progress = [this](std::uint64_t bytes) {
      update.bytes_done = file_base + bytes;
      if (update.bytes_done - last_told >= k_queue_report_step) tell();
    };
    c.warning = [this](std::string text) { skip(std::move(text)); };
    return c;
  }

  void file_finished(bool copied) {
    if (copied) ++update.files_done;
    tell();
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
  struct stat own{};
  if (::lstat(item.source_path.c_str(), &own) != 0) {
    co_return std::unexpected(FilesError{files_error::Local{"stat", item.source_path, std::strerror(errno)}});
  }
  if (!S_ISDIR(own.st_mode)) {
    // One file; a link the user picked is read through, even one to a folder.
    struct stat target{};
    if (::stat(item.source_path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
      run.update.bytes_total = static_cast<std::uint64_t>(target.st_size);
    }
    run.update.files_total = 1;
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
    auto listing = list_local_dir(folder.source, k_listing_cap);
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
        run.skip("skipped an entry: " + std::string(display(ok.error())));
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
  if (entry_kind_of(attrs->permissions) != EntryKind::dir) {
    if (local_is_symlink(local_root)) {
      run.skip("skipped " + run.job.name + " (a symbolic link is in its place)");
      co_return FilesResult<void>();
    }
    run.update.bytes_total = attrs->size;
    run.update.files_total = 1;
    auto copied = co_await download_file(run.state->client, run.copy(source, item.dest_dir, run.job.name));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    run.file_finished(*copied);
    co_return FilesResult<void>();
  }
  if (local_is_symlink(local_root)) {
    run.skip("refused " + local_root + ": a symlink already exists at the download destination");
    co_return FilesResult<void>();
  }
  if (auto made = local_mkdir_all(local_root); !made) co_return std::unexpected(std::move(made.error()));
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
        run.skip("skipped an entry: " + std::string(display(ok.error())));
        continue;
      }
      const auto remote = join_remote_path(folder.source, entry.name);
      const auto local = (std::filesystem::path(folder.dest) / entry.name).string();
      if (entry.kind == EntryKind::dir) {
        if (local_is_symlink(local)) {
          run.skip("skipped " + entry.name + " (a local symlink already exists at the destination)");
          continue;
        }
        if (auto made = local_mkdir_all(local); !made) co_return std::unexpected(std::move(made.error()));
        work.push_back({remote, local, folder.depth + 1});
      } else if (entry.kind == EntryKind::symlink) {
        run.skip("skipped symlink " + entry.name);
      } else if (entry.kind != EntryKind::file) {
        run.skip("skipped " + entry.name + " (not a regular file)");
      } else if (local_is_symlink(local)) {
        run.skip("skipped " + entry.name + " (a symbolic link is in its place)");
      } else {
        auto copied = co_await download_file(run.state->client, run.copy(remote, folder.dest, entry.name));
        if (!copied) co_return std::unexpected(std::move(copied.error()));
        run.file_finished(*copied);
      }
    }
  }
  co_return FilesResult<void>();
}

// One transfer from its start to its last update, as a task of its own: an
// aborted worker leaves it to notice its cancellation and clean up.
boost::asio::awaitable<void> queue_job_task(std::shared_ptr<State> state, std::shared_ptr<QueueJob> job) {
  QueueRun run{state, *job, queue_update(state->session_id, job->id, job->direction, TransferState::running, job->name)};
  FilesResult<void> outcome;
  if (job->stop.stop_requested()) {
    outcome = queue_cancelled();
  } else {
    run.tell();
    if (job->direction == Direction::upload) {
      outcome = co_await queue_upload(run);
    } else {
      outcome = co_await queue_download(run);
    }
  }
  if (outcome) {
    run.update.state = TransferState::done;
  } else if (outcome.error().is<files_error::Cancelled>()) {
    run.update.state = TransferState::cancelled;
  } else {
    run.update.state = TransferState::error;
    run.update.error = display(outcome.error());
    VLOG_WARN("velmora_files::transfer", {{"transfer", job->id}}, "transfer failed: {}", *run.update.error);
  }
  VLOG_INFO("velmora_files",
            {{"transfer", job->id}, {"state", k_transfer_state_texts[static_cast<int>(run.update.state)]}},
            "transfer finished");
  run.tell();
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
                             std::string session_id, Emit emit)
    : state_(std::make_shared<State>()) {
  state_->executor = executor;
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
  std::vector<std::string> names;
  for (const auto& item : items) {
    std::string name;
    if (direction == Direction::download) {
      name = remote_file_name(item.source_path);
      if (auto ok = check_local_entry_name(name); !ok) {
        return std::unexpected(FilesError{files_error::InvalidName{ok.error(), name}});
      }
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
  std::vector<TransferUpdate> queued;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->shut || state_->client->closed()) return std::unexpected(FilesError{files_error::SessionClosed{}});
    for (std::size_t i = 0; i < items.size(); ++i) {
      QueueJob job{core::new_uuid_v4(), direction, items[i], names[i], policy, {}};
      state_->live.emplace(job.id, job.stop);
      tickets.push_back({job.id, direction, names[i]});
      queued.push_back(queue_update(state_->session_id, job.id, direction, TransferState::queued, names[i]));
      [[maybe_unused]] auto sent = state_->jobs.try_send(std::move(job));
    }
  }
  for (const auto& update : queued) {
    if (state_->emit) state_->emit(update);
  }
  return tickets;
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
  {
    std::lock_guard lock(state_->mutex);
    state_->shut = true;
    for (auto& [id, stop] : state_->live) stop.request_stop();
    jobs = std::move(state_->jobs);
  }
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

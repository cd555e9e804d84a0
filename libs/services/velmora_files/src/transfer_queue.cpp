#include "velmora/files/transfer_queue.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <unordered_map>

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
  State& state;
  const QueueJob& job;
  TransferUpdate update;
  std::uint64_t file_base = 0;
  std::uint64_t last_told = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  void tell() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (elapsed > 0 && update.bytes_done > 0) {
      update.rate_bps = update.bytes_done * 1000 / static_cast<std::uint64_t>(elapsed);
    }
    last_told = update.bytes_done;
    if (state.emit) state.emit(update);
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
    c.warning = [this](std::string text) {
      ++update.skipped;
      update.warnings.push_back(std::move(text));
    };
    return c;
  }

  void file_finished(bool copied) {
    if (copied) ++update.files_done;
    tell();
  }
};

boost::asio::awaitable<FilesResult<void>> queue_upload_tree(QueueRun& run, std::string local_dir,
                                                            std::string remote_dir, std::uint64_t depth) {
  if (depth >= k_transfer_depth_limit) {
    co_return std::unexpected(FilesError{
        files_error::LimitExceeded{k_transfer_depth_limit, "directory depth in a recursive upload"}});
  }
  auto exists = co_await remote_exists(run.state.client, remote_dir);
  if (!exists) co_return std::unexpected(std::move(exists.error()));
  if (!*exists) {
    auto made = co_await remote_mkdir(run.state.client, remote_dir);
    if (!made) co_return std::unexpected(std::move(made.error()));
  }
  auto listing = list_local_dir(local_dir, k_listing_cap);
  if (!listing) co_return std::unexpected(std::move(listing.error()));
  for (const auto& entry : listing->entries) {
    if (run.job.stop.stop_requested()) co_return std::unexpected(FilesError{files_error::Cancelled{}});
    const auto source = (std::filesystem::path(listing->path) / entry.name).string();
    if (!check_entry_name(entry.name)) {
      run.update.warnings.push_back("skipped " + source + " (its name cannot be created on the device)");
      ++run.update.skipped;
      continue;
    }
    if (entry.kind == EntryKind::symlink) {
      run.update.warnings.push_back("skipped " + source + " (symbolic link)");
      ++run.update.skipped;
      continue;
    }
    if (entry.kind == EntryKind::dir) {
      auto sub = co_await queue_upload_tree(run, source, join_remote_path(remote_dir, entry.name), depth + 1);
      if (!sub) co_return sub;
      continue;
    }
    auto copied = co_await upload_file(run.state.client, run.copy(source, remote_dir, entry.name));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    run.file_finished(*copied);
  }
  co_return FilesResult<void>();
}

boost::asio::awaitable<FilesResult<void>> queue_download_tree(QueueRun& run, std::string remote_dir,
                                                              std::string local_dir, std::uint64_t depth) {
  if (depth >= k_transfer_depth_limit) {
    co_return std::unexpected(FilesError{
        files_error::LimitExceeded{k_transfer_depth_limit, "directory depth in a recursive download"}});
  }
  if (auto made = local_mkdir_all(local_dir); !made) co_return std::unexpected(std::move(made.error()));
  auto listing = co_await list_remote_dir(run.state.client, remote_dir);
  if (!listing) co_return std::unexpected(std::move(listing.error()));
  for (const auto& entry : listing->entries) {
    if (run.job.stop.stop_requested()) co_return std::unexpected(FilesError{files_error::Cancelled{}});
    const auto source = join_remote_path(remote_dir, entry.name);
    if (!check_local_entry_name(entry.name)) {
      run.update.warnings.push_back("skipped " + source + " (its name cannot be created here)");
      ++run.update.skipped;
      continue;
    }
    const auto target = (std::filesystem::path(local_dir) / entry.name).string();
    if (entry.kind == EntryKind::dir) {
      auto sub = co_await queue_download_tree(run, source, target, depth + 1);
      if (!sub) co_return sub;
      continue;
    }
    if (entry.kind != EntryKind::file || local_is_symlink(target)) {
      run.update.warnings.push_back("skipped " + source +
                                    (entry.kind != EntryKind::file ? std::string(" (not a regular file)")
                                                                   : std::string(" (a symbolic link is in its place)")));
      ++run.update.skipped;
      continue;
    }
    auto copied = co_await download_file(run.state.client, run.copy(source, local_dir, entry.name));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    run.file_finished(*copied);
  }
  co_return FilesResult<void>();
}

boost::asio::awaitable<FilesResult<void>> queue_run_job(QueueRun& run) {
  const auto& job = run.job;
  if (job.direction == Direction::upload) {
    struct stat st{};
    if (::stat(job.item.source_path.c_str(), &st) != 0) {
      co_return std::unexpected(FilesError{files_error::Local{"stat", job.item.source_path, std::strerror(errno)}});
    }
    if (S_ISDIR(st.st_mode)) {
      co_return co_await queue_upload_tree(run, job.item.source_path, join_remote_path(job.item.dest_dir, job.name), 0);
    }
    run.update.bytes_total = static_cast<std::uint64_t>(st.st_size);
    run.update.files_total = 1;
    auto copied = co_await upload_file(run.state.client, run.copy(job.item.source_path, job.item.dest_dir, job.name));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    run.file_finished(*copied);
    co_return FilesResult<void>();
  }
  auto attrs = co_await remote_stat(run.state.client, job.item.source_path);
  if (!attrs) co_return std::unexpected(std::move(attrs.error()));
  const auto target = (std::filesystem::path(job.item.dest_dir) / job.name).string();
  if (entry_kind_of(attrs->permissions) == EntryKind::dir) {
    co_return co_await queue_download_tree(run, job.item.source_path, target, 0);
  }
  if (local_is_symlink(target)) {
    run.update.warnings.push_back("skipped " + target + " (a symbolic link is in its place)");
    ++run.update.skipped;
    co_return FilesResult<void>();
  }
  run.update.bytes_total = attrs->size;
  run.update.files_total = 1;
  auto copied = co_await download_file(run.state.client, run.copy(job.item.source_path, job.item.dest_dir, job.name));
  if (!copied) co_return std::unexpected(std::move(copied.error()));
  run.file_finished(*copied);
  co_return FilesResult<void>();
}

boost::asio::awaitable<void> queue_worker(std::shared_ptr<State> state, runtime::Receiver<QueueJob> jobs) {
  for (;;) {
    auto next = co_await jobs.recv();
    if (!next) co_return;
    const QueueJob& job = *next;
    QueueRun run{*state, job, queue_update(state->session_id, job.id, job.direction, TransferState::running, job.name)};
    FilesResult<void> outcome;
    if (job.stop.stop_requested()) {
      outcome = std::unexpected(FilesError{files_error::Cancelled{}});
    } else {
      run.tell();
      outcome = co_await queue_run_job(run);
    }
    {
      std::lock_guard lock(state->mutex);
      state->live.erase(job.id);
    }
    if (outcome) {
      run.update.state = TransferState::done;
    } else if (outcome.error().is<files_error::Cancelled>()) {
      run.update.state = TransferState::cancelled;
    } else {
      run.update.state = TransferState::error;
      run.update.error = display(outcome.error());
    }
    VLOG_INFO("velmora_files",
              {{"transfer", job.id}, {"state", k_transfer_state_texts[static_cast<int>(run.update.state)]}},
              "transfer finished");
    run.tell();
  }
}

}  // namespace

TransferQueue::TransferQueue(const boost::asio::any_io_executor& executor, std::shared_ptr<SftpClient> client,
                             std::string session_id, Emit emit)
    : state_(std::make_shared<State>()) {
  state_->client = std::move(client);
  state_->session_id = std::move(session_id);
  state_->emit = std::move(emit);
  auto [tx, rx] = runtime::unbounded_channel<QueueJob>();
  state_->jobs = std::move(tx);
  worker_ = runtime::spawn(executor, queue_worker(state_, std::move(rx)));
}

TransferQueue::~TransferQueue() {
  shutdown();
  worker_.abort();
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

bool TransferQueue::busy() const {
  std::lock_guard lock(state_->mutex);
  return !state_->live.empty();
}

}  // namespace velmora::files

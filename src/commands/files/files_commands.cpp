/*
 * Implements the file browser's commands: SFTP sessions, remote and local file operations,
 * transfers, and the list of what is open for a reattached page. Sessions live in FilesState's map
 * under its mutex; a command copies the shared pointer it needs under that lock and does its slow
 * work after letting go. Connect and reconnect run as spawned tasks that answer through a oneshot
 * channel. Closing follows a fixed order: silence the watcher, close the transfer queue, drop it,
 * then close the client. Local disk operations run on the blocking pool, and those that change
 * something first check that the path is not one of the program's own.
 */
#include "velmora/commands/files/files_commands.hpp"

#include <algorithm>
#include <filesystem>

#include <boost/asio/this_coro.hpp>

#include "velmora/commands/files/events.hpp"
#include "velmora/commands/kernel/connect_plan.hpp"
#include "velmora/commands/kernel/inventory_store.hpp"
#include "velmora/commands/kernel/secrets_state.hpp"
#include "velmora/commands/kernel/terminals_state.hpp"
#include "velmora/config/data_paths.hpp"
#include "velmora/config/page_paths.hpp"
#include "velmora/config/switches.hpp"
#include "velmora/core/base64.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/files/localfs.hpp"
#include "velmora/files/names.hpp"
#include "velmora/files/records.hpp"
#include "velmora/files/remote.hpp"
#include "velmora/runtime/oneshot.hpp"

namespace velmora::commands {

namespace asio = boost::asio;

namespace {

constexpr std::string_view k_files_target = "velmora_app_lib::files";
constexpr std::uint64_t k_local_listing_cap = 20000;

// What files_reconnect answers with: a JSON object with the one required key "home". The session
// id is not repeated, because a reconnect keeps it.
struct FilesHome {
  std::string home;

  static constexpr json::RecordInfo record{.name = "FilesHome"};
  static constexpr auto fields() { return std::tuple{json::required("home", &FilesHome::home)}; }
};

// Commands that test the switch do so before they touch any state, so a refused call leaves
// nothing to undo.
Result<void> files_enabled() {
  if (!config::files_enabled_flag()) return fail(std::string(k_files_disabled));
  return {};
}

std::string files_not_found(const std::string& session_id) { return "session " + session_id + " not found"; }

Error files_error_text(const files::FilesError& error) { return Error{files::display(error)}; }

// The tail of a session's output a reattached tab shows again.
constexpr std::size_t k_reattach_scrollback_cap = 256 * 1024;

// Why a local path the page named must be left alone: the program's own
// files and folders are never written, renamed or deleted through the
// file browser.
std::optional<std::string> files_own_cause(bridge::AppHandle app, const std::string& path, bool holding) {
  // The inventory's path is known only while an InventoryStore is registered; without one the
  // check runs with no such path. The callers pass holding as true for a path about to be renamed
  // away or deleted, and as false for one about to be created or written.
  std::optional<std::filesystem::path> inventory;
  if (auto store = app.states().try_get<InventoryStore>()) inventory = store->path;
  return config::own_path_cause(path, holding, inventory);
}

// Run inside the local job, on the blocking pool, as it looks at the disk.
std::expected<void, files::FilesError> files_local_allowed(bridge::AppHandle app, std::string_view op,
                                                           const std::string& path, bool holding) {
  // The text check comes first, so the look at the program's own paths works only on text that
  // passed it. A refusal is wrapped as a Local error that carries the operation and the path, and
  // so reaches the page like a disk failure.
  if (auto ok = files::check_path_text(path); !ok) return ok;
  if (auto cause = files_own_cause(app, path, holding)) {
    return std::unexpected(files::FilesError{files::files_error::Local{std::string(op), path, *cause}});
  }
  return {};
}

// Empty when there is no application data folder. A queue is then made without a journal folder,
// and clean_files_left_behind has nothing to do.
std::optional<std::string> files_journal_dir() {
  if (auto folder = config::app_data_subfolder(k_files_journal_folder)) return folder->string();
  return std::nullopt;
}

std::shared_ptr<files::TransferQueue> files_queue(const asio::any_io_executor& executor, bridge::AppHandle app,
                                                  std::shared_ptr<files::SftpClient> client, std::string session_id,
                                                  std::shared_ptr<LiveTransfers> live, runtime::BlockingPool* pool) {
  files::TransferQueueOptions options;
  // The guard lets the queue ask about a local path by itself, by the same rule as the local
  // commands. It captures app by value, since the queue outlives this call.
  options.guard = [app](const std::string& path) { return files_own_cause(app, path, false); };
  options.journal_dir = files_journal_dir();
  options.pool = pool;
  return std::make_shared<files::TransferQueue>(
      executor, std::move(client), std::move(session_id),
      [app, live](const files::TransferUpdate& update) {
        // The row is noted before the event goes out, so a page that asks for the open workspace
        // on receiving the event already finds this update there. A failed emit is only logged and
        // does not disturb the transfer.
        live->note(update);
        if (auto emitted = app.events().emit(page_events::files_transfer_update, update); !emitted) {
          VLOG_WARN(k_files_target, {{"e", emitted.error().message}}, "failed to emit transfer update");
        }
      },
      std::move(options));
}

// Gives back a copy of the shared pointer and releases the lock on return. The caller can then
// work without holding up other sessions, and the queue stays alive even if the session is
// disconnected meanwhile.
asio::awaitable<Result<std::shared_ptr<files::TransferQueue>>> files_queue_of(FilesState& state,
                                                                              const std::string& session_id) {
  auto guard = co_await state.mutex.lock();
  auto it = state.sessions.find(session_id);
  if (it == state.sessions.end()) co_return fail(files_not_found(session_id));
  co_return it->second.transfers;
}

// Works like files_queue_of, for the client. While a command holds this copy, the use count seen
// by files_release is above one.
asio::awaitable<Result<std::shared_ptr<files::SftpClient>>> files_client_of(FilesState& state,
                                                                            const std::string& session_id) {
  auto guard = co_await state.mutex.lock();
  auto it = state.sessions.find(session_id);
  if (it == state.sessions.end()) co_return fail(files_not_found(session_id));
  co_return it->second.client;
}

// Ends what a session held, outside the state's lock.
asio::awaitable<void> files_release(FilesSession session) {
  // Silencing comes first, so that the watcher does not announce a closing that was asked for. The
  // queue is closed while the client is still open, as its transfers run on that client.
  session.silence();
  if (session.transfers) co_await session.transfers->close();
  // The queue was given its own pointer to the client, so it has to go before the use count below
  // can tell whether anyone else still holds one.
  session.transfers.reset();
  // A command that fetched the client through files_client_of may still be running. That is only
  // logged, and the close goes ahead.
  if (session.client.use_count() > 1) {
    VLOG_WARN(k_files_target, {{"device", session.device_id}},
              "files session had outstanding references at disconnect; relying on Drop to clean up");
  }
  co_await close_sftp_client(std::move(session.client));
}

// Opens the new session completely before touching the old one, then swaps it in under the same
// session id and closes the old parts. If opening fails, the existing entry stays as it was and
// the caller gets the error.
asio::awaitable<void> run_files_reconnect_task(connect::ConnectEnv env, connect::ConnectTarget target,
                                               std::string session_id, std::string device_id,
                                               std::shared_ptr<FilesState> state,
                                               runtime::OneshotSender<Result<std::string>> reply) {
  const auto executor = co_await asio::this_coro::executor;
  // Copied out first, because env is moved into start_files_session on the next line.
  auto app = env.app;
  auto started = co_await start_files_session(std::move(env), std::move(target), device_id);
  if (!started) {
    [[maybe_unused]] auto told = reply.send(std::unexpected(std::move(started.error())));
    co_return;
  }
  // One flag shared by the new watcher and the map entry, so that a later silence() on the session
  // reaches the watcher started here.
  auto silenced = std::make_shared<std::atomic<bool>>(false);
  auto watcher = spawn_files_closed_watcher(executor, app, session_id, *started->client, silenced);
  std::optional<FilesSession> old;
  {
    auto guard = co_await state->mutex.lock();
    // Looked up again, as the session may have been disconnected while the new connection was
    // being opened.
    if (auto it = state->sessions.find(session_id); it != state->sessions.end()) {
      // The old watcher goes first, so that closing the old client announces nothing.
      it->second.silence();
      // The device id is copied because the entry keeps it, while the rest is moved out. The
      // watcher's place stays empty: the old one is already silenced, and its handle is replaced
      // below.
      old = FilesSession{it->second.device_id,
                         std::move(it->second.client),
                         std::move(it->second.connection),
                         std::move(it->second.transfers),
                         {}};
      // Queue, client, connection and watcher are replaced under one hold of the lock, so no
      // command can pair the new client with the old queue.
      it->second.transfers = files_queue(executor, app, started->client, session_id, state->live, state->pool);
      it->second.client = started->client;
      it->second.connection = std::move(started->connection);
      it->second.closed_watcher = std::move(watcher);
      it->second.silenced = silenced;
    } else {
      // Nobody takes the new client: its watcher ends before it is closed.
      silenced->store(true);
      watcher.abort();
    }
  }
  // The session was closed during the reconnect, so it is not brought back: the new client is
  // closed and the caller is told.
  if (!old) {
    co_await close_sftp_client(std::move(started->client));
    [[maybe_unused]] auto told = reply.send(fail("session " + session_id + " was closed"));
    co_return;
  }
  // Transfers of the old connection end as cancelled; those the lost
  // connection ended can be queued again on the new one.
  if (old->transfers) {
    // Closing waits, so it happens without the lock, and it comes before take_retryable so that
    // the transfers have ended when the retryable ones are collected.
    co_await old->transfers->close();
    auto lost = old->transfers->take_retryable();
    auto guard = co_await state->mutex.lock();
    // The lock was released during the close, so the entry is looked up once more. If the session
    // has gone in the meantime, the collected transfers are dropped with it.
    if (auto it = state->sessions.find(session_id); it != state->sessions.end() && it->second.transfers) {
      it->second.transfers->adopt_retryable(std::move(lost));
    }
  }
  old->transfers.reset();
  if (old->client.use_count() > 1) {
    VLOG_WARN(k_files_target, {{"session", session_id}},
              "previous files session had outstanding references at reconnect; relying on Drop to clean up");
  }
  co_await close_sftp_client(std::move(old->client));
  // The connection goes last, after the client that runs over it has been closed.
  old->connection.reset();
  VLOG_INFO(k_files_target, {{"session", session_id}, {"device", device_id}}, "files session reconnected");
  // Success is reported only once the old client is closed. If the caller has gone away, the
  // session still stays in the map under the id it had before, unlike in run_files_connect_task.
  [[maybe_unused]] auto told = reply.send(std::move(started->home));
}

asio::awaitable<Result<files::FilesSessionInfo>> files_connect(bridge::AppHandle app,
                                                               std::shared_ptr<SecretsState> secrets,
                                                               std::shared_ptr<FilesState> files,
                                                               std::string device_id) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  // The plan is made within the command, so a device that cannot be planned fails here, before any
  // task is started.
  auto plan = co_await plan_device_connect(app, secrets->registry, device_id);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  auto [sender, receiver] = runtime::oneshot<Result<files::FilesSessionInfo>>();
  runtime::spawn(co_await asio::this_coro::executor,
                 run_files_connect_task(std::move(plan->first), std::move(plan->second), std::move(device_id), files,
                                        std::move(sender)));
  auto outcome = co_await receiver.recv();
  // No outcome means that the sender was destroyed without sending, so the task ended before it
  // reached a reply. An ordinary connect error arrives as a value inside the outcome instead.
  if (!outcome) co_return fail("files connect task panicked");
  co_return std::move(*outcome);
}

asio::awaitable<Result<FilesHome>> files_reconnect(bridge::AppHandle app, std::shared_ptr<SecretsState> secrets,
                                                   std::shared_ptr<FilesState> files, std::string session_id) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  // Only the device id is copied under the lock. Planning and connecting can take long and must
  // not block the other sessions.
  std::string device_id;
  {
    auto guard = co_await files->mutex.lock();
    auto it = files->sessions.find(session_id);
    if (it == files->sessions.end()) co_return fail(files_not_found(session_id));
    device_id = it->second.device_id;
  }
  auto plan = co_await plan_device_connect(app, secrets->registry, device_id);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  auto [sender, receiver] = runtime::oneshot<Result<std::string>>();
  runtime::spawn(co_await asio::this_coro::executor,
                 run_files_reconnect_task(std::move(plan->first), std::move(plan->second), std::move(session_id),
                                          std::move(device_id), files, std::move(sender)));
  auto outcome = co_await receiver.recv();
  if (!outcome) co_return fail("files reconnect task panicked");
  // Two layers are unwrapped: the outer one tells whether the task answered at all, the inner one
  // whether the reconnect worked. Hence the double dereference below.
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  co_return FilesHome{std::move(**outcome)};
}

// The entry leaves the map under the lock and is closed after it, so a second disconnect of the
// same id gets "not found" instead of closing twice. The files switch is not tested, so an open
// session can be closed while the feature is off.
asio::awaitable<Result<void>> files_disconnect(std::shared_ptr<FilesState> files, std::string session_id) {
  std::optional<FilesSession> session;
  {
    auto guard = co_await files->mutex.lock();
    auto it = files->sessions.find(session_id);
    if (it == files->sessions.end()) co_return fail(files_not_found(session_id));
    session = std::move(it->second);
    files->sessions.erase(it);
  }
  co_await files_release(std::move(*session));
  VLOG_INFO(k_files_target, {{"session", session_id}}, "files session closed");
  co_return Result<void>();
}

void register_files_session_commands(bridge::CommandRegistry& registry) {
  registry.task("files_connect", &files_connect);
  registry.task("files_reconnect", &files_reconnect);
  registry.task("files_disconnect", &files_disconnect);
}

asio::awaitable<Result<files::DirectoryListing>> files_list_dir(std::shared_ptr<FilesState> files,
                                                                std::string session_id, std::string path) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  auto client = co_await files_client_of(*files, session_id);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // A closed client is reported as such at once, before the path is checked or a request is sent.
  if (auto open = files::ensure_open(**client); !open) {
    co_return std::unexpected(files_error_text(open.error()));
  }
  if (auto ok = files::check_path_text(path); !ok) co_return std::unexpected(files_error_text(ok.error()));
  // The server resolves the path first, so the page gets back an absolute folder rather than the
  // text it sent, and the parent is worked out from that resolved folder.
  auto canonical = co_await (*client)->realpath(path);
  if (!canonical) {
    co_return std::unexpected(files_error_text(files::map_sftp_error(**client, "canonicalize", path, canonical.error())));
  }
  auto folder = files::normalize_remote_path(*canonical);
  auto listing = co_await files::list_remote_dir(*client, folder);
  if (!listing) co_return std::unexpected(files_error_text(listing.error()));
  // Has to be computed before the reply is built, which moves folder away.
  auto parent = files::remote_parent(folder);
  // Of the refused entries only the number is passed on, so the page can tell that some are
  // missing from the list.
  co_return files::DirectoryListing{std::move(folder), std::move(parent), std::move(listing->entries),
                                    listing->truncated, listing->refused.size()};
}

asio::awaitable<Result<void>> files_mkdir(std::shared_ptr<FilesState> files, std::string session_id, std::string path) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  auto client = co_await files_client_of(*files, session_id);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // The client pointer held here keeps the client object alive until the call returns, even if the
  // session is removed from the map meanwhile. The rename and delete commands rely on the same.
  auto made = co_await files::remote_mkdir(*client, std::move(path));
  if (!made) co_return std::unexpected(files_error_text(made.error()));
  co_return Result<void>();
}

asio::awaitable<Result<void>> files_rename(std::shared_ptr<FilesState> files, std::string session_id, std::string from,
                                           std::string to) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  auto client = co_await files_client_of(*files, session_id);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // Both paths are moved into the call, so the error text has to come from the returned error and
  // not from them.
  auto renamed = co_await files::remote_rename(*client, std::move(from), std::move(to));
  if (!renamed) co_return std::unexpected(files_error_text(renamed.error()));
  co_return Result<void>();
}

asio::awaitable<Result<void>> files_delete(std::shared_ptr<FilesState> files, std::string session_id, std::string path,
                                           bool recursive) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  auto client = co_await files_client_of(*files, session_id);
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto removed = co_await files::delete_remote(*client, std::move(path), recursive);
  if (!removed) co_return std::unexpected(files_error_text(removed.error()));
  co_return Result<void>();
}

void register_remote_file_commands(bridge::CommandRegistry& registry) {
  registry.task("files_list_dir", &files_list_dir);
  registry.task("files_mkdir", &files_mkdir);
  registry.task("files_rename", &files_rename);
  registry.task("files_delete", &files_delete);
}

// Returns as soon as the queue has accepted the items. The tickets name the transfers, and
// progress follows through the files_transfer_update event that files_queue set up.
asio::awaitable<Result<std::vector<files::TransferTicket>>> files_enqueue(std::shared_ptr<FilesState> files,
                                                                          files::FilesEnqueueArgs args) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  auto queue = co_await files_queue_of(*files, args.session_id);
  if (!queue) co_return std::unexpected(std::move(queue.error()));
  auto tickets = (*queue)->enqueue(args.direction, args.items, args.policy);
  if (!tickets) co_return std::unexpected(files_error_text(tickets.error()));
  co_return std::move(*tickets);
}

// Lists the targets that already exist, so the page can ask before it enqueues. It is a snapshot:
// a target may appear or vanish before the transfer starts.
asio::awaitable<Result<std::vector<std::string>>> files_check_conflicts(std::shared_ptr<FilesState> files,
                                                                        files::FilesConflictArgs args) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  auto client = co_await files_client_of(*files, args.session_id);
  if (!client) co_return std::unexpected(std::move(client.error()));
  std::vector<std::string> conflicts;
  for (const auto& item : args.items) {
    // Both texts are checked before either is used. One bad path fails the whole call, and the
    // conflicts found so far are not returned.
    for (const auto& path : {item.source_path, item.dest_dir}) {
      if (auto ok = files::check_path_text(path); !ok) {
        co_return std::unexpected(files_error_text(ok.error()));
      }
    }
    if (args.direction == files::Direction::download) {
      const auto name = files::remote_file_name(item.source_path);
      // A name the local side refuses cannot become a file there, so it is no conflict; the item
      // is skipped and the others are still looked at.
      if (!files::check_local_entry_name(name)) continue;
      // The target is the destination folder plus the source's last part: the name "a.txt" and the
      // folder "/tmp" give "/tmp/a.txt".
      const auto target = (std::filesystem::path(item.dest_dir) / name).string();
      if (files::local_exists(target)) conflicts.push_back(target);
      continue;
    }
    auto name = files::local_file_name(item.source_path);
    if (!name) co_return std::unexpected(files_error_text(name.error()));
    // The upload counterpart of the skip above, with the rule for remote names.
    if (!files::check_entry_name(*name)) continue;
    auto target = files::join_remote_path(item.dest_dir, *name);
    auto exists = co_await files::remote_exists(*client, target);
    // A failed lookup ends the command, because leaving the item out would tell the page that the
    // target is free.
    if (!exists) co_return std::unexpected(files_error_text(exists.error()));
    if (*exists) conflicts.push_back(std::move(target));
  }
  co_return conflicts;
}

// Every session's transfer queue, taken under the state's lock.
asio::awaitable<std::vector<std::shared_ptr<files::TransferQueue>>> transfer_queues(FilesState& files) {
  std::vector<std::shared_ptr<files::TransferQueue>> queues;
  auto guard = co_await files.mutex.lock();
  for (const auto& [id, session] : files.sessions) {
    // Copies of the pointers are collected, so that files_retry and files_cancel can go through
    // the queues after the lock is released.
    if (session.transfers) queues.push_back(session.transfers);
  }
  co_return queues;
}

// The page sends only the transfer's id, so each queue is asked in turn until one knows it.
asio::awaitable<Result<files::TransferTicket>> files_retry(std::shared_ptr<FilesState> files, std::string transfer_id) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  auto queues = co_await transfer_queues(*files);
  for (const auto& queue : queues) {
    // An empty answer means that the transfer is not this queue's to retry, and the search goes
    // on. An answer holding an error ends the search, as the right queue was found but refused.
    if (auto queued = queue->retry(transfer_id)) {
      if (!*queued) co_return std::unexpected(files_error_text(queued->error()));
      co_return std::move(**queued);
    }
  }
  co_return fail("transfer " + transfer_id + " cannot be retried");
}

asio::awaitable<Result<void>> files_cancel(std::shared_ptr<FilesState> files, std::string transfer_id) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  auto queues = co_await transfer_queues(*files);
  for (const auto& queue : queues) {
    // The first queue that accepts the cancel settles it. When none does, for instance because the
    // session was disconnected, the call fails as not found.
    if (queue->cancel(transfer_id)) co_return Result<void>();
  }
  co_return fail("transfer " + transfer_id + " not found");
}

void register_transfer_commands(bridge::CommandRegistry& registry) {
  registry.task("files_enqueue", &files_enqueue);
  registry.task("files_check_conflicts", &files_check_conflicts);
  registry.task("files_retry", &files_retry);
  registry.task("files_cancel", &files_cancel);
}

// Runs a local operation on the blocking pool; a job that fails as a job
// reads as the operation's failure.
template <class T, class Job>
asio::awaitable<Result<T>> files_local_job(runtime::BlockingPool& pool, std::string op, std::string path, Job job) {
  // Two kinds of failure end up as one Result: an error the job returns keeps its own text, while
  // an exception from the job or the pool is worded here from op and path.
  try {
    auto outcome = co_await pool.spawn_blocking(std::move(job));
    if (!outcome) co_return std::unexpected(files_error_text(outcome.error()));
    // An operation without a value has nothing to move out of the outcome, so the two cases need
    // separate returns.
    if constexpr (std::is_void_v<T>) {
      co_return Result<void>();
    } else {
      co_return std::move(*outcome);
    }
  } catch (const std::exception& e) {
    co_return fail("local " + op + " failed for " + path + ": " + e.what());
  }
}

// Listing the roots returns a plain list without a FilesError, so it cannot go through
// files_local_job and catches exceptions itself.
asio::awaitable<Result<std::vector<files::LocalRoot>>> files_local_roots(runtime::BlockingPool& pool) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  try {
    auto job = [] { return files::list_local_roots(); };
    auto roots = co_await pool.spawn_blocking(std::move(job));
    co_return roots;
  } catch (const std::exception& e) {
    co_return fail(std::string("local list roots failed for : ") + e.what());
  }
}

asio::awaitable<Result<files::DirectoryListing>> files_local_list_dir(runtime::BlockingPool& pool,
                                                                      std::optional<std::string> path) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  if (path) {
    // A missing path is allowed and skips the check; it is passed on as missing, and
    // list_local_dir decides what to show.
    if (auto ok = files::check_path_text(*path); !ok) {
      co_return std::unexpected(files_error_text(ok.error()));
    }
  }
  // The job takes its own copy of the path because it runs on another thread. The cap bounds the
  // listing of a very large folder.
  auto job = [path] { return files::list_local_dir(path, k_local_listing_cap); };
  std::string op = "list";
  std::string shown;
  auto listing = co_await files_local_job<files::DirectoryListing>(pool, std::move(op), std::move(shown),
                                                                   std::move(job));
  co_return listing;
}

asio::awaitable<Result<void>> files_local_mkdir(runtime::BlockingPool& pool, bridge::AppHandle app, std::string path) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  // The check and the creation sit in one job, so both disk accesses stay off the executor's
  // thread and the folder is made only if the check passed.
  auto job = [app, path]() -> std::expected<void, files::FilesError> {
    if (auto allowed = files_local_allowed(app, "mkdir", path, false); !allowed) return allowed;
    return files::create_local_dir(path);
  };
  std::string op = "mkdir";
  auto made = co_await files_local_job<void>(pool, std::move(op), path, std::move(job));
  co_return made;
}

asio::awaitable<Result<void>> files_local_rename(runtime::BlockingPool& pool, bridge::AppHandle app, std::string from,
                                                 std::string to) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  auto job = [app, from, to]() -> std::expected<void, files::FilesError> {
    // The source is checked as a path about to be taken away, the target as one about to be
    // written. Both must pass before anything is renamed, so a refused target leaves the source in
    // place.
    if (auto allowed = files_local_allowed(app, "rename", from, true); !allowed) return allowed;
    if (auto allowed = files_local_allowed(app, "rename", to, false); !allowed) return allowed;
    return files::rename_local(from, to);
  };
  std::string op = "rename";
  auto renamed = co_await files_local_job<void>(pool, std::move(op), from, std::move(job));
  co_return renamed;
}

asio::awaitable<Result<void>> files_local_delete(runtime::BlockingPool& pool, bridge::AppHandle app, std::string path,
                                                 bool recursive) {
  if (auto on = files_enabled(); !on) co_return std::unexpected(std::move(on.error()));
  auto job = [app, path, recursive]() -> std::expected<void, files::FilesError> {
    // The path is checked as one about to be taken away, whether or not the delete is recursive.
    if (auto allowed = files_local_allowed(app, "delete", path, true); !allowed) return allowed;
    return files::delete_local(path, recursive);
  };
  std::string op = "delete";
  auto removed = co_await files_local_job<void>(pool, std::move(op), path, std::move(job));
  co_return removed;
}

// The pool is captured by reference, so it must outlive the registry and any local command still
// running. The lambdas only start the coroutines and are none themselves, so a running command
// does not depend on the lambda's captures.
void register_local_file_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  registry.task("files_local_roots", [&pool] { return files_local_roots(pool); });
  registry.task("files_local_list_dir",
                [&pool](std::optional<std::string> path) { return files_local_list_dir(pool, std::move(path)); });
  registry.task("files_local_mkdir", [&pool](bridge::AppHandle app, std::string path) {
    return files_local_mkdir(pool, app, std::move(path));
  });
  registry.task("files_local_rename", [&pool](bridge::AppHandle app, std::string from, std::string to) {
    return files_local_rename(pool, app, std::move(from), std::move(to));
  });
  registry.task("files_local_delete", [&pool](bridge::AppHandle app, std::string path, bool recursive) {
    return files_local_delete(pool, app, std::move(path), recursive);
  });
}

}  // namespace

// Detached from its command, so that a prompt answered late still finishes;
// a caller that has gone away gets no session: what was opened is closed.
asio::awaitable<void> run_files_connect_task(connect::ConnectEnv env, connect::ConnectTarget target,
                                             std::string device_id, std::shared_ptr<FilesState> state,
                                             runtime::OneshotSender<Result<files::FilesSessionInfo>> reply) {
  const auto executor = co_await asio::this_coro::executor;
  auto app = env.app;
  auto started = co_await start_files_session(std::move(env), std::move(target), device_id);
  if (!started) {
    [[maybe_unused]] auto told = reply.send(std::unexpected(std::move(started.error())));
    co_return;
  }
  // The id is made only after the connection is up, so a failed connect leaves no entry in the
  // map.
  const auto session_id = core::new_uuid_v4();
  FilesSession session{device_id,
                       started->client,
                       std::move(started->connection),
                       files_queue(executor, app, started->client, session_id, state->live, state->pool),
                       {}};
  // The watcher shares the session's own silenced flag, which is how a later silence() stops it
  // from announcing the close.
  session.closed_watcher = spawn_files_closed_watcher(executor, app, session_id, *session.client, session.silenced);
  {
    auto guard = co_await state->mutex.lock();
    // Stored before the reply is sent, so that the page can use the id the moment it learns it.
    state->sessions.insert_or_assign(session_id, std::move(session));
  }
  VLOG_INFO(k_files_target, {{"session", session_id}, {"device", device_id}}, "files session opened");
  files::FilesSessionInfo info{session_id, device_id, std::move(started->home)};
  // Drops this task's own pointer to the client, which would otherwise be counted by files_release
  // below and logged as an outstanding reference.
  started->client.reset();
  // A false result means that the receiver has gone, and no one would ever learn this id.
  if (reply.send(std::move(info))) co_return;
  std::optional<FilesSession> orphan;
  {
    auto guard = co_await state->mutex.lock();
    // Another task may have taken the session out since it was stored, for example at exit. Then
    // there is nothing left to close here.
    if (auto it = state->sessions.find(session_id); it != state->sessions.end()) {
      orphan = std::move(it->second);
      state->sessions.erase(it);
    }
  }
  VLOG_INFO(k_files_target, {{"session", session_id}}, "files connect caller went away; session closed");
  if (orphan) co_await files_release(std::move(*orphan));
}

// Keeps one row for each unfinished transfer, found by its id. An update replaces the row, a new
// id is appended, and done, error or cancelled removes it, so a transfer that is updated twice and
// then finishes leaves nothing. A finishing update for an unknown id is ignored.
void LiveTransfers::note(const files::TransferUpdate& update) {
  const std::lock_guard lock(mutex_);
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const auto& row) { return row.id == update.id; });
  const bool finished = update.state == files::TransferState::done || update.state == files::TransferState::error ||
                        update.state == files::TransferState::cancelled;
  if (finished) {
    if (it != rows_.end()) rows_.erase(it);
  } else if (it != rows_.end()) {
    *it = update;
  } else {
    rows_.push_back(update);
  }
}

// Returns a copy made under the mutex, so the caller can read it while the queues go on noting
// updates.
std::vector<files::TransferUpdate> LiveTransfers::list() const {
  const std::lock_guard lock(mutex_);
  return rows_;
}

void clean_files_left_behind() {
  if (auto folder = files_journal_dir()) files::clean_stale_partials(*folder);
}

asio::awaitable<void> end_files_sessions_on_exit(std::shared_ptr<FilesState> state,
                                                 std::chrono::steady_clock::duration limit) {
  // One deadline serves all sessions together, so the waiting does not grow with their number.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<FilesSession> sessions;
  {
    auto guard = co_await state->mutex.lock();
    // The sessions are moved out and the map is cleared under the lock, so no command that comes
    // later can find one that is being closed.
    for (auto& [id, session] : state->sessions) sessions.push_back(std::move(session));
    state->sessions.clear();
  }
  auto executor = co_await asio::this_coro::executor;
  std::vector<runtime::TaskHandle<void>> releases;
  // All releases start before the first is awaited, so one slow session does not delay the closing
  // of the others.
  for (auto& session : sessions) releases.push_back(runtime::spawn(executor, files_release(std::move(session))));
  for (auto& release : releases) {
    // With a limit of 5 seconds, if the first release takes 3, the next gets the remaining 2. Past
    // the deadline the wait is held at zero instead of turning negative, and the remaining
    // sessions are still asked whether they have finished.
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    if (!co_await release.join_for(left)) VLOG_WARN(k_files_target, "a files session did not end in time at exit");
  }
}

bool files_transfers_live(FilesState& state) {
  // This is a plain function and cannot wait for the lock. If someone else holds it, the answer is
  // true, because a running transfer cannot be ruled out.
  auto guard = state.mutex.try_lock();
  if (!guard) return true;
  for (const auto& [id, session] : state.sessions) {
    if (session.transfers && session.transfers->busy()) return true;
  }
  return false;
}

namespace {

std::string_view files_terminal_kind_text(session::TerminalKind kind) {
  switch (kind) {
    case session::TerminalKind::ssh: return "ssh";
    case session::TerminalKind::console: return "console";
    case session::TerminalKind::local: return "local";
  }
  // Reached only for a value outside the enumerators, as each of the three has its own case.
  return "ssh";
}

// The output's tail from the first line start within the cap, so that the
// screen starts on a whole line.
std::string files_scrollback_tail(const core::Scrollback& scrollback) {
  // The view below points into this copy, so it must live until the text has been encoded.
  const auto bytes = scrollback.snapshot();
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.size() > k_reattach_scrollback_cap) {
    // With 300 KiB of output, the first 44 KiB go to reach the 256 KiB cap, and then the rest of
    // the line that was cut. If the tail holds no newline, it stays as cut.
    text.remove_prefix(text.size() - k_reattach_scrollback_cap);
    if (const auto newline = text.find('\n'); newline != std::string_view::npos) text.remove_prefix(newline + 1);
  }
  // Terminal output can hold arbitrary bytes, including characters cut in half, so it travels as
  // base64 rather than as text.
  return core::base64_encode(text);
}

asio::awaitable<Result<OpenWorkspace>> list_open_workspace(std::shared_ptr<TerminalsState> terminals,
                                                           std::shared_ptr<FilesState> files) {
  OpenWorkspace open;
  // Runs in step with open.terminals: both get one element in the same callback, so index i means
  // the same terminal in each. The shared pointers keep the sessions alive after the registry's
  // lock is released.
  std::vector<std::shared_ptr<session::TerminalSession>> held;
  for (const auto kind : {session::TerminalKind::ssh, session::TerminalKind::console, session::TerminalKind::local}) {
    co_await terminals->registry->visit(kind, [&](const std::string& id, const session::TerminalEntry& entry) {
      // Closed sessions may still be in the registry but are not offered for reattaching. The skip
      // comes before both lists are filled and so keeps them in step.
      if (entry.session->status().state == session::SessionState::closed) return;
      open.terminals.push_back(
          {id, std::string(files_terminal_kind_text(kind)), entry.device_id, entry.display_name, {}});
      held.push_back(entry.session);
    });
  }
  // The scrollbacks are read outside the registry's lock.
  for (std::size_t i = 0; i < held.size(); ++i) {
    open.terminals[i].scrollback_b64 = files_scrollback_tail(*held[i]->scrollback());
  }
  {
    auto guard = co_await files->mutex.lock();
    for (const auto& [id, session] : files->sessions) open.files.push_back({id, session.device_id});
  }
  // The transfers come from LiveTransfers under its own mutex, not from the session map.
  // Terminals, sessions and transfers are thus read at slightly different moments, and a transfer
  // may show up whose session is not in the list.
  open.transfers = files->live->list();
  co_return open;
}

void register_workspace_commands(bridge::CommandRegistry& registry) {
  registry.task("list_open_workspace", &list_open_workspace);
}

}  // namespace

// Only the local commands take the pool here; the queues get theirs from FilesState. The pool must
// stay alive as long as the registry can run these commands.
void register_files_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  register_workspace_commands(registry);
  register_files_session_commands(registry);
  register_remote_file_commands(registry);
  register_transfer_commands(registry);
  register_local_file_commands(registry, pool);
}

}  // namespace velmora::commands

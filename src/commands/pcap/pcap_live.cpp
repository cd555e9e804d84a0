/*
 * Records live traffic through a separate supervisor process for each capture, steered by small
 * files in the capture folder. Starting a capture writes a sentinel and a heartbeat file, spawns
 * the supervisor and a ticker coroutine, then enters the capture in the live map under live_mutex.
 * Stopping takes the entry out of that map, removes the sentinel, waits for the process to exit,
 * then indexes the newest ring file and adds it to the open captures. The ticker and the stop
 * command share the process handle and a flag that lets one of them announce the end.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/commands/pcap/capture_folder.hpp"
#include "velmora/commands/pcap/events.hpp"
#include "velmora/commands/pcap/pcap_commands.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/uuid.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/pcap/live.hpp"
#include "velmora/pcap/live_supervisor.hpp"

extern char** environ;

namespace velmora::commands {

void register_pcap_live_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool);

namespace {

namespace asio = boost::asio;
namespace live = pcap::live;
namespace live_records = pcap::records;

constexpr std::string_view k_pcap_target = "velmora_app_lib::pcap";
// How long a stop waits for the supervisor to exit by itself before killing it.
// stop_captures_on_exit derives its own bound from this value.
constexpr auto k_supervisor_wait = std::chrono::seconds(13);
constexpr auto k_reap_poll = std::chrono::milliseconds(50);
// A classic pcap file opens with a 24-byte global header, so a file of 24 bytes or fewer cannot
// hold a packet.
constexpr std::uint64_t k_pcap_header_bytes = 24;

std::int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Any error counts as zero, so a file that vanishes between listing and measuring just drops out
// of the total.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// The order matters to the stop command, which opens the front element; the byte sum is what the
// status events report.
struct WrittenFiles {
  std::vector<std::filesystem::path> newest_first;
  std::uint64_t bytes = 0;
};

// The ring files that hold packets: a file with dumpcap's header alone holds
// nothing the user asked for.
WrittenFiles written_files(const std::filesystem::path& capture_path) {
  WrittenFiles out{live::latest_capture_files(capture_path), 0};
  for (const auto& f : out.newest_first) out.bytes += file_size_or_zero(f);
  return out;
}

// Never through a link, readable by the user alone.
Result<void> write_one(const std::filesystem::path& path) {
  // O_TRUNC lets the same call create a control file and later refresh it: the heartbeat stays one
  // byte long however often it is written. The 0600 mode takes effect only when this open creates
  // the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  const bool written = ::write(fd, "1", 1) == 1;
  // close may overwrite errno, so the value left by write is kept before the descriptor goes.
  const int error = errno;
  ::close(fd);
  if (!written) return fail(std::strerror(error));
  return {};
}

// For cleanup, where a failure must not change the caller's result. A file that is already gone is
// no error for remove either.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Ring files that hold nothing but dumpcap's header, left by a capture that
// recorded no packet.
void remove_empty_ring_files(const std::filesystem::path& capture_path) {
  // For a capture path ending in x.pcap the prefix is "x_", so x_1.pcap is considered and x.pcap
  // itself is not.
  const auto prefix = capture_path.stem().string() + "_";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(capture_path.parent_path(), ec)) {
    const auto name = entry.path().filename().string();
    std::error_code entry_ec;
    if (!name.starts_with(prefix) || !name.ends_with(".pcap") || entry.is_symlink(entry_ec)) continue;
    // The size test also takes in files of zero bytes. When the size cannot be read, entry_ec is
    // set and the file stays.
    if (entry.is_regular_file(entry_ec) && entry.file_size(entry_ec) <= k_pcap_header_bytes && !entry_ec) {
      remove_quietly(entry.path());
    }
  }
}

// Control files in the folder other than those of `running`; a link is
// removed as a link. Gives how many went.
std::size_t remove_control_files_except(const std::filesystem::path& folder,
                                        const std::vector<std::filesystem::path>& running) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code entry_ec;
    // symlink_status looks at the link itself, so a link to a directory does not count as a
    // directory here and can still be removed; remove then deletes the link and leaves its target.
    if (!live::is_capture_control_file(entry.path().filename().string()) ||
        std::filesystem::is_directory(entry.symlink_status(entry_ec))) {
      continue;
    }
    // Paths are compared as written, so the entries of `running` must spell the folder the same
    // way as `folder` does, or a running capture's files would not be recognised.
    if (std::find(running.begin(), running.end(), entry.path()) != running.end()) continue;
    // remove gives false for a file that has already gone, so the count holds only what this call
    // deleted.
    if (std::filesystem::remove(entry.path(), entry_ec)) ++removed;
  }
  return removed;
}

// Control files a capture left when the program ended without stopping it;
// those of captures that are running now stay.
void remove_stale_control_files(PcapState& state, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> running;
  {
    // The paths are copied under the lock so that the directory walk can run without holding it.
    std::lock_guard lock(state.live_mutex);
    for (const auto& [id, entry] : state.live) {
      running.push_back(entry.sentinel_path);
      running.push_back(entry.heartbeat_path);
    }
  }
  remove_control_files_except(folder, running);
}

// Starts the helper with its standard streams on /dev/null and gives back a handle to the child.
// The child has to be collected through try_reap on that handle; until then an ended process
// remains as a zombie.
Result<std::shared_ptr<SupervisorProcess>> spawn_supervisor(const std::filesystem::path& program,
                                                            const live::SupervisorArgs& args) {
  std::vector<std::string> owned{program.string()};
  for (auto& a : live::supervisor_arguments(args)) owned.push_back(std::move(a));
  // The pointers are taken only once `owned` is complete: a later push_back could reallocate it
  // and leave them dangling. The closing null pointer marks the end of argv for posix_spawn.
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Its own process group: a terminal's interrupt does not reach it.
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  // posix_spawn takes the program as a path, without a PATH search, and returns the error number
  // instead of setting errno, which is why rc itself goes to strerror.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  return std::make_shared<SupervisorProcess>(pid);
}

// A failed emit is dropped, so it neither ends the ticker nor fails a command.
void emit_status(bridge::AppHandle app, const live_records::LiveCaptureStatus& status) {
  [[maybe_unused]] auto ignored = app.events().emit(page_events::pcap_capture_update, status);
}

// Suspends the coroutine and not the thread, so other work on the executor goes on while a stop
// polls for the process to exit.
boost::asio::awaitable<void> pause(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Whether the supervisor ended because dumpcap reached the capture's time
// limit: a clean end of the whole supervision.
bool ended_at_time_limit(int status, const std::filesystem::path& capture_path) {
  // `status` is the raw wait status. The -1 that try_reap gives for a child it could not collect
  // fails WIFEXITED, since its low seven bits are not zero, and so counts as a failure. A zero
  // exit alone is not enough either: the log has to say done as well.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && live::supervisor_log_done(capture_path);
}

struct TickerArgs {
  std::string id;
  std::filesystem::path heartbeat;
  std::filesystem::path capture_path;
  // The process handle and the flag below are shared with the capture's LiveCapture entry, so the
  // ticker and a stop see the same exit status and the same flag.
  std::shared_ptr<SupervisorProcess> process;
  std::shared_ptr<std::atomic<bool>> stop_reported;
  // Only quoted in the time-limit message; the limit itself reaches the supervisor through its
  // arguments.
  std::uint64_t duration_secs = 0;
};

// Reports progress every second, refreshes the heartbeat every fifth, and
// tells the page once when the supervisor has ended while the capture should
// run: why it ended, or its failure.
boost::asio::awaitable<void> capture_ticker(bridge::AppHandle app, TickerArgs args) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The first tick fires at once. Later deadlines are counted from the previous deadline and not
  // from the current time, so the time spent measuring files does not add up to drift.
  auto next = std::chrono::steady_clock::now();
  std::uint64_t ticks = 0;
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    next += std::chrono::seconds(1);
    ++ticks;
    // Ticks 5, 10, 15 and so on refresh the file, about 4, 9 and 14 seconds after the start. The
    // heartbeat_stale_secs given to the supervisor has to leave room for this interval.
    if (ticks % 5 == 0) {
      if (auto written = write_one(args.heartbeat); !written) co_return;
    }
    auto status = live_records::live_capture_running(args.id, written_files(args.capture_path).bytes, ticks);
    if (auto ended = args.process->try_reap()) {
      status.state = "stopped";
      // Measured again, because the process may have written more between the first measurement
      // and its exit.
      status.file_bytes = written_files(args.capture_path).bytes;
      if (ended_at_time_limit(*ended, args.capture_path)) {
        status.reason = "the capture reached its time limit of " + std::to_string(args.duration_secs) + " seconds";
      } else {
        status.error = "the capture process ended while the capture should still run";
        if (auto tail = live::supervisor_log_summary(args.capture_path)) *status.error += ": " + *tail;
      }
      VLOG_INFO(k_pcap_target, {{"capture", args.id}, {"why", status.reason ? *status.reason : *status.error}},
                "pcap: capture ended by itself");
      // pcap_capture_stop sets the same flag, and whichever sets it first sends the final event.
      // The entry is left in the live map, so a later stop command still finds it and can open the
      // files.
      if (!args.stop_reported->exchange(true)) emit_status(app, status);
      co_return;
    }
    emit_status(app, status);
  }
}

// Ends one running capture: its entry leaves the live map first, so exactly
// one caller stops it.
boost::asio::awaitable<Result<LiveCapture>> stop_live_capture(std::shared_ptr<PcapState> state, std::string id) {
  // Stays empty when the id is unknown or another caller has already taken the entry; both cases
  // end in the same error.
  std::optional<LiveCapture> entry;
  {
    std::lock_guard lock(state->live_mutex);
    auto found = state->live.find(id);
    if (found != state->live.end()) {
      entry.emplace(std::move(found->second));
      state->live.erase(found);
    }
  }
  if (!entry) co_return fail("no capture is recording with id " + id);
  VLOG_INFO(k_pcap_target, {{"capture", id}}, "pcap: stopping capture");
  // The ticker is aborted before the sentinel goes, as it could otherwise take the requested exit
  // for a capture that ended by itself.
  if (entry->ticker.valid()) entry->ticker.abort();
  // Removing the sentinel is the request to stop; the wait below gives the supervisor time to act
  // on it.
  remove_quietly(entry->sentinel_path);
  const auto deadline = std::chrono::steady_clock::now() + k_supervisor_wait;
  while (!entry->process->try_reap() && std::chrono::steady_clock::now() < deadline) co_await pause(k_reap_poll);
  if (!entry->process->try_reap()) {
    // The last resort once the 13 seconds are over. kill does not collect the child, so up to 100
    // polls of 50 ms, about 5 seconds, follow to reap it.
    entry->process->kill();
    for (int i = 0; i < 100 && !entry->process->try_reap(); ++i) co_await pause(k_reap_poll);
  }
  // The heartbeat goes only after the wait, so the supervisor does not lose it while it is still
  // finishing.
  remove_quietly(entry->heartbeat_path);
  VLOG_INFO(k_pcap_target, {{"capture", id}}, "pcap: capture process exited");
  co_return std::move(*entry);
}

// Builds the text shown when a stop has no capture to open. The folder's contents go only to the
// debug log, while the supervisor's own summary, when there is one, is added to the message.
std::string no_packets_message(const std::filesystem::path& capture_path) {
  const auto folder = capture_path.has_parent_path() ? capture_path.parent_path() : capture_path;
  std::string names;
  for (const auto& entry : next_capture_dir_entry(folder)) names += (names.empty() ? "" : ", ") + entry;
  VLOG_DEBUG(k_pcap_target, {{"dir", config::path_display_text(folder)}, {"files", names}},
             "pcap: capture directory contents after a no-output stop");
  auto message = "the capture stopped but wrote no packets to " + config::path_display_text(folder) +
                 ". Nothing matched the capture filter, the interface saw no traffic, or the capture failed to start.";
  if (auto tail = live::supervisor_log_summary(capture_path)) message += "\n\nThe capture process reported:\n" + *tail;
  return message;
}

boost::asio::awaitable<Result<std::vector<live::CaptureInterface>>> pcap_list_interfaces() {
  if (auto on = check_pcap_enabled(); !on) co_return std::unexpected(on.error());
  auto listed = live::list_interfaces();
  if (!listed) co_return fail("i/o error: " + listed.error().message);
  co_return std::move(*listed);
}

// The steps that can refuse the request run before the first control file is written, so their
// returns have nothing to clean up. Each later failure removes the control files made up to that
// point. The returned id is the key that pcap_capture_stop expects.
boost::asio::awaitable<Result<std::string>> pcap_capture_start(bridge::AppHandle app, std::shared_ptr<PcapState> state,
                                                               live::CaptureStartRequest request) {
  if (auto on = check_pcap_enabled(); !on) co_return std::unexpected(on.error());
  auto folder = resolve_captures_dir();
  if (!folder) co_return std::unexpected(folder.error());
  auto interfaces = live::list_interfaces();
  if (!interfaces) co_return fail("i/o error: " + interfaces.error().message);
  // A filter of white space alone counts as no filter, and is dropped before the request is
  // checked and compiled.
  if (request.bpf && core::trim_white_space(*request.bpf).empty()) request.bpf.reset();
  // Must come before this capture writes its own control files: they are not in the live map yet
  // and would be deleted with the stale ones.
  remove_stale_control_files(*state, *folder);
  if (auto bad = live::check_request(request, *interfaces)) co_return fail("i/o error: " + bad->message);
  std::optional<std::string> filter;
  if (request.bpf) {
    auto compiled = live::compile_capture_filter(*request.bpf);
    if (!compiled) co_return std::unexpected(compiled.error());
    filter = std::move(*compiled);
  }
  const auto id = core::new_uuid_v4();
  // Only the first eight characters of the id go into the file name, next to the time stamp; the
  // live map is keyed by the whole id.
  const auto capture_path = live::capture_file_path(*folder, live::capture_stamp(now_micros()), id.substr(0, 8));
  const auto paths = live::supervisor_paths(capture_path);
  // Both control files exist before the supervisor is spawned, because a missing sentinel means
  // stop.
  if (auto written = write_one(paths.sentinel); !written) {
    co_return fail("could not create stop sentinel: " + written.error().message);
  }
  if (auto written = write_one(paths.heartbeat); !written) {
    remove_quietly(paths.sentinel);
    co_return fail("could not create heartbeat: " + written.error().message);
  }
  VLOG_INFO(k_pcap_target,
            {{"interface", request.interface},
             {"snaplen", std::to_string(request.snaplen)},
             {"filtered", request.bpf ? "true" : "false"},
             {"max_file_mb", std::to_string(request.max_file_mb)},
             {"max_files", std::to_string(request.max_files)},
             {"max_duration_secs", std::to_string(request.max_duration_secs)}},
            "pcap: starting capture");
  live::SupervisorArgs args;
  args.dumpcap = state->dumpcap_program;
  args.interface = request.interface;
  args.snaplen = request.snaplen;
  args.filter = filter;
  args.output = capture_path;
  args.sentinel = paths.sentinel;
  args.heartbeat = paths.heartbeat;
  args.log = paths.log;
  args.stale_secs = state->heartbeat_stale_secs;
  // Megabytes become units of 1000 bytes, so 100 gives 100000. Widening to 64 bits first keeps a
  // large request from overflowing in the multiplication.
  args.ring_file_kb = std::uint64_t{request.max_file_mb} * 1000;
  args.ring_files = request.max_files;
  args.duration_secs = request.max_duration_secs;
  auto process = spawn_supervisor(state->supervisor_program, args);
  if (!process) {
    // The helper is looked for beside the program: its path says which file is missing.
    auto message = "could not start the capture supervisor " + state->supervisor_program.string() + ": " +
                   process.error().message;
    VLOG_WARN(k_pcap_target, {{"error", message}}, "pcap: capture failed to start");
    remove_quietly(paths.sentinel);
    remove_quietly(paths.heartbeat);
    co_return fail(std::move(message));
  }
  VLOG_INFO(k_pcap_target, {{"pid", std::to_string((*process)->pid())}}, "pcap: capture process spawned");
  auto ex = co_await asio::this_coro::executor;
  // The entry is built before the ticker because the ticker needs its stop_reported pointer, and
  // it is moved into the map only once it holds the ticker's handle, which a stop needs to abort
  // it.
  LiveCapture entry{*process, capture_path, paths.sentinel, paths.heartbeat, {}};
  entry.ticker = runtime::spawn(ex, capture_ticker(app, TickerArgs{id, paths.heartbeat, capture_path, *process,
                                                                   entry.stop_reported, request.max_duration_secs}));
  {
    std::lock_guard lock(state->live_mutex);
    state->live.insert_or_assign(id, std::move(entry));
  }
  emit_status(app, live_records::live_capture_running(id, 0, 0));
  co_return id;
}

boost::asio::awaitable<Result<live_records::CaptureSummary>> pcap_capture_stop(
    runtime::BlockingPool& pool, bridge::AppHandle app, std::shared_ptr<PcapState> state, std::string id) {
  auto stopped = co_await stop_live_capture(state, id);
  if (!stopped) co_return std::unexpected(stopped.error());
  const auto& capture_path = stopped->capture_path;
  // The supervisor has ended: its log is final, and only "done" vouches for
  // complete capture files.
  const auto written = written_files(capture_path);
  std::string names;
  for (const auto& f : written.newest_first) names += (names.empty() ? "" : ", ") + f.filename().string();
  VLOG_INFO(k_pcap_target,
            {{"capture", id},
             {"files", std::to_string(written.newest_first.size())},
             {"names", names},
             {"bytes", std::to_string(written.bytes)}},
            "pcap: capture wrote");
  // Both conditions are needed before a file is opened. On this path only files without a packet
  // are deleted; ring files that hold packets stay on disk.
  if (!live::supervisor_log_done(capture_path) || written.newest_first.empty()) {
    remove_empty_ring_files(capture_path);
    co_return fail(no_packets_message(capture_path));
  }
  const auto& newest = written.newest_first.front();
  // Skipped when the ticker has already reported the end. The event goes out before indexing, so
  // the page need not wait for a long index to learn that recording is over.
  if (!stopped->stop_reported->exchange(true)) {
    emit_status(app, live_records::live_capture_stopped(id, written.bytes));
  }
  std::exception_ptr thrown;
  std::optional<Result<std::shared_ptr<OpenCapture>>> indexed;
  try {
    // The job holds its own copy of the path and runs on the blocking pool, which keeps the file
    // reading off the executor. An exception from it becomes an ordinary error result below.
    auto job = [path = newest] { return index_capture_file(path); };
    auto done = co_await pool.spawn_blocking(std::move(job));
    indexed.emplace(std::move(done));
  } catch (const std::exception& e) {
    indexed.emplace(fail(std::string("indexing task failed: ") + e.what()));
  }
  if (!*indexed) co_return std::unexpected(indexed->error());
  // The three dereferences go through the optional, the Result and the shared pointer. The summary
  // is taken first because the next line moves the capture away.
  auto summary = summarize_capture(***indexed);
  insert_capture(*state, std::move(**indexed));
  if (written.newest_first.size() > 1) {
    VLOG_INFO(k_pcap_target, {{"capture", id}, {"segments", std::to_string(written.newest_first.size())}},
              "capture rotated across multiple files; opened the most recent");
  }
  co_return summary;
}

}  // namespace

// Meant for a time when no capture is running: the empty list passed below spares no control file
// in the folder. It looks the folder up without creating it, and gives 0 when the configured path
// fails its check or no folder exists.
std::size_t clean_captures_left_behind() {
  std::optional<std::filesystem::path> folder = config::captures_dir_path_config();
  if (folder && !config::check_folder_path(folder->string())) return 0;
  if (!folder) folder = config::app_data_subfolder("captures");
  std::error_code ec;
  if (!folder || !std::filesystem::is_directory(*folder, ec)) return 0;
  const auto removed = remove_control_files_except(*folder, {});
  if (removed > 0) {
    VLOG_INFO(k_pcap_target, {{"removed", std::to_string(removed)}},
              "pcap: removed control files of captures an earlier run left running");
  }
  return removed;
}

// Stops every capture in the live map without indexing its files. Ids are copied first because
// each stop takes live_mutex itself. A capture that another caller is already stopping just yields
// an error, which is ignored.
boost::asio::awaitable<void> stop_captures_on_exit(std::shared_ptr<PcapState> state) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(state->live_mutex);
    for (const auto& [id, entry] : state->live) ids.push_back(id);
  }
  auto ex = co_await asio::this_coro::executor;
  std::vector<runtime::TaskHandle<Result<LiveCapture>>> stops;
  for (const auto& id : ids) stops.push_back(runtime::spawn(ex, stop_live_capture(state, id)));
  // Each stop is bounded by its own wait and kill; they run side by side.
  for (auto& stop : stops) {
    // A stop takes at most about 13 seconds of waiting plus 5 after the kill, so 19 seconds lets
    // it finish before the join gives up.
    [[maybe_unused]] auto ended = co_await stop.join_for(k_supervisor_wait + std::chrono::seconds(6));
  }
}

// The stop command keeps a reference to `pool`, so the pool must outlive the registry's use of
// that command.
void register_pcap_live_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  registry.task("pcap_list_interfaces", &pcap_list_interfaces);
  registry.task("pcap_capture_start", &pcap_capture_start);
  registry.task("pcap_capture_stop", [&pool](bridge::AppHandle app, std::shared_ptr<PcapState> state, std::string id) {
    return pcap_capture_stop(pool, app, std::move(state), std::move(id));
  });
}

}  // namespace velmora::commands

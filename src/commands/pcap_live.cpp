/*
 * Runs live packet captures in a separate supervisor process and serves the commands that list
 * interfaces, start and stop. A start checks the request, makes the capture, sentinel and
 * heartbeat files, spawns the supervisor and stores an entry with its ticker in the live map,
 * which live_mutex guards. The ticker rewrites the heartbeat and emits status; a stop takes the
 * entry out, aborts the ticker, removes the sentinel and waits for the process, killing it if it
 * lingers. Only after that is the file checked, indexed and summarized. At exit the same stop runs
 * for the captures still in the map, without indexing.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/commands/capture_folder.hpp"
#include "velmora/commands/pcap_commands.hpp"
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
// How long a stop waits after removing the sentinel before it kills the supervisor.
// stop_captures_on_exit builds its join limit on this value, so the two change together.
constexpr auto k_supervisor_wait = std::chrono::seconds(13);
constexpr auto k_reap_poll = std::chrono::milliseconds(50);
// Size of the global header of a pcap file. A file of this size or less holds no packet.
constexpr std::size_t k_pcap_header_bytes = 24;

// Wall-clock time, used for the stamp in the capture's file name. Waits and deadlines use
// steady_clock instead, so a clock change can't stretch or cut them.
std::int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A missing or unreadable file counts as 0, so callers can't tell it from an empty one and need no
// error path.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// dumpcap writes the file header when it opens the interface; until a packet
// follows, the capture has written nothing the user asked for.
std::uint64_t captured_bytes(const std::filesystem::path& path) {
  // A size of 24 gives 0, but 1024 gives 1024: once packets follow, the header is part of the
  // count.
  const auto size = file_size_or_zero(path);
  return size > k_pcap_header_bytes ? size : 0;
}

// Creates the file or overwrites it with a single "1". The flush comes before the check because a
// buffered write can still fail when it reaches the disk.
Result<void> write_one(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "1";
  out.flush();
  if (!out) return fail(std::error_code(errno, std::generic_category()).message());
  return {};
}

// The error_code overload doesn't throw, and a file that is already gone is no error, so cleanup
// paths can call this without checking anything.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// The capture file is made here, empty and readable by the user alone; the
// supervisor only ever opens this file for writing.
Result<void> create_capture_file(const std::filesystem::path& path) {
  // O_EXCL makes an existing file of that name an error, so an earlier capture is never truncated.
  // The mode is set at creation, which leaves no moment when others could open the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("could not create the capture file: " + std::string(std::strerror(errno)));
  ::close(fd);
  return {};
}

// Starts the program with null standard streams and hands back its pid in a shared
// SupervisorProcess, which both the ticker and the live entry hold. Nothing printed to stdout or
// stderr is kept, so error texts draw on the supervisor's log file.
Result<std::shared_ptr<SupervisorProcess>> spawn_supervisor(const std::filesystem::path& program,
                                                            const live::SupervisorArgs& args) {
  std::vector<std::string> owned{program.string()};
  for (auto& a : live::supervisor_arguments(args)) owned.push_back(std::move(a));
  std::vector<char*> argv;
  // Pointers are taken only once owned is complete: a later push_back could move the strings and
  // leave argv dangling. owned must also live until posix_spawn returns.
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
  // posix_spawn takes argv[0] as a path and does no PATH search. It returns the error number
  // itself instead of setting errno, hence strerror(rc) below.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  return std::make_shared<SupervisorProcess>(pid);
}

void emit_status(bridge::AppHandle app, const live_records::LiveCaptureStatus& status) {
  // A status that can't be delivered is dropped; the capture goes on without it.
  [[maybe_unused]] auto ignored = app.events().emit("pcap:capture:update", status);
}

// Waits on a timer, so the executor's thread stays free for other work, which a sleep would block.
boost::asio::awaitable<void> pause(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Reports progress every second, refreshes the heartbeat every fifth, and
// tells the page when the supervisor has ended while the capture should run.
boost::asio::awaitable<void> capture_ticker(bridge::AppHandle app, std::string id, std::filesystem::path heartbeat,
                                            std::filesystem::path capture_path,
                                            std::shared_ptr<SupervisorProcess> process) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Ticks are due at fixed points, not one second after the previous work ended, so slow ticks
  // don't add up to drift. The first is due at once and counts as 1.
  auto next = std::chrono::steady_clock::now();
  std::uint64_t ticks = 0;
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    next += std::chrono::seconds(1);
    ++ticks;
    // start_capture has written the first heartbeat. The fifth tick falls about four seconds after
    // the ticker starts, and later refreshes follow every five seconds.
    if (ticks % 5 == 0) {
      if (auto written = write_one(heartbeat); !written) co_return;
    }
    auto status = live_records::live_capture_running(id, captured_bytes(capture_path), ticks);
    // Reaching this with a finished process means it ended by itself, because a stop aborts the
    // ticker before it asks the supervisor to end. The entry stays in the live map, so a later
    // stop can still collect the file.
    if (process->try_reap()) {
      status.state = "stopped";
      status.error = "the capture process ended while the capture should still run";
      if (auto tail = live::supervisor_log_tail(capture_path)) *status.error += ": " + *tail;
      emit_status(app, status);
      co_return;
    }
    emit_status(app, status);
  }
}

// Ends one running capture: its entry leaves the live map first, so exactly
// one caller stops it.
boost::asio::awaitable<Result<LiveCapture>> stop_live_capture(std::shared_ptr<PcapState> state, std::string id) {
  std::optional<LiveCapture> entry;
  {
    // The lock covers only the lookup and the erase and is released before the first co_await, so
    // the mutex is never held across a suspension. A second stop for the same id finds nothing and
    // fails below.
    std::lock_guard lock(state->live_mutex);
    auto found = state->live.find(id);
    if (found != state->live.end()) {
      entry.emplace(std::move(found->second));
      state->live.erase(found);
    }
  }
  if (!entry) co_return fail("no capture is recording with id " + id);
  VLOG_INFO(k_pcap_target, {{"capture", id}}, "pcap: stopping capture");
  // Must come before the sentinel is removed: a ticker still running would see the process end and
  // report a requested stop as an error.
  if (entry->ticker.valid()) entry->ticker.abort();
  // Removing the sentinel is the request to stop; the loop below then waits for the process to
  // exit by itself.
  remove_quietly(entry->sentinel_path);
  const auto deadline = std::chrono::steady_clock::now() + k_supervisor_wait;
  while (!entry->process->try_reap() && std::chrono::steady_clock::now() < deadline) co_await pause(k_reap_poll);
  // Asked again because the loop also ends at the deadline. After a kill, up to 100 polls of 50 ms
  // add about 5 seconds, so a stop takes roughly 18 seconds at worst.
  if (!entry->process->try_reap()) {
    entry->process->kill();
    for (int i = 0; i < 100 && !entry->process->try_reap(); ++i) co_await pause(k_reap_poll);
  }
  remove_quietly(entry->heartbeat_path);
  VLOG_INFO(k_pcap_target, {{"capture", id}}, "pcap: capture process exited");
  co_return std::move(*entry);
}

// Builds the error text for a stop without a usable capture. The folder's file names go only to
// the debug log; the user sees the folder and, if there is one, the tail of the supervisor's log.
std::string no_packets_message(const std::filesystem::path& capture_path) {
  const auto folder = capture_path.has_parent_path() ? capture_path.parent_path() : capture_path;
  std::string names;
  for (const auto& entry : next_capture_dir_entry(folder)) names += (names.empty() ? "" : ", ") + entry;
  VLOG_DEBUG(k_pcap_target, {{"dir", config::path_display_text(folder)}, {"files", names}},
             "pcap: capture directory contents after a no-output stop");
  auto message = "the capture stopped but wrote no packets to " + config::path_display_text(folder) +
                 ". Nothing matched the capture filter, the interface saw no traffic, or the capture failed to start.";
  if (auto tail = live::supervisor_log_tail(capture_path)) message += "\n\nThe capture process reported:\n" + *tail;
  return message;
}

// Checks everything that can be checked before touching the disk, then creates files, spawns and
// registers, in that order. Each failure after the first file removes what was made so far. The
// parameters are values because the coroutine may outlive the caller's own objects.
boost::asio::awaitable<Result<std::string>> start_capture(bridge::AppHandle app, std::shared_ptr<PcapState> state,
                                                          live::CaptureStartRequest request) {
  if (auto on = check_pcap_enabled(); !on) co_return std::unexpected(on.error());
  auto folder = resolve_captures_dir();
  if (!folder) co_return std::unexpected(folder.error());
  auto interfaces = live::list_interfaces();
  if (!interfaces) co_return fail("i/o error: " + interfaces.error().message);
  // A filter of white space alone counts as no filter, so it skips the translation below.
  if (request.bpf && core::trim_white_space(*request.bpf).empty()) request.bpf.reset();
  if (auto bad = live::check_request(request, *interfaces)) co_return fail("i/o error: " + bad->message);
  std::optional<std::string> filter;
  if (request.bpf) {
    auto terms = live::translate_capture_filter(*request.bpf);
    if (!terms) co_return std::unexpected(terms.error());
    auto expression = live::capture_filter_expression(*terms);
    if (!expression) co_return std::unexpected(expression.error());
    // An empty expression leaves filter unset, so the supervisor gets no filter argument value
    // instead of an empty one.
    if (!expression->empty()) filter = std::move(*expression);
  }
  const auto id = core::new_uuid_v4();
  // The stamp and the first eight characters of the id name the file. Should two names still
  // collide, create_capture_file fails and the older file is kept.
  const auto capture_path = live::capture_file_path(*folder, live::capture_stamp(now_micros()), id.substr(0, 8));
  const auto paths = live::supervisor_paths(capture_path);
  if (auto made = create_capture_file(capture_path); !made) co_return std::unexpected(made.error());
  // Sentinel and heartbeat must exist before the spawn, since the supervisor is given both paths
  // at its start.
  if (auto written = write_one(paths.sentinel); !written) {
    remove_quietly(capture_path);
    co_return fail("could not create stop sentinel: " + written.error().message);
  }
  if (auto written = write_one(paths.heartbeat); !written) {
    remove_quietly(paths.sentinel);
    remove_quietly(capture_path);
    co_return fail("could not create heartbeat: " + written.error().message);
  }
  VLOG_INFO(k_pcap_target,
            {{"interface", request.interface},
             {"snaplen", std::to_string(request.snaplen)},
             {"filtered", request.bpf ? "true" : "false"},
             {"max_file_mb", std::to_string(request.max_file_mb)},
             {"max_files", std::to_string(request.max_files)}},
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
  // Megabytes are decimal here: 20 becomes 20000 kB, not 20480.
  args.max_file_kb = request.max_file_mb * 1000u;
  auto process = spawn_supervisor(state->supervisor_program, args);
  if (!process) {
    auto message = "could not start the capture supervisor: " + process.error().message;
    VLOG_WARN(k_pcap_target, {{"error", message}}, "pcap: capture failed to start");
    remove_quietly(paths.sentinel);
    remove_quietly(paths.heartbeat);
    remove_quietly(capture_path);
    co_return fail(std::move(message));
  }
  VLOG_INFO(k_pcap_target, {{"pid", std::to_string((*process)->pid())}}, "pcap: capture process spawned");
  auto ex = co_await asio::this_coro::executor;
  LiveCapture entry{*process, capture_path, paths.sentinel, paths.heartbeat,
                    runtime::spawn(ex, capture_ticker(app, id, paths.heartbeat, capture_path, *process))};
  {
    std::lock_guard lock(state->live_mutex);
    // The caller learns the id only from the return value below, so the entry is in the map before
    // a stop can name it.
    state->live.insert_or_assign(id, std::move(entry));
  }
  emit_status(app, live_records::live_capture_running(id, 0, 0));
  co_return id;
}

// Ends the process, then turns its file into an open capture. A file that can't be indexed yields
// an error but stays on disk.
boost::asio::awaitable<Result<live_records::CaptureSummary>> stop_capture(
    bridge::AppHandle app, runtime::BlockingPool& pool, std::shared_ptr<PcapState> state, std::string id) {
  auto stopped = co_await stop_live_capture(state, id);
  if (!stopped) co_return std::unexpected(stopped.error());
  const auto& capture_path = stopped->capture_path;
  // The supervisor has ended: its log is final, and only "done" vouches for
  // a complete capture file.
  const auto bytes = file_size_or_zero(capture_path);
  VLOG_INFO(k_pcap_target, {{"bytes", std::to_string(bytes)}}, "pcap: capture wrote");
  // Both conditions are needed: a log that says done may belong to a file with only its 24-byte
  // header, and a larger file may come from a supervisor that was killed midway.
  if (!live::supervisor_log_done(capture_path) || bytes <= k_pcap_header_bytes) {
    co_return fail(no_packets_message(capture_path));
  }
  emit_status(app, live_records::live_capture_stopped(id, bytes));
  std::exception_ptr thrown;
  std::optional<Result<std::shared_ptr<OpenCapture>>> indexed;
  // Indexing runs on the pool because it would block the executor. It can fail in two ways, by
  // returning an error or by throwing; the catch turns the second into the first, so one check
  // below handles both.
  try {
    auto job = [path = capture_path] { return index_capture_file(path); };
    auto done = co_await pool.spawn_blocking(std::move(job));
    indexed.emplace(std::move(done));
  } catch (const std::exception& e) {
    indexed.emplace(fail(std::string("indexing task failed: ") + e.what()));
  }
  if (!*indexed) co_return std::unexpected(indexed->error());
  // The summary is taken before the next line moves the pointer away.
  auto summary = summarize_capture(***indexed);
  insert_capture(*state, std::move(**indexed));
  co_return summary;
}

}  // namespace

// Ids are copied under the lock first, because each stop takes the same mutex to remove its own
// entry. One that was stopped in the meantime just returns an error, which is ignored here.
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
    // The limit is 13 + 6 = 19 seconds, just above the roughly 18 a stop can need with its wait
    // and kill. As all stops are already running, several captures take about as long as one.
    [[maybe_unused]] auto ended = co_await stop.join_for(k_supervisor_wait + std::chrono::seconds(6));
  }
}

// The stop command keeps a reference to pool, so the pool must outlive the registry's use of it.
// The start and stop handlers move their arguments into the coroutine they return, which therefore
// depends on nothing inside the lambda.
void register_pcap_live_commands(bridge::CommandRegistry& registry, runtime::BlockingPool& pool) {
  registry.task("pcap_list_interfaces", []() -> boost::asio::awaitable<Result<std::vector<live::CaptureInterface>>> {
    if (auto on = check_pcap_enabled(); !on) co_return std::unexpected(on.error());
    auto listed = live::list_interfaces();
    if (!listed) co_return fail("i/o error: " + listed.error().message);
    co_return std::move(*listed);
  });
  registry.task("pcap_capture_start",
                [](bridge::AppHandle app, std::shared_ptr<PcapState> state,
                   live::CaptureStartRequest request) -> boost::asio::awaitable<Result<std::string>> {
                  return start_capture(app, std::move(state), std::move(request));
                });
  registry.task("pcap_capture_stop",
                [&pool](bridge::AppHandle app, std::shared_ptr<PcapState> state,
                        std::string id) -> boost::asio::awaitable<Result<live_records::CaptureSummary>> {
                  return stop_capture(app, pool, std::move(state), std::move(id));
                });
}

}  // namespace velmora::commands

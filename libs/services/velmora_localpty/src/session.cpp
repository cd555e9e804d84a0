/*
 * Starts a program on a pseudo-terminal and serves it with three detached threads that share one
 * `Shared` block. Input travels from write() and resize() through the queue to run_control(),
 * which applies it to the master side; output travels from the master through read_output() to the
 * subscribers. reap() waits for the program to end, gives the reader a moment to finish, then
 * announces the end. Closing or destroying the session kills the program and closes the queue, and
 * the workers then finish on their own references to `Shared`.
 */
#include "velmora/localpty/session.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "velmora/core/log.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/unique_fd.hpp"
#include "velmora/localpty/discovery.hpp"
#include "velmora/session/input_queue.hpp"
#include "velmora/session/session_output.hpp"

extern char** environ;

namespace velmora::localpty {
namespace {

constexpr auto k_target = "velmora_localpty::session";
constexpr std::size_t k_read_size = 8192;
constexpr auto k_drain_limit = std::chrono::milliseconds(500);
constexpr auto k_close_limit = std::chrono::seconds(2);

// Input and size changes are alternatives of one message type, so a resize queued after some
// keystrokes is applied after them.
struct Write {
  std::string bytes;
};
struct Resize {
  std::uint16_t cols;
  std::uint16_t rows;
};
using ControlMessage = std::variant<Write, Resize>;

// Raises a zero to 1, for both the first size and later ones: 0 columns by 24 rows becomes 1 by
// 24, so the program is not given a terminal without width or height.
winsize window_size(std::uint16_t cols, std::uint16_t rows) {
  return winsize{.ws_row = std::max<std::uint16_t>(rows, 1),
                 .ws_col = std::max<std::uint16_t>(cols, 1),
                 .ws_xpixel = 0,
                 .ws_ypixel = 0};
}

std::unexpected<Error> closed_error() { return fail("session is closed"); }

// The environment the program starts with: ours, then the terminal
// variables, then the caller's pairs; a later setting of a name wins.
std::vector<std::pair<std::string, std::string>> child_environment(const OpenParams& params) {
  std::vector<std::pair<std::string, std::string>> env;
  // Replacing in place keeps one entry per name, so the environment handed to the child has no
  // duplicates and the PATH that open() reads from it is the final one.
  auto set = [&](const std::string& name, const std::string& value) {
    auto it = std::ranges::find_if(env, [&](const auto& e) { return e.first == name; });
    if (it != env.end()) it->second = value;
    else env.emplace_back(name, value);
  };
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    // Entries with no name cannot be set again and are left out. The split is at the first '=', so
    // "A=b=c" gives the name "A" and the value "b=c".
    if (eq == std::string_view::npos || eq == 0) continue;
    set(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  set("TERM", "xterm-256color");
  set("COLORTERM", "truecolor");
  // The caller's pairs come last and can therefore replace even TERM and COLORTERM.
  for (const auto& [name, value] : params.env) set(name, value);
  return env;
}

}  // namespace

// Owned jointly by the session and each running worker, so a worker that outlasts the session
// still has valid state. `kill_mutex` guards signalling against reaping; `workers_mutex` guards
// the worker count and `reader_done`, whose changes are signalled through `workers_done`.
struct LocalPtySession::Shared {
  std::string program;
  // Stays open until the last owner of this block lets go. Closing it earlier could let the reader
  // or the control worker act on a reused descriptor number.
  core::UniqueFd master;
  session::SessionOutput output;
  runtime::WatchSender<bool> closed;

  // The pid is signalled only while unreaped, so a reused pid is never hit.
  std::mutex kill_mutex;
  // Set once in open() before the workers start and not changed afterwards, which is why reap()
  // and pid() read it without the lock.
  pid_t pid = -1;
  bool reaped = false;

  session::InputQueue<ControlMessage> queue{k_control_capacity};

  std::mutex workers_mutex;
  std::condition_variable workers_done;
  int workers_running = 0;
  // Kept apart from the worker count because reap() has to wait for the reader while it is itself
  // still counted as running.
  bool reader_done = false;

  // Signals the program's own pid, not its process group. After the reap it does nothing, so
  // close() followed by the destructor may both call it.
  void kill_child() {
    std::lock_guard lock(kill_mutex);
    if (pid > 0 && !reaped) ::kill(pid, SIGKILL);
  }

  // Success means the message was queued, not that the terminal took it; a write that fails later
  // is only logged by run_control().
  boost::asio::awaitable<Result<void>> enqueue(ControlMessage message) {
    const bool queued = co_await queue.push(std::move(message));
    if (!queued) co_return Result<void>(closed_error());
    co_return Result<void>{};
  }

  // Kills the program and stops taking input; the workers then end.
  void begin_close() {
    // Recorded before the kill, because the kill wakes reap(), which reports a closed state of its
    // own with `by_user` false.
    output.advance({.state = session::SessionState::closed, .reason = {}, .exit_status = {}, .by_user = true});
    // Frees a reader held back in wait_released(), which could otherwise not reach the end of the
    // output.
    output.pace()->close();
    kill_child();
    queue.close();
  }

  bool workers_finished() {
    std::lock_guard lock(workers_mutex);
    return workers_running == 0;
  }

  // Also called by open() to take back the count of a thread that failed to start. Every waiter is
  // notified because reap() and close() wait on the same condition for different things.
  void worker_ended() {
    std::lock_guard lock(workers_mutex);
    --workers_running;
    workers_done.notify_all();
  }

  // The flag goes up after the last publish, so once reap() sees it, all output that was read has
  // reached the subscribers.
  void read_output() {
    read_until_end();
    std::lock_guard lock(workers_mutex);
    reader_done = true;
    workers_done.notify_all();
  }

  void read_until_end() {
    std::string buffer(k_read_size, '\0');
    while (true) {
      // The program waits, on a full terminal, while the page is behind.
      output.pace()->wait_released();
      const ssize_t n = ::read(master.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // EIO: every slave side is closed, the usual end of a pty's output.
        VLOG_DEBUG(k_target, "local reader: read ended program={} e={}", program, core::os_error_text(errno));
        return;
      }
      if (n == 0) {
        VLOG_DEBUG(k_target, "local reader: EOF (shell exited) program={}", program);
        return;
      }
      // Each chunk is a copy, since the buffer is reused. It ends wherever the read did, at most
      // 8192 bytes on, so a multibyte character or an escape sequence may be split across two
      // chunks.
      output.publish(std::string(buffer.data(), static_cast<std::size_t>(n)));
    }
  }

  void reap() {
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the process unreaped, so its pid cannot be reused yet.
    // The real wait below then returns at once and sets `reaped` under the same lock. Holding the
    // lock for the whole wait would block kill_child() for as long as the program runs.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    int status = 0;
    {
      std::lock_guard lock(kill_mutex);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      reaped = true;
    }
    VLOG_DEBUG(k_target, "local reaper: shell exited program={}", program);
    // The program's last words are read whatever the page's pace.
    output.pace()->close();
    // The program's last output is published before its end is announced;
    // a background child that keeps the terminal open delays that at most
    // k_drain_limit.
    {
      std::unique_lock lock(workers_mutex);
      workers_done.wait_for(lock, k_drain_limit, [&] { return reader_done; });
    }
    session::SessionStatus ended{.state = session::SessionState::closed,
                                 .reason = "the shell exited",
                                 .exit_status = std::nullopt,
                                 .by_user = false};
    // A program that ends with `exit 3` reports 3; one ended by a signal, as after kill_child(),
    // has no exit status.
    if (WIFEXITED(status)) ended.exit_status = static_cast<std::uint32_t>(WEXITSTATUS(status));
    // The state is advanced before `closed` turns true, so whoever wakes on `closed` finds the
    // final status in place.
    output.advance(std::move(ended));
    closed.send(true);
  }

  // The only place that writes to or resizes the terminal after open(), which is what keeps
  // messages in queue order. The loop ends when pop() has nothing more to give.
  void run_control() {
    while (auto message = queue.pop()) {
      if (auto* write = std::get_if<Write>(&*message)) {
        std::string_view rest = write->bytes;
        while (!rest.empty()) {
          // The terminal may take only part of the bytes: if 4 of 10 are accepted, the other 6 are
          // sent on the next pass, before any later message.
          const ssize_t n = ::write(master.get(), rest.data(), rest.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            VLOG_ERROR(k_target, "local writer: write failed program={} e={}", program, core::os_error_text(errno));
            // Nothing takes messages from the queue after this return, so it is stopped first;
            // senders could otherwise wait on a full queue for good.
            queue.stop();
            return;
          }
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
      } else {
        // A changed size makes the kernel send SIGWINCH to the foreground program. A failure here
        // is only logged, and later input still goes through.
        const auto& resize = std::get<Resize>(*message);
        const winsize ws = window_size(resize.cols, resize.rows);
        if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0)
          VLOG_WARN(k_target, "local resize failed program={} e={}", program, core::os_error_text(errno));
      }
    }
  }
};

Result<std::shared_ptr<LocalPtySession>> LocalPtySession::open(OpenParams params) {
  // The size is given when the terminal is created, so the program sees it from its first query.
  const winsize ws = window_size(params.cols, params.rows);
  int master_fd = -1;
  int slave_fd = -1;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, &ws) != 0)
    return fail("failed to open a pseudo-terminal for " + params.program + ": " + core::os_error_text(errno));
  // openpty() takes no close-on-exec flag, so it is set on both ends next. A copy of the slave
  // inherited by another program would keep the reader from seeing the end of output.
  core::UniqueFd master(master_fd), slave(slave_fd);
  ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(slave.get(), F_SETFD, FD_CLOEXEC);

  auto spawn_failed = [&](const std::string& cause) {
    return fail("failed to spawn shell " + params.program + ": " + cause);
  };
  const auto env = child_environment(params);
  std::optional<std::string> path_env;
  for (const auto& [name, value] : env)
    if (name == "PATH") path_env = value;
  // With no PATH given, `executable` must be an absolute path. A name that is not found, or is not
  // an executable file, is reported as ENOENT before anything is forked.
  const auto path = params.executable ? find_on_path(*params.executable, std::nullopt)
                                      : find_on_path(params.program, path_env);
  if (!path) return spawn_failed(core::os_error_text(ENOENT));
  // An unset or empty HOME leaves the working directory as it is. A directory that cannot be
  // entered makes the whole open fail, through the child's error report.
  std::optional<std::string> cwd = params.cwd;
  if (!cwd)
    if (const char* home = std::getenv("HOME"); home && *home) cwd = home;

  // Everything the child touches is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argv_text{params.program};
  // The program sees its name as the caller gave it, for example "bash", while execve() is handed
  // the resolved path.
  argv_text.insert(argv_text.end(), params.args.begin(), params.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // These strings back the pointers in `envp`, so the list must be complete before the pointers
  // are taken and must not change before the exec.
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Tells the parent how the exec went. A successful execve() closes the write end and the parent
  // reads 0 bytes; a failed step sends its errno, so a missing `cwd` arrives as ENOENT.
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return spawn_failed(core::os_error_text(errno));
  core::UniqueFd error_read(error_pipe[0]), error_write(error_pipe[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return spawn_failed(core::os_error_text(errno));
  if (pid == 0) {
    int err = 0;
    sigset_t all;
    // The set is empty despite its name, so no signal is blocked. A mask inherited from the
    // service would outlive the exec.
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    // Ignored signals stay ignored across execve(), so each is put back to its default. The calls
    // for SIGKILL and SIGSTOP fail, which does not matter.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    // The order counts: only a session leader without a terminal can acquire one, so setsid()
    // comes before TIOCSCTTY. The first failing step skips the rest and its errno is reported.
    if (::setsid() < 0 || ::ioctl(slave.get(), TIOCSCTTY, 0) != 0 || ::dup2(slave.get(), 0) < 0 ||
        ::dup2(slave.get(), 1) < 0 || ::dup2(slave.get(), 2) < 0 || (cwd && ::chdir(cwd->c_str()) != 0)) {
      err = errno;
    } else {
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(path->c_str(), argv.data(), envp.data());
      // Reached only if execve() failed. Descriptors from 3 up were marked close-on-exec rather
      // than closed, so the error pipe still works at this point.
      err = errno;
    }
    [[maybe_unused]] auto written = ::write(error_write.get(), &err, sizeof err);
    ::_exit(127);
  }
  // The parent must drop its slave copy, or reads on the master would not end when the program's
  // side is closed.
  slave.reset();
  // Needed for the read below to see the end of the pipe; with this copy open, a successful exec
  // would leave it waiting forever.
  error_write.reset();
  int child_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(error_read.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  // A full errno means the child never became the program, so it is collected here and no worker
  // is started.
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return spawn_failed(core::os_error_text(child_errno));
  }

  auto shared = std::make_shared<Shared>();
  shared->program = params.program;
  shared->master = std::move(master);
  shared->pid = pid;
  // Set before the workers start, so that a program that exits at once cannot have its end
  // overtaken by this state.
  shared->output.advance({.state = session::SessionState::open, .reason = {}, .exit_status = {}, .by_user = false});
  shared->closed = runtime::watch<bool>(false).first;
  VLOG_INFO(k_target, "local shell session opened program={}", params.program);

  using Body = void (Shared::*)();
  const std::pair<const char*, Body> workers[] = {
      {"reader", &Shared::read_output}, {"reaper", &Shared::reap}, {"control", &Shared::run_control}};
  for (const auto& [name, body] : workers) {
    {
      // Counted before the thread exists, so a worker that finishes at once cannot bring the count
      // below zero.
      std::lock_guard lock(shared->workers_mutex);
      ++shared->workers_running;
    }
    try {
      // The captured reference keeps `Shared` alive for the thread's whole run. The thread is
      // detached, so close() watches the worker count instead of joining.
      std::thread([shared, body] {
        (shared.get()->*body)();
        shared->worker_ended();
      }).detach();
    } catch (const std::system_error& e) {
      // Takes back the count made for this thread, then kills the program and closes the queue so
      // that workers already started can come to an end.
      shared->worker_ended();
      shared->kill_child();
      shared->queue.close();
      return fail(std::string("local pty I/O: spawn ") + name + " thread: " + e.what());
    }
  }

  std::shared_ptr<LocalPtySession> session(new LocalPtySession());
  // The name and label are copied before `params` is moved into the session.
  session->program_ = params.program;
  session->label_ = params.label;
  session->params_ = std::move(params);
  session->scrollback_ = shared->output.scrollback();
  session->shared_ = std::move(shared);
  session->opened_at_ = std::chrono::system_clock::now();
  return session;
}

// Unlike close(), this neither waits for the workers nor records a close by the user. The check
// covers a session that was built but never given its shared state.
LocalPtySession::~LocalPtySession() {
  if (!shared_) return;
  shared_->kill_child();
  shared_->queue.close();
}

// Nothing is queued until the returned awaitable is awaited.
boost::asio::awaitable<Result<void>> LocalPtySession::write(std::string bytes) {
  return shared_->enqueue(Write{std::move(bytes)});
}

boost::asio::awaitable<Result<void>> LocalPtySession::resize(std::uint16_t cols, std::uint16_t rows) {
  return shared_->enqueue(Resize{cols, rows});
}

runtime::BroadcastReceiver<OutputChunk> LocalPtySession::subscribe_output() const {
  return shared_->output.subscribe_output();
}

runtime::BroadcastReceiver<OutputChunk> LocalPtySession::subscribe_output_from_start() const {
  return shared_->output.subscribe_output_from_start();
}

runtime::WatchReceiver<session::SessionStatus> LocalPtySession::subscribe_state() const {
  return shared_->output.subscribe_state();
}

session::SessionStatus LocalPtySession::status() const { return shared_->output.status(); }

std::shared_ptr<session::OutputPace> LocalPtySession::output_pace() const { return shared_->output.pace(); }

runtime::WatchReceiver<bool> LocalPtySession::closed() const { return shared_->closed.subscribe(); }

// Keeps its value after the program has exited, when the system may reuse the number, so it must
// not be signalled directly; kill_child() checks for that.
pid_t LocalPtySession::pid() const noexcept { return shared_->pid; }

void LocalPtySession::close(std::chrono::milliseconds join_limit) {
  shared_->begin_close();
  std::unique_lock lock(shared_->workers_mutex);
  // The lock is released while waiting, so workers can sign off. reap() alone may take 500 ms, and
  // the reader can outlast the limit if a background child holds the terminal; the timeout is
  // therefore only logged.
  if (!shared_->workers_done.wait_for(lock, join_limit, [&] { return shared_->workers_running == 0; }))
    VLOG_WARN(k_target, "local close: background threads did not join within {}ms", join_limit.count());
}

boost::asio::awaitable<void> LocalPtySession::close() {
  shared_->begin_close();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto limit = std::chrono::steady_clock::now() + k_close_limit;
  // Checks every 10 ms, about 200 times at most, because waiting on the condition variable would
  // block the runtime thread.
  while (!shared_->workers_finished()) {
    if (std::chrono::steady_clock::now() >= limit) {
      VLOG_WARN(k_target, "local close: background threads did not join within 2s");
      break;
    }
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Accepts null. If this was the last reference, the destructor runs on return and finds little
// left to do.
void close_local_session(std::shared_ptr<LocalPtySession> session) {
  if (session) session->close(std::chrono::seconds(2));
}

}  // namespace velmora::localpty

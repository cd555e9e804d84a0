/*
 * Runs an open serial port with two detached threads: the reader publishes what arrives, and the
 * writer takes bytes, BREAKs and the closing mark from one queue. Both work on a Shared object
 * that they and the session own together, so it outlives whichever ends first. Closing goes in two
 * steps: begin_close() lets the writer drain the queue, then finish_close() aborts what still runs
 * and releases the descriptor once both threads have left. A port that fails or ends while being
 * read is reported by the reader through the session state.
 */
#include "velmora/console/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "line_speed.hpp"
#include "velmora/core/log.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/unique_fd.hpp"
#include "velmora/session/input_queue.hpp"
#include "velmora/session/session_output.hpp"

namespace velmora::console {
namespace {

constexpr auto k_session_target = "velmora_console::session";
// The upper bound of one read, and so of one published chunk.
constexpr std::size_t k_read_size = 4096;
// How long close waits for both workers once they were told to stop; they
// wait only in poll() and on condition variables, so they leave at once.
constexpr auto k_abort_join = std::chrono::seconds(1);
constexpr auto k_drain_limit = std::chrono::seconds(2);

struct Write {
  std::string bytes;
};
// Travels in the same queue as the bytes, so the BREAK falls exactly between what was queued
// before and after it.
struct Break {};
// A mark in the queue rather than a flag: messages ahead of it are still handled before the writer
// stops.
struct Close {};
using WriterMessage = std::variant<Write, Break, Close>;

std::unexpected<Error> closed_error() { return fail("session is closed"); }

tcflag_t size_flag(DataBits bits) {
  switch (bits) {
    case DataBits::five: return CS5;
    case DataBits::six: return CS6;
    case DataBits::seven: return CS7;
    case DataBits::eight: return CS8;
  }
  // Reached only by a value outside the enumerators.
  return CS8;
}

// Raw bytes both ways with the framing and flow control of `params`.
int apply_line_settings(int fd, const ConnectParams& params) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return errno;
  ::cfmakeraw(&tio);
  // cfmakeraw has set CS8, and the size flags are values within the CSIZE mask. Without clearing
  // it first, OR-ing in CS7 would leave CS8 in force.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines, so a cable without carrier detect still works; CREAD
  // turns the receiver on.
  tio.c_cflag |= CLOCAL | CREAD | size_flag(params.data_bits);
  // PARENB alone means even parity; PARODD added to it makes it odd.
  if (params.parity != Parity::none) tio.c_cflag |= PARENB;
  if (params.parity == Parity::odd) tio.c_cflag |= PARODD;
  if (params.stop_bits == StopBits::two) tio.c_cflag |= CSTOPB;
  // cfmakeraw clears IXON but leaves IXOFF and IXANY as the previous user of the port set them.
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (params.flow_control == FlowControl::software) tio.c_iflag |= IXON | IXOFF;
  if (params.flow_control == FlowControl::hardware) tio.c_cflag |= CRTSCTS;
  // With VMIN at 0 an idle non-blocking port could return 0 bytes, which read_input takes for the
  // end of the port. With 1 it gives EAGAIN instead.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  // The standard rates by their constants, any other through termios2.
  constexpr std::pair<std::uint32_t, speed_t> standard[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};
  // 115200 is found and set as B115200; 250000 is not in the table and takes the termios2 route
  // below.
  const auto* known = std::ranges::find(standard, params.baud, &std::pair<std::uint32_t, speed_t>::first);
  if (known != std::end(standard)) {
    if (::cfsetspeed(&tio, known->second) != 0) return errno;
    return ::tcsetattr(fd, TCSANOW, &tio) != 0 ? errno : 0;
  }
  // The other settings go first because set_line_speed reads them back and changes only the speed.
  // In the reverse order this call would overwrite the new rate with the one held in tio.
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return errno;
  return detail::set_line_speed(fd, params.baud);
}

}  // namespace

LineBreak ioctl_line_break() {
  auto ioctl_call = [](unsigned long request, const char* what) {
    return [request, what](int fd) -> Result<void> {
      if (::ioctl(fd, request) != 0) return fail(std::string(what) + ": " + core::os_error_text(errno));
      return {};
    };
  };
  return LineBreak{.set = ioctl_call(TIOCSBRK, "TIOCSBRK"), .clear = ioctl_call(TIOCCBRK, "TIOCCBRK")};
}

// Owned jointly by the session and the worker threads. If nobody closes the port explicitly, it is
// released when the last of them drops this object.
struct ConsoleSession::Shared {
  std::string port;
  ConsoleOptions options;
  core::UniqueFd fd;
  core::UniqueFd wake;  // an eventfd: readable once the workers must stop
  session::SessionOutput output;
  // Goes from false to true once and is not reset.
  std::atomic<bool> aborted{false};
  std::atomic<bool> reader_ended{false};

  session::InputQueue<WriterMessage> queue{k_writer_capacity};
  // Wakes a BREAK's wait when the workers must stop.
  std::mutex abort_mutex;
  std::condition_variable abort_signal;

  std::mutex workers_mutex;
  std::condition_variable workers_changed;
  // Both flags are guarded by workers_mutex, and each change to false is announced through
  // workers_changed.
  bool reader_running = false;
  bool writer_running = false;

  // Wakes a worker wherever it may be waiting: on the output pace, in poll(), on the queue or
  // inside a BREAK. The flag is set first so that whoever wakes finds it true. May run more than
  // once, as finish_close() and the destructor both call it.
  void abort() {
    aborted = true;
    output.pace()->close();
    const std::uint64_t one = 1;
    // The counter is not read back, so the descriptor stays readable and ends every later poll()
    // of both workers too.
    [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
    queue.stop();
    { std::lock_guard lock(abort_mutex); }
    // Taking and releasing the mutex just before ensures that a BREAK which saw the flag as false
    // is already asleep and receives this notification.
    abort_signal.notify_all();
  }

  boost::asio::awaitable<Result<void>> enqueue(WriterMessage message) {
    const bool queued = co_await queue.push(std::move(message));
    if (!queued) co_return Result<void>(closed_error());
    co_return Result<void>{};
  }

  // The user's close: what is queued is still written, then the writer ends.
  void begin_close() {
    // Listeners are told of the close before the queue has drained, so the state can read closed
    // while bytes are still going out.
    output.advance({.state = session::SessionState::closed, .reason = {}, .exit_status = {}, .by_user = true});
    queue.close(WriterMessage{Close{}});
  }

  bool writer_finished() {
    std::lock_guard lock(workers_mutex);
    return !writer_running;
  }

  // Stops both workers and, once they are gone, releases the port.
  void finish_close() {
    abort();
    std::unique_lock lock(workers_mutex);
    // Closing the descriptor under a running worker would let its number be reused, and the worker
    // could then read or write another file. If the wait times out, the descriptor stays with
    // Shared until its last owner is gone.
    if (workers_changed.wait_for(lock, k_abort_join, [&] { return !reader_running && !writer_running; })) fd.reset();
  }

  // Waits for `events` on the port; false when the workers must stop.
  bool wait_port(short events) {
    // The second entry has no other purpose than to end the endless poll() on abort.
    std::array<pollfd, 2> fds{pollfd{fd.get(), events, 0}, pollfd{wake.get(), POLLIN, 0}};
    while (true) {
      if (aborted) return false;
      const int rc = ::poll(fds.data(), fds.size(), -1);
      if (rc < 0 && errno == EINTR) continue;
      if (aborted) return false;
      // Also returned when poll() reports an error or hang-up; the read or write that follows then
      // yields the actual reason.
      return true;
    }
  }

  // Called only when the port ends by itself; an abort leaves read_input without it. The state is
  // advanced before the flag is set, so whoever sees reader_ended finds the reason already handed
  // over.
  void reader_end(std::string reason) {
    output.advance(
        {.state = session::SessionState::closed, .reason = std::move(reason), .exit_status = {}, .by_user = false});
    reader_ended = true;
  }

  void read_input() {
    std::string buffer(k_read_size, '\0');
    while (true) {
      // While the page is behind, the line's own buffer and flow control
      // make the device wait.
      output.pace()->wait_released();
      if (!wait_port(POLLIN)) return;
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      // The port is non-blocking, so EAGAIN only means that nothing is there yet and the loop
      // waits again.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        const auto text = core::os_error_text(errno);
        VLOG_WARN(k_session_target, "console reader: read failed port={} e={}", port, text);
        reader_end("serial I/O on " + port + ": " + text);
        return;
      }
      if (n == 0) {
        VLOG_DEBUG(k_session_target, "console reader: EOF port={}", port);
        reader_end("the serial port closed");
        return;
      }
      // Copies the bytes out, because the buffer is reused for the next read.
      output.publish(std::string(buffer.data(), static_cast<std::size_t>(n)));
    }
  }

  // False when the writer must stop.
  bool write_all(std::string_view rest) {
    // The port may take only part: if 4 of 10 bytes are accepted, the loop goes on with the
    // remaining 6.
    while (!rest.empty()) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The output buffer is full, for instance because the device holds the line by flow
        // control; an abort ends this wait.
        if (!wait_port(POLLOUT)) return false;
        continue;
      }
      // A count of 0 is treated as a failure, since retrying it could loop forever without
      // progress.
      if (n <= 0) {
        const auto text = n == 0 ? std::string("the port accepted no bytes") : core::os_error_text(errno);
        VLOG_ERROR(k_session_target, "console writer: write failed port={} e={}", port, text);
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void send_line_break() {
    // A failure is only logged, and the wait and the clear still follow.
    if (auto r = options.line_break.set(fd.get()); !r)
      VLOG_ERROR(k_session_target, "console break: set_break failed port={} e={}", port, r.error().message);
    {
      std::unique_lock lock(abort_mutex);
      abort_signal.wait_for(lock, options.break_duration, [&] { return aborted.load(); });
    }
    // Runs after an abort as well, so that the line is not left in the BREAK condition.
    if (auto r = options.line_break.clear(fd.get()); !r)
      VLOG_ERROR(k_session_target, "console break: clear_break failed port={} e={}", port, r.error().message);
  }

  void run_writer() {
    while (auto message = queue.pop()) {
      if (aborted || std::holds_alternative<Close>(*message)) break;
      if (std::holds_alternative<Break>(*message)) {
        send_line_break();
        continue;
      }
      if (!write_all(std::get<Write>(*message).bytes)) break;
    }
    // Whatever ended the loop, later write() and send_break() calls now get "session is closed"
    // instead of waiting on a queue that nobody empties.
    queue.stop();
  }

  void worker_ended(bool& running) {
    std::lock_guard lock(workers_mutex);
    running = false;
    workers_changed.notify_all();
  }
};

Result<std::shared_ptr<ConsoleSession>> ConsoleSession::open(ConnectParams params, ConsoleOptions options) {
  // Refers into params, which is why params is moved only at the end, after the last use of this
  // name.
  const std::string& port = params.port_path;
  auto open_failed = [&](const std::string& message) {
    return fail("failed to open serial port " + port + ": " + message);
  };
  auto invalid = [&](const std::string& message) {
    return fail("invalid port configuration for " + port + ": " + message);
  };
  if (params.baud == 0) return invalid("a line speed of 0 baud is not a speed");

  struct stat st{};
  // The type is checked before opening, because merely opening something else, such as a FIFO, can
  // have effects of its own.
  if (::stat(port.c_str(), &st) != 0) return open_failed(core::os_error_text(errno));
  if (!S_ISCHR(st.st_mode)) return open_failed("not a terminal device");
  // O_NONBLOCK keeps the open from waiting for a carrier and gives the EAGAIN results both workers
  // rely on. O_NOCTTY keeps the port from becoming the controlling terminal of the process.
  const int raw = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    // Saved at once, since later calls may change errno.
    const int err = errno;
    if (err == EBUSY || err == EACCES || err == EPERM) return invalid(core::os_error_text(err));
    return open_failed(core::os_error_text(err));
  }
  core::UniqueFd fd(raw);
  if (!::isatty(fd.get())) return open_failed("not a terminal device");
  // TIOCEXCL alone does not stop a privileged second open; the lock does.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere is reported as a busy device, the same text a refused exclusive open
    // gives.
    const int err = errno == EWOULDBLOCK ? EBUSY : errno;
    return invalid(core::os_error_text(err));
  }
  if (::ioctl(fd.get(), TIOCEXCL) != 0) return invalid(core::os_error_text(errno));
  if (const int err = apply_line_settings(fd.get(), params)) return invalid(core::os_error_text(err));

  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail("console error: eventfd: " + core::os_error_text(errno));

  VLOG_INFO(k_session_target, "console session opened port={} baud={} vendor={}", port, params.baud,
            inventory::device_vendor_text(params.vendor));
  auto shared = std::make_shared<Shared>();
  shared->port = port;
  shared->options = std::move(options);
  shared->fd = std::move(fd);
  shared->wake = core::UniqueFd(wake);
  shared->output.advance({.state = session::SessionState::open, .reason = {}, .exit_status = {}, .by_user = false});

  using Body = void (Shared::*)();
  const std::tuple<const char*, Body, bool Shared::*> workers[] = {
      {"reader", &Shared::read_input, &Shared::reader_running},
      {"writer", &Shared::run_writer, &Shared::writer_running}};
  for (const auto& [name, body, running] : workers) {
    {
      // Set before the thread starts; otherwise a close right after open could find the flag false
      // and release the port under a worker about to run.
      std::lock_guard lock(shared->workers_mutex);
      (*shared).*running = true;
    }
    try {
      // The thread's own reference keeps Shared alive after the session is gone. It is detached,
      // so closing waits on the running flags with a time limit instead of joining.
      std::thread([shared, body, running] {
        (shared.get()->*body)();
        shared->worker_ended((*shared).*running);
      }).detach();
    } catch (const std::system_error& e) {
      // No thread exists to clear this flag. The abort then stops a reader that was already
      // started when the writer could not be.
      shared->worker_ended((*shared).*running);
      shared->abort();
      return fail(std::string("console error: spawn ") + name + " thread: " + e.what());
    }
  }

  std::shared_ptr<ConsoleSession> session(new ConsoleSession());
  // Must be taken before shared is moved into the session on the next step.
  session->scrollback_ = shared->output.scrollback();
  session->shared_ = std::move(shared);
  session->params_ = std::move(params);
  session->opened_at_ = std::chrono::system_clock::now();
  return session;
}

// Does not wait: queued bytes may be dropped, and the workers release the port as they leave.
ConsoleSession::~ConsoleSession() {
  if (shared_) shared_->abort();
}

boost::asio::awaitable<Result<void>> ConsoleSession::write(std::string bytes) {
  // The bytes move into the message right away, but nothing is queued until the result is awaited.
  // The session must stay alive until then, because the coroutine holds no reference to Shared.
  return shared_->enqueue(Write{std::move(bytes)});
}

boost::asio::awaitable<Result<void>> ConsoleSession::send_break() { return shared_->enqueue(Break{}); }

boost::asio::awaitable<Result<void>> ConsoleSession::resize(std::uint16_t, std::uint16_t) { co_return Result<void>{}; }

// Blocks the calling thread for up to drain_limit plus the one second finish_close() allows, so
// about 3 s at most with the 2 s limit.
void ConsoleSession::close(std::chrono::milliseconds drain_limit) {
  auto& s = *shared_;
  s.begin_close();
  {
    std::unique_lock lock(s.workers_mutex);
    if (!s.workers_changed.wait_for(lock, drain_limit, [&] { return !s.writer_running; }))
      VLOG_WARN(k_session_target, "console close: writer task did not drain within {}ms; aborting", drain_limit.count());
  }
  s.finish_close();
}

boost::asio::awaitable<void> ConsoleSession::close() {
  // Used across the suspensions below, so the caller must keep the session alive until this
  // coroutine has finished.
  auto& s = *shared_;
  s.begin_close();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto limit = std::chrono::steady_clock::now() + k_drain_limit;
  while (!s.writer_finished()) {
    if (std::chrono::steady_clock::now() >= limit) {
      VLOG_WARN(k_session_target, "console close: writer task did not drain within 2s; aborting");
      break;
    }
    // The writer's end is polled every 10 ms, because waiting on the condition variable would
    // block the executor's thread.
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  // Both workers leave at once once told to; the port is released here.
  s.finish_close();
}

std::shared_ptr<session::OutputPace> ConsoleSession::output_pace() const { return shared_->output.pace(); }

runtime::BroadcastReceiver<session::OutputChunk> ConsoleSession::subscribe_output() const {
  return shared_->output.subscribe_output();
}

runtime::BroadcastReceiver<session::OutputChunk> ConsoleSession::subscribe_output_from_start() const {
  return shared_->output.subscribe_output_from_start();
}

runtime::WatchReceiver<session::SessionStatus> ConsoleSession::subscribe_state() const {
  return shared_->output.subscribe_state();
}

session::SessionStatus ConsoleSession::status() const { return shared_->output.status(); }

bool ConsoleSession::reader_ended() const { return shared_->reader_ended; }

void close_console_session(std::shared_ptr<ConsoleSession> session) {
  // A null pointer is accepted and ignored. Other holders of the session keep a valid object, now
  // closed.
  if (session) session->close(k_drain_limit);
}

}  // namespace velmora::console

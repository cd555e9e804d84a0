#include "velmora/ssh/session_channel.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "actor_service.hpp"
#include "velmora/core/key_trace.hpp"
#include "velmora/core/log.hpp"
#include "velmora/runtime/oneshot.hpp"
#include "velmora/ssh/connection.hpp"
#include "velmora/ssh/error.hpp"

namespace velmora::ssh {
namespace {

std::string library_error_text(ssh_session session) { return sanitize_server_line(ssh_get_error(session)); }

}  // namespace

namespace detail {

constexpr const char* k_channel_gone = "the channel is closed";
constexpr const char* k_subsystem_refused = "the device refused the subsystem request";
constexpr const char* k_subsystem_unanswered = "the device closed the channel without replying";
// The most input written in one turn of the connection's thread, so that
// it reads the server (window adjustments, output, keepalive answers) between
// the pieces of a large paste.
constexpr std::size_t k_write_piece = 64 * 1024;
// The most input written at once from the caller's thread (keys, short pastes).
constexpr std::size_t k_direct_input_limit = 4096;
// Output left with the library is read back in pieces of this size.
constexpr std::size_t k_held_piece = 64 * 1024;

struct Outgoing {
  enum class Kind { agent_forward, pty, shell, exec, subsystem, data, window_change, eof, close } kind;
  std::string text;  // terminal type, command or subsystem name
  std::shared_ptr<const std::string> bytes;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  runtime::OneshotSender<Result<void>> done;
  std::size_t written = 0;  // data: the bytes the library has taken so far
};

// The channel and everything that touches it live on the connection's thread;
// the halves only queue requests and take messages from the inbox.
struct SessionChannelState final : ActorService {
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  bool remote_closed = false;
  // While the subsystem request waits for its answer; the connection's
  // thread only.
  bool awaiting_subsystem = false;
  // Only the connection's thread sends; dropped when the channel ends.
  runtime::Sender<ChannelMessage> inbox;
  // Taken from the outbox, carried out in order on the connection's thread;
  // the front one may be input written in pieces.
  std::deque<Outgoing> working;
  // The library took nothing of the last piece (a key exchange is under
  // way); the next try waits for the server.
  bool write_stalled = false;
  // Output read in this turn of the connection's thread, handed on as one
  // message when the turn ends (flush) or before a message of another kind.
  std::string pending;
  bool pending_stderr = false;
  // Messages sent to the inbox that the reader has not finished with.
  std::atomic<std::size_t> unhandled{0};

  std::mutex mutex;
  std::deque<Outgoing> outbox;
  int halves = 0;
  bool claimed = false;  // the halves were handed out
  bool ended = false;
  std::string end_reason;  // why the connection ended under the channel
  std::function<void()> wake;
  // Takes output on this thread instead of the inbox while the reader has
  // every earlier message done.
  std::shared_ptr<const std::function<void(std::string)>> data_sink;
  bool sink_takes_stderr = true;
  // While it says so, output is left with the library, whose window then
  // stops the server.
  std::shared_ptr<const std::function<bool()>> output_held;
  // Output left with the library, standard output and standard error: the
  // length of its buffers as last offered. The connection's thread only.
  std::array<std::size_t, 2> held_back{};
  // Their sum, for any thread.
  std::shared_ptr<std::atomic<std::size_t>> held_total = std::make_shared<std::atomic<std::size_t>>(0);

  bool holds_back() const { return held_back[0] + held_back[1] > 0; }
  void note_held() { held_total->store(held_back[0] + held_back[1]); }

  void deliver(ChannelMessage message) {
    // What was left with the library comes before the channel's end.
    take_held_back(std::numeric_limits<std::size_t>::max());
    flush_output();
    send(std::move(message));
  }

  bool output_paused() {
    std::shared_ptr<const std::function<bool()>> held;
    {
      std::lock_guard lock(mutex);
      held = output_held;
    }
    return held && (*held)();
  }

  // Reads what was left with the library, up to `limit` bytes; the rest
  // stays marked for the next turn. Only what the buffers are known to hold
  // is asked for, so that the library never reads the socket here: this
  // also runs inside its callbacks.
  void take_held_back(std::size_t limit) {
    if (!holds_back() || channel == nullptr) return;
    std::string buffer(k_held_piece, '\0');
    std::size_t taken = 0;
    for (const int is_stderr : {0, 1}) {
      auto& held = held_back[static_cast<std::size_t>(is_stderr)];
      while (held > 0 && taken < limit) {
        const auto want = static_cast<std::uint32_t>(std::min({buffer.size(), limit - taken, held}));
        const int n = ssh_channel_read_nonblocking(channel, buffer.data(), want, is_stderr);
        if (n <= 0) {
          held = 0;
          break;
        }
        gather(buffer.data(), static_cast<std::size_t>(n), is_stderr != 0);
        taken += static_cast<std::size_t>(n);
        held -= std::min(held, static_cast<std::size_t>(n));
      }
    }
    note_held();
  }

  void send(ChannelMessage message) {
    if (inbox.is_closed()) return;
    ++unhandled;
    if (!inbox.try_send(std::move(message))) --unhandled;
  }

  void flush() override { flush_output(); }

  // Output of one kind joins this turn's; a change of kind hands on what came before.
  void gather(const char* data, std::size_t len, bool is_stderr) {
    if (pending_stderr != is_stderr) flush_output();
    pending_stderr = is_stderr;
    pending.append(data, len);
  }

  void flush_output() {
    if (pending.empty()) return;
    core::key_trace::passed(core::key_trace::Stage::output_published);
    std::string bytes;
    bytes.swap(pending);
    // Straight to the reader's sink while the reader has nothing left to
    // handle, so that nothing it still holds is overtaken.
    if (unhandled.load() == 0) {
      std::shared_ptr<const std::function<void(std::string)>> sink;
      {
        std::lock_guard lock(mutex);
        if (!pending_stderr || sink_takes_stderr) sink = data_sink;
      }
      if (sink) {
        (*sink)(std::move(bytes));
        return;
      }
    }
    if (pending_stderr) {
      send(ChannelExtendedData{1, std::move(bytes)});
    } else {
      send(ChannelData{std::move(bytes)});
    }
  }

  static SessionChannelState& of(void* userdata) { return *static_cast<SessionChannelState*>(userdata); }

  static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* userdata) {
    auto& self = of(userdata);
    // Before the device has accepted the subsystem, its output is no part
    // of the subsystem's stream.
    if (self.awaiting_subsystem) return static_cast<int>(len);
    if (self.output_paused()) {
      self.held_back[is_stderr != 0 ? 1 : 0] = len;
      self.note_held();
      return 0;
    }
    core::key_trace::passed(core::key_trace::Stage::output_read);
    // What was left before comes first in the buffer offered.
    self.held_back[is_stderr != 0 ? 1 : 0] = 0;
    self.note_held();
    self.gather(static_cast<const char*>(data), len, is_stderr != 0);
    return static_cast<int>(len);
  }
  static void on_eof(ssh_session, ssh_channel, void* userdata) { of(userdata).deliver(ChannelEof{}); }
  static void on_close(ssh_session, ssh_channel, void* userdata) {
    of(userdata).remote_closed = true;
    of(userdata).deliver(ChannelClose{});
  }
  static void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
    of(userdata).deliver(ChannelExitStatus{static_cast<std::uint32_t>(status)});
  }
  static void on_exit_signal(ssh_session, ssh_channel, const char* signal, int core, const char* message, const char*,
                             void* userdata) {
    of(userdata).deliver(ChannelExitSignal{signal != nullptr ? signal : "", core != 0,
                                           sanitize_server_line(message != nullptr ? message : "")});
  }

  void install_callbacks() {
    callbacks.userdata = this;
    callbacks.channel_data_function = &on_data;
    callbacks.channel_eof_function = &on_eof;
    callbacks.channel_close_function = &on_close;
    callbacks.channel_exit_status_function = &on_exit_status;
    callbacks.channel_exit_signal_function = &on_exit_signal;
    ssh_callbacks_init(&callbacks);
    ssh_set_channel_callbacks(channel, &callbacks);
  }

  Result<void> perform(const Outgoing& out) {
    if (remote_closed) return fail(k_channel_gone);
    int rc = SSH_OK;
    switch (out.kind) {
      case Outgoing::Kind::agent_forward: rc = ssh_channel_request_auth_agent(channel); break;
      case Outgoing::Kind::pty: rc = ssh_channel_request_pty_size(channel, out.text.c_str(), out.cols, out.rows); break;
      case Outgoing::Kind::shell: rc = ssh_channel_request_shell(channel); break;
      case Outgoing::Kind::exec: rc = ssh_channel_request_exec(channel, out.text.c_str()); break;
      case Outgoing::Kind::subsystem: return request_subsystem(out.text);
      case Outgoing::Kind::data: break;  // written in pieces by write_some
      case Outgoing::Kind::window_change: rc = ssh_channel_change_pty_size(channel, out.cols, out.rows); break;
      case Outgoing::Kind::eof: rc = ssh_channel_send_eof(channel); break;
      case Outgoing::Kind::close:
        rc = ssh_channel_close(channel);
        remote_closed = true;
        break;
    }
    if (rc != SSH_OK) return fail(library_error_text(session));
    return {};
  }

  // The library waits for the server's answer; its texts tell a refusal
  // from a request that never left.
  Result<void> request_subsystem(const std::string& name) {
    awaiting_subsystem = true;
    const int rc = ssh_channel_request_subsystem(channel, name.c_str());
    awaiting_subsystem = false;
    if (rc == SSH_OK) return {};
    const std::string error = ssh_get_error(session);
    if (error.find("Channel request") != std::string::npos && error.find("failed") != std::string::npos) {
      return fail(k_subsystem_refused);
    }
    if (remote_closed || ssh_channel_is_closed(channel) || ssh_channel_is_eof(channel)) {
      return fail(k_subsystem_refused);
    }
    if (!ssh_is_connected(session)) return fail(k_subsystem_unanswered);
    return fail("subsystem request failed to send: " + library_error_text(session));
  }

  // Writes what the remote window has room for, without waiting for the
  // window or for the socket; true once every byte was taken.
  Result<bool> write_some(Outgoing& out) {
    if (remote_closed) return fail(k_channel_gone);
    const auto& bytes = *out.bytes;
    const std::size_t room = std::min<std::size_t>(ssh_channel_window_size(channel), k_write_piece);
    const std::size_t piece = std::min(room, bytes.size() - out.written);
    if (piece > 0) {
      ssh_set_blocking(session, 0);
      const int n = ssh_channel_write(channel, bytes.data() + out.written, static_cast<std::uint32_t>(piece));
      ssh_set_blocking(session, 1);
      if (n < 0) return fail(library_error_text(session));
      if (n > 0) core::key_trace::input_written(false);
      out.written += static_cast<std::size_t>(n);
      write_stalled = n == 0;
    }
    return out.written == bytes.size();
  }

  // Writes small input from the caller's thread when nothing queued comes
  // before it and the connection's thread is between turns, or queues it for
  // that thread while it is in a turn; nothing when nothing was taken. A rest
  // the library did not take at once is carried on by the connection's
  // thread before anything else; that thread tells how what it wrote went.
  std::optional<DirectWrite> try_write_now(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > k_direct_input_limit || !run_between_turns) return std::nullopt;
    std::optional<DirectWrite> taken;
    const auto work = [&] {
      {
        std::lock_guard lock(mutex);
        if (ended || !outbox.empty()) return;
      }
      if (channel == nullptr || remote_closed || write_stalled || !working.empty() ||
          ssh_channel_window_size(channel) < bytes.size()) {
        return;
      }
      ssh_set_blocking(session, 0);
      const int n = ssh_channel_write(channel, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      ssh_set_blocking(session, 1);
      if (n <= 0) return;  // the queued way tries again, and reports a failure
      core::key_trace::input_written(true);
      if (static_cast<std::size_t>(n) == bytes.size()) {
        taken.emplace(Result<void>{});
        return;
      }
      auto [tx, rx] = runtime::oneshot<Result<void>>();
      Outgoing left{Outgoing::Kind::data, {}, std::make_shared<const std::string>(bytes), 0, 0, std::move(tx)};
      left.written = static_cast<std::size_t>(n);
      working.push_back(std::move(left));
      taken.emplace(std::move(rx));
    };
    const bool ran = run_between_turns(work);
    if (taken && std::holds_alternative<runtime::OneshotReceiver<Result<void>>>(*taken)) wake();
    if (ran) return taken;
    // The connection's thread is in a turn: the input goes to it straight,
    // after whatever is queued, without a hand-over through the runtime.
    auto [tx, rx] = runtime::oneshot<Result<void>>();
    if (!queue(Outgoing{Outgoing::Kind::data, {}, std::make_shared<const std::string>(bytes), 0, 0, std::move(tx)})) {
      return std::nullopt;
    }
    return DirectWrite(std::move(rx));
  }

  bool ready() override {
    if (holds_back() && !output_paused()) return true;
    if (working.empty()) return false;
    const auto& front = working.front();
    return front.kind != Outgoing::Kind::data || remote_closed ||
           (!write_stalled && front.written < front.bytes->size() && ssh_channel_window_size(channel) > 0);
  }

  bool pump() override {
    {
      std::lock_guard lock(mutex);
      if (claimed && halves == 0) return false;
      for (auto& out : outbox) working.push_back(std::move(out));
      outbox.clear();
    }
    // All of it at once: each read lets the library open its window to the
    // server again, so a part taken per turn would let its buffer grow
    // without end while the page is behind. The window bounds what it holds.
    if (holds_back() && !output_paused()) take_held_back(std::numeric_limits<std::size_t>::max());
    while (!working.empty()) {
      auto& out = working.front();
      Result<void> outcome;
      if (out.kind == Outgoing::Kind::data) {
        auto whole = write_some(out);
        if (whole && !*whole) break;  // the rest goes once the window has room
        if (!whole) outcome = std::unexpected(std::move(whole.error()));
      } else {
        outcome = perform(out);
      }
      auto done = std::move(out.done);
      working.pop_front();
      [[maybe_unused]] auto told = done.send(std::move(outcome));
    }
    return !remote_closed;
  }

  void finish(const std::string& reason) override {
    take_held_back(std::numeric_limits<std::size_t>::max());
    flush_output();
    if (channel != nullptr) {
      ssh_remove_channel_callbacks(channel, &callbacks);
      if (!ssh_channel_is_closed(channel)) ssh_channel_close(channel);
      ssh_channel_free(channel);
      channel = nullptr;
    }
    std::deque<Outgoing> unsent;
    {
      std::lock_guard lock(mutex);
      ended = true;
      end_reason = reason;
      unsent.swap(outbox);
    }
    // Their waiters, and the callers of input taken at once, see the channel gone.
    for (auto* left : {&working, &unsent}) {
      for (auto& out : *left) [[maybe_unused]]
        auto told = out.done.send(fail(k_channel_gone));
    }
    working.clear();
    inbox = {};
  }

  std::string ended_because() {
    std::lock_guard lock(mutex);
    return end_reason;
  }

  bool queue(Outgoing out) {
    {
      std::lock_guard lock(mutex);
      if (ended) return false;
      outbox.push_back(std::move(out));
    }
    wake();
    return true;
  }

  void join_half() {
    std::lock_guard lock(mutex);
    ++halves;
    claimed = true;
  }

  void leave_half() {
    bool ended_already = false;
    {
      std::lock_guard lock(mutex);
      --halves;
      ended_already = ended;
    }
    if (!ended_already) wake();
  }
};

}  // namespace detail

namespace {

using detail::Outgoing;

boost::asio::awaitable<Result<void>> submit(std::shared_ptr<detail::SessionChannelState> state, Outgoing out) {
  auto [tx, rx] = runtime::oneshot<Result<void>>();
  out.done = std::move(tx);
  if (!state->queue(std::move(out))) co_return fail(detail::k_channel_gone);
  auto done = co_await rx.recv();
  if (!done) co_return fail(detail::k_channel_gone);
  co_return std::move(*done);
}

}  // namespace

ChannelReadHalf::ChannelReadHalf(std::shared_ptr<detail::SessionChannelState> state,
                                 runtime::Receiver<ChannelMessage> inbox)
    : state_(std::move(state)), inbox_(std::move(inbox)) {
  state_->join_half();
}

ChannelReadHalf::~ChannelReadHalf() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->data_sink.reset();
  }
  state_->leave_half();
}

void ChannelReadHalf::deliver_data_to(std::function<void(std::string)> sink) {
  auto shared = std::make_shared<const std::function<void(std::string)>>(std::move(sink));
  std::lock_guard lock(state_->mutex);
  state_->data_sink = std::move(shared);
  state_->sink_takes_stderr = true;
}

void ChannelReadHalf::deliver_output_to(std::function<void(std::string)> sink) {
  auto shared = std::make_shared<const std::function<void(std::string)>>(std::move(sink));
  std::lock_guard lock(state_->mutex);
  state_->data_sink = std::move(shared);
  state_->sink_takes_stderr = false;
}

std::function<void()> ChannelReadHalf::hold_output_while(std::function<bool()> held) {
  auto shared = std::make_shared<const std::function<bool()>>(std::move(held));
  {
    std::lock_guard lock(state_->mutex);
    state_->output_held = std::move(shared);
  }
  return [weak = std::weak_ptr<detail::SessionChannelState>(state_)] {
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      if (state->ended) return;
    }
    state->wake();
  };
}

std::function<std::size_t()> ChannelReadHalf::held_output() const {
  return [held = state_->held_total] { return held->load(); };
}

std::string ChannelReadHalf::end_reason() const { return state_ ? state_->ended_because() : std::string(); }

boost::asio::awaitable<std::optional<ChannelMessage>> ChannelReadHalf::next() {
  // Asking for the next message says the last one is done.
  if (std::exchange(holding_, false)) --state_->unhandled;
  auto message = co_await inbox_.recv();
  if (!message) co_return std::nullopt;
  holding_ = true;
  co_return std::move(*message);
}

ChannelWriteHalf::ChannelWriteHalf(std::shared_ptr<detail::SessionChannelState> state) : state_(std::move(state)) {
  state_->join_half();
}

ChannelWriteHalf::~ChannelWriteHalf() {
  if (state_) state_->leave_half();
}

ChannelDirectInput ChannelWriteHalf::direct_input() const { return ChannelDirectInput(state_); }

std::optional<DirectWrite> ChannelDirectInput::try_write(std::string_view bytes) const {
  auto state = state_.lock();
  if (!state) return std::nullopt;
  return state->try_write_now(bytes);
}

boost::asio::awaitable<Result<void>> ChannelWriteHalf::request_agent_forward() {
  Outgoing out{Outgoing::Kind::agent_forward, {}, {}, 0, 0, {}};
  co_return co_await submit(state_, std::move(out));
}

boost::asio::awaitable<Result<void>> ChannelWriteHalf::request_pty(std::string term, std::uint16_t cols,
                                                                   std::uint16_t rows) {
  Outgoing out{Outgoing::Kind::pty, std::move(term), {}, cols, rows, {}};
  co_return co_await submit(state_, std::move(out));
}

boost::asio::awaitable<Result<void>> ChannelWriteHalf::request_shell() {
  Outgoing out{Outgoing::Kind::shell, {}, {}, 0, 0, {}};
  co_return co_await submit(state_, std::move(out));
}

boost::asio::awaitable<Result<void>> ChannelWriteHalf::request_exec(std::string command) {
  Outgoing out{Outgoing::Kind::exec, std::move(command), {}, 0, 0, {}};
  co_return co_await submit(state_, std::move(out));
}

boost::asio::awaitable<Result<void>> ChannelWriteHalf::request_subsystem(std::string name) {
  Outgoing out{Outgoing::Kind::subsystem, std::move(name), {}, 0, 0, {}};
  co_return co_await submit(state_, std::move(out));
}

boost::asio::awaitable<Result<void>> ChannelWriteHalf::data(std::shared_ptr<const std::string> bytes) {
  Outgoing out{Outgoing::Kind::data, {}, std::move(bytes), 0, 0, {}};
  co_return co_await submit(state_, std::move(out));
}

boost::asio::awaitable<Result<void>> ChannelWriteHalf::window_change(std::uint16_t cols, std::uint16_t rows) {
  Outgoing out{Outgoing::Kind::window_change, {}, {}, cols, rows, {}};
  co_return co_await submit(state_, std::move(out));
}

boost::asio::awaitable<Result<void>> ChannelWriteHalf::eof() {
  Outgoing out{Outgoing::Kind::eof, {}, {}, 0, 0, {}};
  co_return co_await submit(state_, std::move(out));
}

boost::asio::awaitable<Result<void>> ChannelWriteHalf::close() {
  Outgoing out{Outgoing::Kind::close, {}, {}, 0, 0, {}};
  co_return co_await submit(state_, std::move(out));
}

boost::asio::awaitable<std::expected<SessionChannel, std::string>> open_channel(SshConnection& connection) {
  using Opened = std::expected<SessionChannel, std::string>;
  auto state = std::make_shared<detail::SessionChannelState>();
  auto [inbox_tx, inbox_rx] = runtime::unbounded_channel<ChannelMessage>();
  state->inbox = std::move(inbox_tx);
  auto [tx, rx] = runtime::oneshot<Opened>();
  auto reply = std::make_shared<runtime::OneshotSender<Opened>>(std::move(tx));
  auto inbox = std::make_shared<runtime::Receiver<ChannelMessage>>(std::move(inbox_rx));
  connection.attach_service_async(
      [state](ssh_session session,
              std::function<void()> wake) -> std::expected<std::shared_ptr<detail::ActorService>, std::string> {
        state->session = session;
        state->wake = std::move(wake);
        ssh_channel channel = ssh_channel_new(session);
        if (channel == nullptr) return std::unexpected(library_error_text(session));
        // Installed before the channel opens, so that no message is missed.
        state->channel = channel;
        state->install_callbacks();
        if (ssh_channel_open_session(channel) != SSH_OK) {
          auto text = library_error_text(session);
          state->finish({});
          return std::unexpected(std::move(text));
        }
        return state;
      },
      [state, reply, inbox](std::expected<void, std::string> attached) {
        if (!attached) {
          [[maybe_unused]] auto told = reply->send(std::unexpected(std::move(attached.error())));
          return;
        }
        // Halves that nobody takes any more close the channel as they go.
        [[maybe_unused]] auto told = reply->send(Opened(SessionChannel{ChannelReadHalf(state, std::move(*inbox)),
                                                                       ChannelWriteHalf(state)}));
      });
  auto opened = co_await rx.recv();
  if (!opened) co_return std::unexpected(std::string("the connection is closed"));
  co_return std::move(*opened);
}

boost::asio::awaitable<std::expected<SessionChannel, SshConnectError>> open_subsystem(
    std::shared_ptr<SshConnection> connection, std::string name, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  const auto executor = co_await boost::asio::this_coro::executor;
  const auto refused = [&](std::string reason) {
    return std::unexpected(SshConnectError{
        SubsystemRefused{connection->host(), connection->port(), name, std::move(reason)}});
  };
  const auto timed_out = [&] {
    return std::unexpected(SshConnectError{Timeout{connection->host(), connection->port()}});
  };

  boost::asio::steady_timer open_timer(executor, limit);
  auto opened = co_await (open_timer.async_wait(boost::asio::use_awaitable) || open_channel(*connection));
  if (opened.index() == 0) co_return timed_out();
  auto channel = std::move(std::get<1>(opened));
  if (!channel) co_return refused("channel_open_session: " + channel.error());

  boost::asio::steady_timer answer_timer(executor, limit);
  auto answered = co_await (answer_timer.async_wait(boost::asio::use_awaitable) ||
                            channel->write.request_subsystem(name));
  if (answered.index() == 0) co_return timed_out();
  auto started = std::move(std::get<1>(answered));
  if (!started) {
    const auto& text = started.error().message;
    if (text == detail::k_channel_gone) co_return refused(detail::k_subsystem_unanswered);
    co_return refused(text);
  }
  VLOG_DEBUG("velmora_ssh::connection",
             {{"host", connection->host()}, {"port", connection->port()}, {"subsystem", name}}, "subsystem started");
  co_return std::move(*channel);
}

}  // namespace velmora::ssh

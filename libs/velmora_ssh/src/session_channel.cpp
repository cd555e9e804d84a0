/*
 * Carries one SSH session channel between two threads through a shared state object. On the
 * connection's thread, libssh callbacks fill an inbox and pump() empties an outbox into the
 * channel; on the holder's side, next() drains the inbox and the send methods fill the outbox. One
 * mutex guards both queues and the flags that cross between the threads. Destroying the
 * SessionChannel marks the state as dropped, which makes the next pump() report the end, and
 * finish() closes the channel and wakes a waiting reader.
 */
#include "velmora/ssh/session_channel.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "actor_service.hpp"
#include "velmora/ssh/error.hpp"

namespace velmora::ssh {
namespace detail {

// One queued send: bytes matter for data, cols and rows for a window change, and an EOF uses none
// of them.
struct Outgoing {
  enum class Kind { data, window_change, eof } kind;
  std::string bytes;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

// Shared by the connection's thread (which alone touches `channel`) and the
// holder of the SessionChannel.
struct SessionChannelState final : ActorService {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<ChannelMessage> inbox;
  bool ended = false;  // no more messages; sends fail
  std::deque<Outgoing> outbox;
  bool dropped = false;  // the holder is gone
  bool send_failed = false;
  // Set by the opener before the SessionChannel exists and not changed afterwards, so the holder
  // calls it without the lock.
  std::function<void()> wake;

  ssh_channel channel = nullptr;
  // libssh keeps a pointer to this struct, not a copy, so it must stay in place until finish()
  // removes it.
  ssh_channel_callbacks_struct callbacks{};
  // Written by on_close and read by pump(), both on the connection's thread, so it needs no lock.
  bool remote_closed = false;

  void deliver(ChannelMessage message) {
    {
      std::lock_guard lock(mutex);
      inbox.push_back(std::move(message));
    }
    // Notified after the lock is released, so that a woken reader does not run straight into it.
    arrived.notify_all();
  }

  static SessionChannelState& of(void* userdata) { return *static_cast<SessionChannelState*>(userdata); }

  static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* userdata) {
    // The buffer belongs to libssh and is valid only during the callback, so the bytes are copied.
    std::string bytes(static_cast<const char*>(data), len);
    if (is_stderr) {
      of(userdata).deliver(ChannelExtendedData{1, std::move(bytes)});
    } else {
      of(userdata).deliver(ChannelData{std::move(bytes)});
    }
    // Reports the whole piece as consumed; a smaller number would make libssh offer the rest
    // again.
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
  static void on_exit_signal(ssh_session, ssh_channel, const char* signal, int core, const char* message,
                             const char*, void* userdata) {
    // A missing signal name or message becomes empty text, and the server's message is sanitized
    // before it reaches the holder.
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
    // Records the struct's size, by which libssh tells which callbacks the struct has room for;
    // without it they would not be called.
    ssh_callbacks_init(&callbacks);
    ssh_set_channel_callbacks(channel, &callbacks);
  }

  // Sends what the holder has queued and returns false once the service is over, because the
  // holder is gone or the server closed the channel.
  bool pump() override {
    std::deque<Outgoing> sending;
    bool gone = false;
    {
      std::lock_guard lock(mutex);
      // The queue is taken in one swap so that the writes run without the lock. A write can
      // process incoming packets and so reach deliver(), which takes the same mutex.
      sending.swap(outbox);
      gone = dropped;
    }
    // Sends still queued when the holder goes away are discarded with it.
    if (gone) return false;
    bool failed = false;
    for (const auto& out : sending) {
      // After one failed write the rest of the batch is dropped, and queue() refuses further
      // sends.
      if (failed) break;
      switch (out.kind) {
        case Outgoing::Kind::data:
          failed = ssh_channel_write(channel, out.bytes.data(), static_cast<std::uint32_t>(out.bytes.size())) < 0;
          break;
        case Outgoing::Kind::window_change:
          ssh_channel_change_pty_size(channel, out.cols, out.rows);
          break;
        case Outgoing::Kind::eof:
          ssh_channel_send_eof(channel);
          break;
      }
    }
    if (failed) {
      std::lock_guard lock(mutex);
      send_failed = true;
    }
    return !remote_closed;
  }

  void finish() override {
    if (channel != nullptr) {
      // Callbacks go first, so that closing the channel cannot call back into this state. The null
      // check lets finish() run again after a failed opening has already called it.
      ssh_remove_channel_callbacks(channel, &callbacks);
      if (!ssh_channel_is_closed(channel)) ssh_channel_close(channel);
      ssh_channel_free(channel);
      channel = nullptr;
    }
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    arrived.notify_all();
  }

  // Success means queued, not sent: a write that fails later shows up as an error from a following
  // call.
  Result<void> queue(Outgoing out) {
    {
      std::lock_guard lock(mutex);
      if (ended) return fail("the session channel is closed");
      if (send_failed) return fail("the session channel refused data");
      outbox.push_back(std::move(out));
    }
    wake();
    return {};
  }
};

}  // namespace detail

namespace {

std::string library_error(ssh_session session) { return sanitize_server_line(ssh_get_error(session)); }

}  // namespace

SessionChannel::SessionChannel(std::shared_ptr<detail::SessionChannelState> state) : state_(std::move(state)) {}

SessionChannel::~SessionChannel() {
  // A holder that was moved from has no state left to release.
  if (!state_) return;
  bool ended = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->dropped = true;
    ended = state_->ended;
  }
  // Once the service has ended, no pump() is needed to notice the drop, so the wake is skipped.
  if (!ended) state_->wake();
}

std::expected<ChannelMessage, ChannelRecvError> SessionChannel::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  if (!state_->arrived.wait_for(lock, timeout, [&] { return !state_->inbox.empty() || state_->ended; })) {
    return std::unexpected(ChannelRecvError::timed_out);
  }
  // The inbox is checked before the end is reported, so messages that arrived before the channel
  // ended are still handed out.
  if (state_->inbox.empty()) return std::unexpected(ChannelRecvError::ended);
  auto message = std::move(state_->inbox.front());
  state_->inbox.pop_front();
  return message;
}

Result<void> SessionChannel::write(std::string_view bytes) {
  return state_->queue({detail::Outgoing::Kind::data, std::string(bytes)});
}

Result<void> SessionChannel::window_change(std::uint16_t cols, std::uint16_t rows) {
  return state_->queue({detail::Outgoing::Kind::window_change, {}, cols, rows});
}

Result<void> SessionChannel::send_eof() { return state_->queue({detail::Outgoing::Kind::eof, {}}); }

std::expected<SessionChannel, std::string> open_session_channel(SshConnection& connection,
                                                                SessionChannelOptions options) {
  auto state = std::make_shared<detail::SessionChannelState>();
  auto opened = connection.attach_service(
      [state, options = std::move(options)](
          ssh_session session,
          std::function<void()> wake) -> std::expected<std::shared_ptr<detail::ActorService>, std::string> {
        state->wake = std::move(wake);
        ssh_channel channel = ssh_channel_new(session);
        if (channel == nullptr) return std::unexpected("channel_open_session: " + library_error(session));
        // Installed before any request, so that no message is missed.
        state->channel = channel;
        state->install_callbacks();
        auto failed = [&](const char* what) {
          // The text is taken before finish(), which closes and frees the channel and may change
          // the session's last error.
          std::string text = std::string(what) + ": " + library_error(session);
          state->finish();
          return std::unexpected(std::move(text));
        };
        if (ssh_channel_open_session(channel) != SSH_OK) return failed("channel_open_session");
        // Agent forwarding and the terminal are requested before the command or shell, because
        // they must be in place when the program starts. A channel runs one program, so it is
        // either the command or a shell.
        if (options.forward_agent && ssh_channel_request_auth_agent(channel) != SSH_OK) {
          return failed("agent_forward request");
        }
        if (options.pty && ssh_channel_request_pty_size(channel, options.pty->term.c_str(), options.pty->cols,
                                                        options.pty->rows) != SSH_OK) {
          return failed("request_pty");
        }
        if (options.command) {
          if (ssh_channel_request_exec(channel, options.command->c_str()) != SSH_OK) return failed("request_exec");
        } else if (ssh_channel_request_shell(channel) != SSH_OK) {
          return failed("request_shell");
        }
        return state;
      });
  if (!opened) return std::unexpected(opened.error());
  return SessionChannel(std::move(state));
}

}  // namespace velmora::ssh

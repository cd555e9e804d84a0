/*
 * Runs a terminal session on top of a SessionChannel. A reader thread takes messages from the
 * channel, publishes their data through output_ and records the exit status, until the far end
 * closes or close() stops it. output_ also holds the session's state and whether the user closed
 * it, while mutex_ guards closed_ and exit_status_. The destructor calls close(), which joins the
 * reader, so the thread does not outlive the object it reads for.
 */
#include <utility>

#include "overloaded.hpp"
#include "velmora/core/log.hpp"
#include "velmora/runtime/runtime.hpp"
#include "velmora/runtime/task.hpp"
#include "velmora/ssh/session.hpp"

namespace velmora::ssh {
namespace {

constexpr const char* k_target = "velmora_ssh::session";

using detail::Overloaded;

}  // namespace

// Standard error joins standard output here, and EOF and close become the same event; read_loop()
// tells those two apart before it calls this. The visitors take mutable references so that the
// bytes are moved, not copied.
ReaderEvent to_reader_event(ChannelMessage message) {
  using Kind = ReaderEvent::Kind;
  return std::visit(Overloaded{
                        [](ChannelData& m) { return ReaderEvent{Kind::data, std::move(m.bytes), 0}; },
                        [](ChannelExtendedData& m) { return ReaderEvent{Kind::data, std::move(m.bytes), 0}; },
                        [](ChannelEof&) { return ReaderEvent{Kind::closed, {}, 0}; },
                        [](ChannelClose&) { return ReaderEvent{Kind::closed, {}, 0}; },
                        [](ChannelExitStatus& m) { return ReaderEvent{Kind::exit_status, {}, m.code}; },
                        [](ChannelExitSignal&) { return ReaderEvent{Kind::ignored, {}, 0}; },
                    },
                    message);
}

SshSession::SshSession(SessionChannel channel, SshSessionInfo info)
    : info_(std::move(info)),
      opened_at_(std::chrono::system_clock::now()),
      channel_(std::move(channel)) {
  output_.advance({session::SessionState::open, {}, {}, false});
}

std::shared_ptr<SshSession> SshSession::start(SessionChannel channel, SshSessionInfo info,
                                              runtime::Runtime* rt) {
  // Worked out before info is moved into the session on the next line. Without a runtime there is
  // nothing to run the paging setup on, so it is skipped.
  const auto line = rt != nullptr ? session::pager_off_line(info.vendor) : std::nullopt;
  std::shared_ptr<SshSession> created(new SshSession(std::move(channel), std::move(info)));
  // Made before the reader starts, so that the first chunk is seen.
  std::optional<runtime::BroadcastReceiver<OutputChunk>> paging_output;
  if (line) paging_output.emplace(created->subscribe_output());
  // A raw pointer is enough because close() joins the reader; a shared one would keep the session
  // alive through its own thread.
  created->reader_ = std::thread([raw = created.get()] { raw->read_loop(); });
  if (line) {
    // Detached: the handle is dropped at once.
    runtime::spawn(rt->executor(), session::run_paging_init(std::move(*paging_output), created, *line));
  }
  return created;
}

SshSession::~SshSession() { close(); }

void SshSession::close() {
  // close() runs again from the destructor, so EOF is sent only when advance() returns true.
  if (output_.advance({session::SessionState::closed, {}, exit_status(), true})) {
    [[maybe_unused]] const auto eof = channel_.send_eof();
  }
  stop_ = true;
  // A thread cannot join itself, so the join is skipped if close() is called on the reader.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

void SshSession::read_loop() {
  // Servers send the exit status between EOF and close, in either order
  // with EOF; after EOF the reader waits a bounded while for it.
  constexpr auto k_after_eof = std::chrono::seconds(2);
  std::optional<std::chrono::steady_clock::time_point> eof_at;
  while (!stop_) {
    if (eof_at && std::chrono::steady_clock::now() - *eof_at >= k_after_eof) break;
    // The short timeout bounds how long close() waits in join: a quiet reader looks at stop_ again
    // after 200 ms.
    auto message = channel_.next(std::chrono::milliseconds(200));
    if (!message) {
      if (message.error() == ChannelRecvError::timed_out) continue;
      break;
    }
    // Noted before the message is moved from, since the event no longer shows whether it was EOF
    // or close.
    const bool is_eof = std::holds_alternative<ChannelEof>(*message);
    auto event = to_reader_event(std::move(*message));
    if (event.kind == ReaderEvent::Kind::data) {
      output_.publish(std::move(event.bytes));
    } else if (event.kind == ReaderEvent::Kind::exit_status) {
      VLOG_DEBUG(k_target, {{"code", event.code}}, "session reader: server reported exit status");
      {
        std::lock_guard lock(mutex_);
        exit_status_ = event.code;
      }
      // After EOF the status was the last thing awaited.
      if (eof_at) break;
    } else if (event.kind == ReaderEvent::Kind::closed) {
      // Only a first EOF without a status starts the wait. Status then EOF ends the loop here, EOF
      // then status ends it above, and EOF then close ends it without a status.
      if (is_eof && !eof_at && !exit_status()) {
        eof_at = std::chrono::steady_clock::now();
        continue;
      }
      VLOG_DEBUG(k_target, "session reader: server signalled EOF/close");
      break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Outside the locked block, because exit_status() takes the same non-recursive mutex.
  output_.advance({session::SessionState::closed, "remote closed the channel", exit_status(), false});
  changed_.notify_all();
}

// A close by the user ends input; after the far end closed, input is still
// handed to the channel, which refuses it once it is gone.
Result<void> SshSession::write(std::string_view bytes) {
  if (user_closed()) return fail("ssh error: session is closed");
  return channel_.write(bytes);
}

Result<void> SshSession::resize(std::uint16_t cols, std::uint16_t rows) {
  if (user_closed()) return fail("ssh error: session is closed");
  return channel_.window_change(cols, rows);
}

// Unlike closed(), which reports that the reader has finished for whatever reason, this is true
// only for a close from this side.
bool SshSession::user_closed() const {
  const auto status = output_.status();
  return status.state == session::SessionState::closed && status.by_user;
}

bool SshSession::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Returns false if the reader is still running when the timeout ends.
bool SshSession::wait_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

std::optional<std::uint32_t> SshSession::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

}  // namespace velmora::ssh

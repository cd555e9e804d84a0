/*
 * Passes a session's output chunks to an event emitter as Base64 records and reports how the
 * session ended. The forwarder waits for output and state changes together. Once the state is
 * closed or its sender is gone, it first drains the chunks still queued, so they go out ahead of
 * the closed event. A close from this side, when seen in the state, sends no closed event.
 */
#include "velmora/session/output_forwarder.hpp"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "velmora/core/base64.hpp"
#include "velmora/core/log.hpp"

namespace velmora::session {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr const char* k_target = "velmora_app_lib::ssh";
constexpr const char* k_remote_closed = "remote closed the channel";
constexpr const char* k_torn_down = "session torn down";

class Forwarder {
 public:
  Forwarder(std::string session_id, PtyEmit emit)
      : id_(std::move(session_id)),
        output_name_(pty_output_event(id_)),
        closed_name_(pty_closed_event(id_)),
        emit_(std::move(emit)) {}

  void chunk(const OutputChunk& bytes) {
    auto sent = emit_(output_name_, SessionData{id_, core::base64_encode_unpadded(*bytes)});
    // A failed emit is logged and forwarding goes on with the next chunk.
    if (!sent) VLOG_WARN(k_target, {{"e", sent.error().message}}, "failed to emit pty output");
  }

  void lagged(std::uint64_t skipped) {
    VLOG_WARN(k_target, {{"skipped", skipped}},
              "frontend lagged on pty output; bytes dropped from the live stream (still in scrollback)");
  }

  void closed(const char* reason) { [[maybe_unused]] auto ignored = emit_(closed_name_, SessionClosed{id_, reason}); }

  // Everything already waiting; the answer that ended the drain.
  runtime::RecvError drain(runtime::BroadcastReceiver<OutputChunk>& output) {
    for (;;) {
      auto next = output.try_recv();
      if (!next) return next.error();
      chunk(*next);
    }
  }

 private:
  // Declared before the two event names because they are built from it during construction.
  std::string id_;
  std::string output_name_;
  std::string closed_name_;
  PtyEmit emit_;
};

}  // namespace

std::string pty_output_event(const std::string& session_id) { return "pty:" + session_id + ":output"; }
std::string pty_closed_event(const std::string& session_id) { return "pty:" + session_id + ":closed"; }

boost::asio::awaitable<void> run_pty_forwarder(runtime::BroadcastReceiver<OutputChunk> output,
                                               runtime::WatchReceiver<SessionStatus> state, std::string session_id,
                                               PtyEmit emit) {
  Forwarder forwarder(std::move(session_id), std::move(emit));
  bool state_gone = false;
  // The state is read anew each turn, as a change may be only opening to open, which keeps the
  // loop running.
  while (state.borrow()->state != SessionState::closed && !state_gone) {
    auto next = co_await (output.recv() || state.changed());
    if (next.index() == 1) {
      // No value from changed() means that no further state can arrive, so the loop ends even
      // though closed was never seen.
      state_gone = !std::get<1>(next).has_value();
      continue;
    }
    auto& chunk = std::get<0>(next);
    if (chunk) {
      forwarder.chunk(*chunk);
    } else if (chunk.error().kind == runtime::RecvError::Kind::lagged) {
      forwarder.lagged(chunk.error().skipped);
    } else {
      // The output ended before this loop saw a closed state.
      forwarder.closed(k_torn_down);
      co_return;
    }
  }
  const auto ended = forwarder.drain(output);
  const auto status = state.borrow();
  if (status->state == SessionState::closed && status->by_user) co_return;
  // A session dropped whole (its state and output gone together) was torn down.
  const bool torn_down = state_gone && status->state != SessionState::closed &&
                         ended.kind == runtime::RecvError::Kind::closed;
  // A last state of open, with both sender and output gone, gives "session torn down"; a closed
  // state not set by the user gives "remote closed the channel".
  forwarder.closed(torn_down ? k_torn_down : k_remote_closed);
}

}  // namespace velmora::session

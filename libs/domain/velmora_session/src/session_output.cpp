/*
 * Holds a session's output and status: publish feeds the scrollback and the live receivers, and
 * advance moves the status forward.
 */
#include "velmora/session/session_output.hpp"

#include <utility>

namespace velmora::session {

// from_start_ subscribes before anything can be published, so the first view misses nothing within
// the channel's capacity.
SessionOutput::SessionOutput()
    : scrollback_(std::make_shared<core::Scrollback>()),
      output_(runtime::broadcast<OutputChunk>(k_output_capacity).first),
      from_start_(output_.subscribe()),
      state_(runtime::watch(SessionStatus{}).first) {}

runtime::BroadcastReceiver<OutputChunk> SessionOutput::subscribe_output_from_start() const {
  std::lock_guard lock(from_start_mutex_);
  if (!from_start_) return output_.subscribe();
  auto first = std::move(*from_start_);
  from_start_.reset();
  return first;
}

void SessionOutput::publish(std::string bytes) {
  if (bytes.empty()) return;
  // Comes first because the next line moves `bytes` away.
  scrollback_->append(bytes);
  output_.send(std::make_shared<const std::string>(std::move(bytes)));
}

bool SessionOutput::advance(SessionStatus next) {
  // Makes the comparison and the send one step for concurrent callers.
  std::lock_guard lock(state_mutex_);
  const auto now = state_.borrow()->state;
  // An equal state is refused too, so a second close cannot replace the first one's reason.
  if (next.state <= now) return false;
  if (next.state != SessionState::closed) {
    next.reason.clear();
    next.exit_status.reset();
    next.by_user = false;
  }
  state_.send(std::move(next));
  return true;
}

bool SessionOutput::closed() const { return status().state == SessionState::closed; }

}  // namespace velmora::session

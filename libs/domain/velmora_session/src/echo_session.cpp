/*
 * Plays both ends of a session: what write takes is published straight back on the session's own
 * output, so a subscriber reads its own input. The session is open once constructed, and the three
 * ways to end it differ only in the status they hand to advance.
 */
#include "velmora/session/echo_session.hpp"

#include <string>

namespace velmora::session {

EchoSession::EchoSession() { output_.advance({SessionState::open, {}, {}, false, false}); }

Result<void> EchoSession::echo(std::string_view bytes) {
  if (output_.closed()) return fail("session closed");
  output_.publish(std::string(bytes));
  return {};
}

boost::asio::awaitable<Result<void>> EchoSession::write(std::string bytes) { co_return echo(bytes); }

boost::asio::awaitable<Result<void>> EchoSession::resize(std::uint16_t cols, std::uint16_t rows) {
  if (output_.closed()) co_return fail("session closed");
  // Guards size_ alone; nothing is awaited while it is held.
  std::lock_guard lock(mutex_);
  size_ = {cols, rows};
  co_return Result<void>{};
}

boost::asio::awaitable<void> EchoSession::close() {
  close_now();
  co_return;
}

// With by_user set, run_pty_forwarder ends without emitting a closed event.
void EchoSession::close_now() { output_.advance({SessionState::closed, {}, {}, true, false}); }

void EchoSession::end_remotely(std::string reason) {
  output_.advance({SessionState::closed, std::move(reason), {}, false, false});
}

void EchoSession::end_by_failure(std::string reason) {
  output_.advance({SessionState::closed, std::move(reason), {}, false, true});
}

std::pair<std::uint16_t, std::uint16_t> EchoSession::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

}  // namespace velmora::session

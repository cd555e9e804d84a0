#pragma once

// A session whose far end prints back what it is sent: for tests of the
// commands and the forwarder that serve every session kind.

#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>

#include "velmora/session/session_output.hpp"
#include "velmora/session/terminal_session.hpp"

namespace velmora::session {

class EchoSession final : public TerminalSession {
 public:
  EchoSession();

  boost::asio::awaitable<Result<void>> write(std::string bytes) override;
  boost::asio::awaitable<Result<void>> resize(std::uint16_t cols, std::uint16_t rows) override;
  boost::asio::awaitable<void> close() override;

  runtime::BroadcastReceiver<OutputChunk> subscribe_output() const override { return output_.subscribe_output(); }
  runtime::WatchReceiver<SessionStatus> subscribe_state() const override { return output_.subscribe_state(); }
  SessionStatus status() const override { return output_.status(); }
  const std::shared_ptr<core::Scrollback>& scrollback() const override { return output_.scrollback(); }

  // The far end printing `bytes` by itself; refused once closed.
  Result<void> echo(std::string_view bytes);
  // The far end going away, as a remote close would.
  void end_remotely(std::string reason);
  // The connection failing under the session, for `reason`.
  void end_by_failure(std::string reason);
  // A close by this side, without waiting.
  void close_now();
  // The last size asked for: columns, rows.
  std::pair<std::uint16_t, std::uint16_t> size() const;

 private:
  SessionOutput output_;
  mutable std::mutex mutex_;
  std::pair<std::uint16_t, std::uint16_t> size_{80, 24};
};

}  // namespace velmora::session

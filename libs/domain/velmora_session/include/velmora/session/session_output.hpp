#pragma once

// The output side every session kind shares: the scrollback, the output
// broadcast and the forward-only state. A reader calls publish() for each
// chunk: into the scrollback first, so that a receiver that looks there after
// a chunk finds it, then to the receivers; the reader never waits for them.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/session/output_pace.hpp"
#include "velmora/session/terminal_session.hpp"

namespace velmora::session {

class SessionOutput {
 public:
  SessionOutput();

  void publish(std::string bytes);

  // Moves the state forward; a change that would go back (or repeat closed)
  // is ignored and false is returned.
  bool advance(SessionStatus next);
  bool closed() const;

  runtime::BroadcastReceiver<OutputChunk> subscribe_output() const { return output_.subscribe(); }
  // The first call gets a receiver subscribed when this was made, so that the
  // session's first words (a banner, the prompt) reach whoever shows them even
  // when they come before the session is handed on; later calls subscribe.
  runtime::BroadcastReceiver<OutputChunk> subscribe_output_from_start() const;
  runtime::WatchReceiver<SessionStatus> subscribe_state() const { return state_.subscribe(); }
  SessionStatus status() const { return *state_.borrow(); }
  const std::shared_ptr<core::Scrollback>& scrollback() const noexcept { return scrollback_; }
  const std::shared_ptr<OutputPace>& pace() const noexcept { return pace_; }

 private:
  std::shared_ptr<core::Scrollback> scrollback_;
  std::shared_ptr<OutputPace> pace_ = std::make_shared<OutputPace>();
  runtime::BroadcastSender<OutputChunk> output_;
  mutable std::mutex from_start_mutex_;
  mutable std::optional<runtime::BroadcastReceiver<OutputChunk>> from_start_;
  mutable std::mutex state_mutex_;
  runtime::WatchSender<SessionStatus> state_;
};

}  // namespace velmora::session

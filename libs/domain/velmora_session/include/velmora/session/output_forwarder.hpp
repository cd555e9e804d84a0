#pragma once

// Turns a session's output into "pty:<id>:output" events (one chunk each, as
// read, unpadded Base64) and announces its end with one "pty:<id>:closed".
// The same forwarder serves every session kind.

#include <functional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "velmora/core/error.hpp"
#include "velmora/session/records.hpp"
#include "velmora/session/terminal_session.hpp"

namespace velmora::session {

using PtyEvent = std::variant<SessionData, SessionClosed>;
// Delivers one event under its name to the page.
using PtyEmit = std::function<Result<void>(const std::string& name, const PtyEvent& event)>;

std::string pty_output_event(const std::string& session_id);
std::string pty_closed_event(const std::string& session_id);

// Runs until the session's output ends or the session closes, then emits
// the closed event once, after every chunk that was already waiting. A close
// the user asked for ends it without a closed event.
boost::asio::awaitable<void> run_pty_forwarder(runtime::BroadcastReceiver<OutputChunk> output,
                                               runtime::WatchReceiver<SessionStatus> state, std::string session_id,
                                               PtyEmit emit);

}  // namespace velmora::session

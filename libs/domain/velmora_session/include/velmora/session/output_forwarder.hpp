#pragma once

// Turns a session's output into output events (one chunk each, as read,
// unpadded Base64) and announces its end with one closed event; the program
// names them after the session ("pty:<id>:output", "pty:<id>:closed"). The
// same forwarder serves every session kind.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "velmora/core/error.hpp"
#include "velmora/session/output_pace.hpp"
#include "velmora/session/page_marks.hpp"
#include "velmora/session/records.hpp"
#include "velmora/session/terminal_session.hpp"

namespace velmora::session {

using PtyEvent = std::variant<SessionData, SessionClosed>;
// Delivers one event to the page.
using PtyEmit = std::function<Result<void>(const PtyEvent& event)>;

// The page transports have fallen behind while this much sent to them is
// not yet taken, and have caught up once less is.
inline constexpr std::size_t k_page_behind = 2 * 1024 * 1024;
inline constexpr std::size_t k_page_caught_up = 512 * 1024;
// A page behind that takes nothing for this long is not waited for.
inline constexpr std::chrono::milliseconds k_page_stalled{2000};

// How far behind the pages are, and the session's pace to hold meanwhile.
struct PageFlow {
  // Bytes sent to the page transports that they have not taken yet; null:
  // never behind.
  std::function<std::size_t()> backlog = nullptr;
  std::shared_ptr<OutputPace> pace = nullptr;  // null for a session that reads on
  std::chrono::milliseconds stalled_after = k_page_stalled;
  // What the pages report drawn; null: only the transports count.
  std::shared_ptr<PageMarks> drawn = nullptr;
};

// Runs until the session's output ends or the session closes, then emits
// the closed event once, after every chunk that was already waiting. A close
// the user asked for ends it without a closed event.
//
// While a page is behind (a transport holds more than `k_page_behind`, or a
// page has more than `k_page_drawn_behind` to draw), chunks wait in the
// session's broadcast and the pace is held; a transport that stalls gets the
// pace released, and the chunks it then misses are skipped as for any
// receiver that lags. The pace is left released when this ends.
boost::asio::awaitable<void> run_pty_forwarder(runtime::BroadcastReceiver<OutputChunk> output,
                                               runtime::WatchReceiver<SessionStatus> state, std::string session_id,
                                               PtyEmit emit, PageFlow flow = {});

}  // namespace velmora::session

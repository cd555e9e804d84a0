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

// The pages missed some of the session's output and are to take it again
// from the scrollback (a lag of the forwarder, a page transport that
// stalled).
struct SessionSkipped {
  std::string session_id;
};
using PtyEvent = std::variant<SessionData, SessionClosed, SessionSkipped>;
// Delivers one event to the page.
using PtyEmit = std::function<Result<void>(const PtyEvent& event)>;

// The page transports have fallen behind while this much sent to them is
// not yet taken, and have caught up once less is.
inline constexpr std::size_t k_page_behind = 2 * 1024 * 1024;
inline constexpr std::size_t k_page_caught_up = 512 * 1024;

// How far behind the pages are, and the session's pace to hold meanwhile.
struct PageFlow {
  // Bytes sent to the page transports that they have not taken yet; null:
  // never behind.
  std::function<std::size_t()> backlog = nullptr;
  std::shared_ptr<OutputPace> pace = nullptr;  // null for a session that reads on
  std::chrono::milliseconds stalled_after = k_page_stalled;
  // What the pages report drawn; null: only the transports count.
  std::shared_ptr<PageMarks> drawn = nullptr;
  // The session's scrollback, whose appends are the chunks from the first
  // one on: a lag is counted in its bytes, so that each chunk's `end`
  // stays the count of the session's bytes up to it. Null: a lag is not
  // counted.
  std::shared_ptr<const core::Scrollback> scrollback = nullptr;
};

// Runs until the session's output ends or the session closes, then emits
// the closed event once, after every chunk that was already waiting. A close
// the user asked for ends it without a closed event. Each chunk's `end` is
// the run's start in `flow.drawn` (0 without) plus the session's bytes up to
// it; chunks it skips after a lag are announced with `SessionSkipped`.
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

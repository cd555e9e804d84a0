#pragma once

// The page events of the terminal sessions, each declared once with its name
// (fixed, or with one id part), its payload record and its area. The
// list at the end is this area's part of the program's event table.

#include <string>
#include <tuple>

#include "velmora/bridge/page_event.hpp"
#include "velmora/console/records.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands::page_events {

using bridge::NoPayload;
using bridge::PageEvent;
using bridge::PageEventPattern;

// Terminal sessions of every kind; the log's event carries the session id.
inline constexpr PageEventPattern<session::SessionData> pty_output{"pty:", ":output", "terminal"};
inline constexpr PageEventPattern<session::SessionClosed> pty_closed{"pty:", ":closed", "terminal"};
// The page missed some of the output and takes it again with `terminal_replay`.
inline constexpr PageEventPattern<NoPayload> pty_skipped{"pty:", ":skipped", "terminal"};
inline constexpr PageEvent<std::string> session_log_changed{"session-log:changed", "terminal"};

// Serial cables; a re-opened console session's event carries its id.
inline constexpr PageEvent<console::HotplugEvent> console_plug{"console:plug", "console"};
inline constexpr PageEvent<std::string> console_reconnected{"console:reconnected", "console"};

// This area's part of the program's event table (velmora/app/page_event_table.hpp),
// in the page's order; a new event is declared above and listed here.
inline auto terminal_page_events() {
  return std::tie(pty_output, pty_closed, pty_skipped, session_log_changed, console_plug, console_reconnected);
}

}  // namespace velmora::commands::page_events

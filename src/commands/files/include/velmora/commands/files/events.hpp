#pragma once

// The page events of the file transfers, each declared once with its name
// (fixed, or with one id part), its payload record and its area. The
// list at the end is this area's part of the program's event table.

#include <tuple>

#include "velmora/bridge/page_event.hpp"
#include "velmora/files/records.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands::page_events {

using bridge::NoPayload;
using bridge::PageEvent;
using bridge::PageEventPattern;

inline constexpr PageEvent<files::TransferUpdate> files_transfer_update{"files:transfer:update", "files"};
inline constexpr PageEventPattern<session::SessionClosed> files_closed{"files:", ":closed", "files"};

// This area's part of the program's event table (velmora/app/page_event_table.hpp),
// in the page's order; a new event is declared above and listed here.
inline auto files_page_events() { return std::tie(files_transfer_update, files_closed); }

}  // namespace velmora::commands::page_events

#pragma once

// The page events of the file transfers, each declared once with its name
// (fixed, or with one id part), its payload record and its area. The
// program's event table (velmora/app/page_event_table.hpp) lists them all.

#include "velmora/bridge/page_event.hpp"
#include "velmora/files/records.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands::page_events {

using bridge::NoPayload;
using bridge::PageEvent;
using bridge::PageEventPattern;

inline constexpr PageEvent<files::TransferUpdate> files_transfer_update{"files:transfer:update", "files"};
inline constexpr PageEventPattern<session::SessionClosed> files_closed{"files:", ":closed", "files"};

}  // namespace velmora::commands::page_events

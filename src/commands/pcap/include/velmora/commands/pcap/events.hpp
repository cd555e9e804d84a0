#pragma once

// The page events of live captures, each declared once with its name
// (fixed, or with one id part), its payload record and its area. The
// list at the end is this area's part of the program's event table.

#include <tuple>

#include "velmora/bridge/page_event.hpp"
#include "velmora/pcap/records.hpp"

namespace velmora::commands::page_events {

using bridge::NoPayload;
using bridge::PageEvent;
using bridge::PageEventPattern;

inline constexpr PageEvent<pcap::records::LiveCaptureStatus> pcap_capture_update{"pcap:capture:update", "pcap"};

// This area's part of the program's event table (velmora/app/page_event_table.hpp),
// in the page's order; a new event is declared above and listed here.
inline auto pcap_page_events() { return std::tie(pcap_capture_update); }

}  // namespace velmora::commands::page_events

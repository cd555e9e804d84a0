#pragma once

// The page events of live captures, each declared once with its name
// (fixed, or with one id part), its payload record and its area. The
// program's event table (velmora/app/page_event_table.hpp) lists them all.

#include "velmora/bridge/page_event.hpp"
#include "velmora/pcap/records.hpp"

namespace velmora::commands::page_events {

using bridge::NoPayload;
using bridge::PageEvent;
using bridge::PageEventPattern;

inline constexpr PageEvent<pcap::records::LiveCaptureStatus> pcap_capture_update{"pcap:capture:update", "pcap"};

}  // namespace velmora::commands::page_events

#pragma once

// The event table: every event the program sends the page, in the order the
// page's file lists them, joined from the slices' lists (each area's
// velmora/commands/<area>/events.hpp) and the connect road's
// (velmora/connect/events.hpp); records_ts writes the page's typed
// subscriptions from this table into ui/src/api/generated/events.ts.

#include <tuple>

#include "velmora/commands/chat/events.hpp"
#include "velmora/commands/files/events.hpp"
#include "velmora/commands/frame/events.hpp"
#include "velmora/commands/pcap/events.hpp"
#include "velmora/commands/terminal/events.hpp"
#include "velmora/connect/events.hpp"

namespace velmora::app {

inline auto page_event_table() {
  using namespace commands::page_events;
  return std::tuple_cat(frame_page_events(), connect::page_events::connect_page_events(), terminal_page_events(),
                        files_page_events(), pcap_page_events(), chat_page_events());
}

}  // namespace velmora::app

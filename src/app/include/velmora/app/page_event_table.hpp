#pragma once

// The event table: every event the program sends the page, in the order the
// page's file lists them. Each area declares its own entries (its
// velmora/commands/<area>/events.hpp); records_ts writes the page's typed
// subscriptions from this table into ui/src/api/generated/events.ts.

#include <tuple>

#include "velmora/commands/chat/events.hpp"
#include "velmora/commands/files/events.hpp"
#include "velmora/commands/frame/events.hpp"
#include "velmora/commands/kernel/events.hpp"
#include "velmora/commands/pcap/events.hpp"
#include "velmora/commands/terminal/events.hpp"

namespace velmora::app {

inline auto page_event_table() {
  using namespace commands::page_events;
  return std::tie(app_confirm_quit, deep_link_new_url, menu_about, menu_toggle_button_bar, menu_toggle_broadcast_bar,
                  menu_clear_terminal, menu_jump_to_session, menu_sort_tabs, network_state_changed,
                  cloud_signin_success, cloud_signin_error, host_key_confirm, auth_kbi_request, weak_crypto_confirm,
                  pty_output, pty_closed, pty_skipped, session_log_changed, console_plug, console_reconnected,
                  files_transfer_update, files_closed, pcap_capture_update, ask_user_request, propose_command_request,
                  propose_api_call_request, propose_command_cancel, chat_text_delta, chat_tool_use_begin,
                  chat_tool_use_end, chat_iteration, chat_error, chat_completed);
}

}  // namespace velmora::app

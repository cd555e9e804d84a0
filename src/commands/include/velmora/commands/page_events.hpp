#pragma once

// The event table: every event the program sends the page, declared once
// with its name (fixed, or with one id part), its payload record and the
// area that emits it. Emit sites name an entry (`app.events().emit(
// page_events::network_state_changed, payload)`), so a misspelt event or a
// payload of another type does not compile; records_ts writes the page's
// typed subscriptions from `page_event_table()` into
// ui/src/api/generated/events.ts.

#include <string>
#include <tuple>
#include <vector>

#include "velmora/bridge/page_event.hpp"
#include "velmora/chat/approval_records.hpp"
#include "velmora/chat/records.hpp"
#include "velmora/commands/network.hpp"
#include "velmora/console/records.hpp"
#include "velmora/files/records.hpp"
#include "velmora/pcap/records.hpp"
#include "velmora/session/records.hpp"

namespace velmora::commands::page_events {

using bridge::NoPayload;
using bridge::PageEvent;
using bridge::PageEventPattern;

// The application.
inline constexpr PageEvent<NoPayload> app_confirm_quit{"app:confirm-quit", "app"};
// The velmora:// links a second start of the program was given.
inline constexpr PageEvent<std::vector<std::string>> deep_link_new_url{"deep-link://new-url", "app"};

// The menu's own items.
inline constexpr PageEvent<NoPayload> menu_about{"menu:about", "menu"};
inline constexpr PageEvent<NoPayload> menu_toggle_button_bar{"menu:toggle-button-bar", "menu"};
inline constexpr PageEvent<NoPayload> menu_toggle_broadcast_bar{"menu:toggle-broadcast-bar", "menu"};
inline constexpr PageEvent<NoPayload> menu_clear_terminal{"menu:clear-terminal", "menu"};
inline constexpr PageEvent<NoPayload> menu_jump_to_session{"menu:jump-to-session", "menu"};
inline constexpr PageEvent<NoPayload> menu_sort_tabs{"menu:sort-tabs", "menu"};

inline constexpr PageEvent<NetworkStateChanged> network_state_changed{"network:state-changed", "network"};

// The cloud account's sign-in; the error carries the failure's code.
inline constexpr PageEvent<NoPayload> cloud_signin_success{"cloud:signin-success", "cloud"};
inline constexpr PageEvent<std::string> cloud_signin_error{"cloud:signin-error", "cloud"};

// The SSH connection's questions.
inline constexpr PageEvent<session::HostKeyPrompt> host_key_confirm{"host-key:confirm", "ssh"};
inline constexpr PageEvent<session::KbiRequest> auth_kbi_request{"auth:kbi:request", "ssh"};
inline constexpr PageEvent<session::WeakCryptoPrompt> weak_crypto_confirm{"weak-crypto:confirm", "ssh"};

// Terminal sessions of every kind; the log's event carries the session id.
inline constexpr PageEventPattern<session::SessionData> pty_output{"pty:", ":output", "terminal"};
inline constexpr PageEventPattern<session::SessionClosed> pty_closed{"pty:", ":closed", "terminal"};
inline constexpr PageEvent<std::string> session_log_changed{"session-log:changed", "terminal"};

// Serial cables; a re-opened console session's event carries its id.
inline constexpr PageEvent<console::HotplugEvent> console_plug{"console:plug", "console"};
inline constexpr PageEvent<std::string> console_reconnected{"console:reconnected", "console"};

inline constexpr PageEvent<files::TransferUpdate> files_transfer_update{"files:transfer:update", "files"};
inline constexpr PageEventPattern<session::SessionClosed> files_closed{"files:", ":closed", "files"};

inline constexpr PageEvent<pcap::records::LiveCaptureStatus> pcap_capture_update{"pcap:capture:update", "pcap"};

// The agent's questions and proposals.
inline constexpr PageEvent<chat::AskUserRequest> ask_user_request{"ask-user:request", "chat"};
inline constexpr PageEvent<chat::ProposeCommandRequest> propose_command_request{"propose-command:request", "chat"};
inline constexpr PageEvent<chat::ProposeApiCallRequest> propose_api_call_request{"propose-api-call:request", "chat"};
inline constexpr PageEvent<chat::ProposeCommandCancel> propose_command_cancel{"propose-command:cancel", "chat"};
// One chat's turn, each named with the chat's id.
inline constexpr PageEventPattern<chat::ChatDeltaEvent> chat_text_delta{"chat:", ":text-delta", "chat"};
inline constexpr PageEventPattern<chat::ToolCallEvent> chat_tool_use_begin{"chat:", ":tool-use-begin", "chat"};
inline constexpr PageEventPattern<chat::ToolOutputEvent> chat_tool_use_end{"chat:", ":tool-use-end", "chat"};
inline constexpr PageEventPattern<chat::ChatIterationEvent> chat_iteration{"chat:", ":iteration", "chat"};
inline constexpr PageEventPattern<chat::ChatNoticeEvent> chat_error{"chat:", ":error", "chat"};
inline constexpr PageEventPattern<chat::ChatDoneEvent> chat_completed{"chat:", ":completed", "chat"};

// Every entry, in the order the page's file lists them.
inline auto page_event_table() {
  return std::tie(app_confirm_quit, deep_link_new_url, menu_about, menu_toggle_button_bar, menu_toggle_broadcast_bar,
                  menu_clear_terminal, menu_jump_to_session, menu_sort_tabs, network_state_changed,
                  cloud_signin_success, cloud_signin_error, host_key_confirm, auth_kbi_request, weak_crypto_confirm,
                  pty_output, pty_closed, session_log_changed, console_plug, console_reconnected, files_transfer_update,
                  files_closed, pcap_capture_update, ask_user_request, propose_command_request,
                  propose_api_call_request, propose_command_cancel, chat_text_delta, chat_tool_use_begin,
                  chat_tool_use_end, chat_iteration, chat_error, chat_completed);
}

}  // namespace velmora::commands::page_events

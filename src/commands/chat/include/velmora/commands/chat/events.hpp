#pragma once

// The page events of the chat and its agent, each declared once with its name
// (fixed, or with one id part), its payload record and its area. The
// list at the end is this area's part of the program's event table.

#include <tuple>

#include "velmora/bridge/page_event.hpp"
#include "velmora/chat/approval_records.hpp"
#include "velmora/chat/records.hpp"

namespace velmora::commands::page_events {

using bridge::NoPayload;
using bridge::PageEvent;
using bridge::PageEventPattern;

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

// This area's part of the program's event table (velmora/app/page_event_table.hpp),
// in the page's order; a new event is declared above and listed here.
inline auto chat_page_events() {
  return std::tie(ask_user_request, propose_command_request, propose_api_call_request, propose_command_cancel,
                  chat_text_delta, chat_tool_use_begin, chat_tool_use_end, chat_iteration, chat_error, chat_completed);
}

}  // namespace velmora::commands::page_events

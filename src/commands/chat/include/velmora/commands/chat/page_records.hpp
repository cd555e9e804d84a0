#pragma once

// The records the chat slice's rows and events name, in the page's types
// (ui/src/api/generated/records.ts, written by records_ts): a record the
// slice adds to its commands or events is listed here.

#include <tuple>

#include "velmora/chat/approval_records.hpp"
#include "velmora/chat/records.hpp"
#include "velmora/commands/chat/approval_args.hpp"
#include "velmora/commands/chat/models.hpp"
#include "velmora/config/settings_views.hpp"
#include "velmora/json/typescript.hpp"
#include "velmora/llm/local_status.hpp"

namespace velmora::commands {

using chat_page_records = std::tuple<
    json::ReplyRecord<config::LocalModelsSettings>, json::InputRecord<commands::LocalModelsSettingsInput>,
    json::ReplyRecord<config::LocalEndpoint>, json::ReplyRecord<commands::LocalEndpointInfo>,
    json::ReplyRecord<commands::ByokStatus>, json::ReplyRecord<llm::LocalModelInfo>,
    json::ReplyRecord<llm::LocalModelsStatus>, json::ReplyRecord<llm::ModelInfo>,
    json::ReplyRecord<llm::EndpointStatus>, json::ReplyRecord<chat::AskUserRequest>,
    json::ReplyRecord<chat::ProposeCommandRequest>, json::ReplyRecord<chat::ProposeApiCallRequest>,
    json::ReplyRecord<chat::ProposeCommandCancel>, json::InputRecord<commands::AskUserResponseArgs>,
    json::InputRecord<commands::ProposeVerdictWire>, json::InputRecord<commands::ProposeCommandResponse>,
    json::ReplyRecord<chat::ChatSummary>, json::ReplyRecord<chat::ChatMessage>, json::ReplyRecord<chat::TokenUsage>,
    json::ReplyRecord<chat::ChatDeltaEvent>, json::ReplyRecord<chat::ToolCallEvent>,
    json::ReplyRecord<chat::ToolOutputEvent>, json::ReplyRecord<chat::ChatIterationEvent>,
    json::ReplyRecord<chat::ChatNoticeEvent>, json::ReplyRecord<chat::ChatDoneEvent>>;

}  // namespace velmora::commands

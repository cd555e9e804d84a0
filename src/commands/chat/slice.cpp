/*
 * Describes the chat area's commands as rows and registers the handlers behind them. A row gives a
 * command's name, how it runs, its reply and its parameters; the handler is registered under the
 * same name by one of four functions called at the end. The two sides are written separately, so a
 * new or changed command has to be edited in both.
 */
#include "velmora/commands/chat/slice.hpp"

#include "velmora/bridge/command_rows.hpp"
#include "velmora/commands/chat/agent_gate.hpp"
#include "velmora/commands/chat/chat_commands.hpp"
#include "velmora/commands/chat/chat_snippet.hpp"
#include "velmora/commands/chat/models.hpp"

namespace velmora::commands {

// Kept by hand: each row is its name line and its parameter line.
// clang-format off
std::vector<bridge::CommandSpec> chat_command_rows() {
  using namespace bridge::rows;
  // Parameters stand in the order of the handler's own, but their names are the argument keys and
  // may differ from the C++ names: the `key` of `byok_set_key` is "value" here. Handlers returning
  // `Result<void>` have the reply "null". The row inside `arguments_of` repeats the four keys of
  // `LocalModelsSettingsInput`, so the two must change together. `save_chat_snippet` lists only
  // the app handle, since it fetches its dialog state through that handle itself.
  return {
    {"byok_status", main, "ByokStatus",
     {}},
    {"byok_set_key", main, "null",
     {enumeration("provider", "ByokProvider"), text("value")}},
    {"byok_clear_key", main, "null",
     {enumeration("provider", "ByokProvider")}},
    {"byok_set_use", main, "null",
     {boolean("value")}},
    {"local_endpoints_list", main, "list of LocalEndpointInfo",
     {}},
    {"local_endpoints_status", task, "list of EndpointStatus",
     {}},
    {"local_endpoint_upsert", task, "null",
     {record("endpoint", "LocalEndpoint")}},
    {"local_endpoint_delete", task, "null",
     {text("id")}},
    {"local_endpoint_set_token", main, "null",
     {text("id"), text("value")}},
    {"local_endpoint_clear_token", main, "null",
     {text("id")}},
    {"local_models_status", task, "LocalModelsStatus",
     {}},
    {"get_local_models_settings", task, "LocalModelsSettings",
     {}},
    arguments_of("LocalModelsSettingsInput", {"set_local_models_settings", task, "null",
     {boolean("enabled"), optional_text("baseUrl"), u32("numCtx"), text("keepAlive")}}),
    {"chat_create", task, "text (the new chat id)",
     {state("state", "ChatState"), text("model")}},
    {"chat_list", task, "list of ChatSummary",
     {state("state", "ChatState")}},
    {"chat_messages", task, "list of ChatMessage",
     {state("state", "ChatState"), text("chatId")}},
    {"chat_send_message", task, "null",
     {app(), state("state", "ChatState"), state("terminals", "TerminalsState"), state("policy", "PolicyState"), state("approvalState", "ApprovalState"), text("chatId"), text("text")}},
    {"chat_cancel", task, "null",
     {app(), state("state", "ChatState"), state("approvalState", "ApprovalState"), text("chatId")}},
    {"chat_destroy", task, "null",
     {app(), state("state", "ChatState"), state("approvalState", "ApprovalState"), text("chatId")}},
    {"chat_set_model", task, "null",
     {state("state", "ChatState"), text("chatId"), text("model")}},
    {"chat_set_scope", task, "null",
     {state("state", "ChatState"), text("chatId"), optional_text_list("deviceIds")}},
    {"chat_set_auto_approve_gets", task, "null",
     {state("state", "ChatState"), text("chatId"), boolean("enabled")}},
    {"respond_ask_user", task, "null",
     {state("state", "ApprovalState"), record("args", "AskUserResponseArgs")}},
    {"respond_propose_command", task, "null",
     {state("state", "ApprovalState"), record("args", "ProposeCommandResponse")}},
    {"save_chat_snippet", task, "text or null",
     {app(), text("contents"), text("suggestedName"), optional_path("destination")}},
  };
}
// clang-format on

void register_chat_slice(bridge::CommandRegistry& registry, const SliceSetup&) {
  // The calls do not follow the order of the rows: the snippet command is registered before the
  // two answer commands but listed after them. Rows and handlers therefore belong together by
  // name, not by position. A further group of commands needs its own call here as well as its rows
  // above.
  register_model_commands(registry);
  register_chat_commands(registry);
  register_chat_snippet_command(registry);
  register_agent_gate_commands(registry);
}

}  // namespace velmora::commands

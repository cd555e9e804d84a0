#include "velmora/bridge/command_table.hpp"

#include <array>

namespace velmora::bridge {

namespace {

constexpr RunsOn main = RunsOn::main;
constexpr RunsOn task = RunsOn::task;

ParamSpec app() { return {ParamKind::app, "app", false, {}}; }
ParamSpec state(std::string_view key, std::string_view type) { return {ParamKind::state, key, false, type}; }
ParamSpec text(std::string_view key) { return {ParamKind::text, key, false, {}}; }
ParamSpec optional_text(std::string_view key) { return {ParamKind::text, key, true, {}}; }
ParamSpec path(std::string_view key) { return {ParamKind::path, key, false, {}}; }
ParamSpec optional_path(std::string_view key) { return {ParamKind::path, key, true, {}}; }
ParamSpec boolean(std::string_view key) { return {ParamKind::boolean, key, false, {}}; }
ParamSpec optional_boolean(std::string_view key) { return {ParamKind::boolean, key, true, {}}; }
ParamSpec u16(std::string_view key) { return {ParamKind::u16, key, false, {}}; }
ParamSpec u32(std::string_view key) { return {ParamKind::u32, key, false, {}}; }
ParamSpec u64(std::string_view key) { return {ParamKind::u64, key, false, {}}; }
ParamSpec text_list(std::string_view key) { return {ParamKind::text_list, key, false, {}}; }
ParamSpec optional_text_list(std::string_view key) { return {ParamKind::text_list, key, true, {}}; }
ParamSpec text_pair_list(std::string_view key) { return {ParamKind::text_pair_list, key, false, {}}; }
ParamSpec optional_text_pair_list(std::string_view key) { return {ParamKind::text_pair_list, key, true, {}}; }
ParamSpec record(std::string_view key, std::string_view type) { return {ParamKind::record, key, false, type}; }
ParamSpec optional_record(std::string_view key, std::string_view type) { return {ParamKind::record, key, true, type}; }
ParamSpec record_list(std::string_view key, std::string_view type) {
  return {ParamKind::record_list, key, false, type};
}
ParamSpec enumeration(std::string_view key, std::string_view type) {
  return {ParamKind::enumeration, key, false, type};
}

// A command whose arguments the page sends as one record: its keys are the
// argument keys.
CommandSpec arguments_of(std::string_view record, CommandSpec spec) {
  spec.arguments_record = record;
  return spec;
}

// A framework command: it needs the grant of its own name.
CommandSpec framework(std::string_view name, RunsOn runs_on, std::string_view reply, std::vector<ParamSpec> params) {
  return {name, runs_on, reply, std::move(params), name};
}

// Kept by hand: each row is its name line and its parameter line.
// clang-format off
std::vector<CommandSpec> build_table() {
  return {
    {"set_menu_checked", main, "null",
     {text("id"), boolean("checked"), state("menuState", "MenuState")}},
    {"confirm_quit", main, "null",
     {app(), state("exitState", "ExitState")}},
    {"network_state", main, "NetworkState",
     {state("state", "NetworkWatch")}},
    {"list_monospace_fonts", task, "list of texts",
     {}},
    {"terminal_enabled", main, "boolean",
     {}},
    {"files_enabled", main, "boolean",
     {}},
    {"pcap_enabled", main, "boolean",
     {}},
    {"pcap_agent_access_enabled", main, "boolean",
     {}},
    {"developer_settings", main, "DeveloperSettings",
     {}},
    {"config_file_problem", main, "text or null",
     {}},
    {"set_developer_settings", main, "null",
     {boolean("logToFile"), optional_path("logDir"), optional_text("logLevel")}},
    {"open_log_dir", main, "null",
     {app()}},
    {"get_agent_chat_settings", main, "AgentChatSettings",
     {}},
    arguments_of("AgentChatSettingsInput", {"set_agent_chat_settings", main, "null",
     {boolean("persistHistory"), optional_path("historyDir"), boolean("saveToFile"), optional_path("saveDir")}}),
    {"set_pcap_dir", main, "null",
     {optional_path("dir")}},
    {"pcap_configured_dir", main, "text or null",
     {}},
    {"get_network_settings", task, "StrictTlsSettings",
     {}},
    {"set_strict_tls", task, "null",
     {boolean("enabled")}},
    {"get_policy_settings", task, "PolicySettings",
     {state("state", "KernelState")}},
    {"set_user_policies_dir", task, "null",
     {optional_path("dir")}},
    {"secret_backend_availability", task, "map of BackendAvailability (by backend name)",
     {state("state", "KernelState")}},
    {"probe_ssh_keys", task, "list of KeyPathVerdict",
     {state("state", "KernelState"), text_list("paths")}},
    {"export_settings_bundle", task, "ExportResult",
     {path("destination"), optional_text("preferences"), optional_text("devices")}},
    {"import_settings_bundle", task, "SettingsBundle",
     {path("path")}},
    {"export_connections", task, "ExportResult",
     {state("state", "InventoryStore"), path("destination")}},
    {"preview_netbox_sync", task, "NetBoxSyncPreview",
     {state("state", "KernelState"), state("inventory", "InventoryStore"), text("apiSessionId"),
      optional_boolean("activeOnly")}},
    {"apply_netbox_sync", task, "NetBoxApplyResult",
     {state("state", "InventoryStore"), record("payload", "NetBoxApplyPayload")}},
    {"list_devices", task, "list of Device",
     {state("state", "InventoryStore")}},
    {"add_device", task, "null",
     {state("state", "InventoryStore"), record("input", "DeviceInput")}},
    {"update_device", task, "null",
     {state("state", "InventoryStore"), text("id"), record("input", "DeviceInput")}},
    {"delete_device", task, "null",
     {state("state", "InventoryStore"), text("id")}},
    {"bulk_update_devices", task, "number",
     {state("state", "InventoryStore"), record_list("updates", "BulkDeviceUpdate")}},
    {"list_groups", task, "list of texts",
     {state("state", "InventoryStore")}},
    {"add_group", task, "null",
     {state("state", "InventoryStore"), text("path")}},
    {"rename_group", task, "null",
     {state("state", "InventoryStore"), text("oldPath"), text("newPath")}},
    {"delete_group", task, "null",
     {state("state", "InventoryStore"), text("path")}},
    {"set_device_group", task, "null",
     {state("state", "InventoryStore"), text("id"), optional_text("group")}},
    {"list_auth_profiles", task, "list of AuthProfileSummary",
     {state("state", "InventoryStore")}},
    {"add_auth_profile", task, "null",
     {state("state", "InventoryStore"), text("name"), record("input", "AuthProfile")}},
    {"update_auth_profile", task, "null",
     {state("state", "InventoryStore"), text("name"), record("input", "AuthProfile")}},
    {"delete_auth_profile", task, "null",
     {state("state", "InventoryStore"), text("name")}},
    {"preview_import", task, "ImportPreview",
     {state("state", "InventoryStore"), enumeration("source", "ImportSource"), text("path")}},
    {"import_connections", task, "ImportResult",
     {state("state", "InventoryStore"), record_list("devices", "DeviceInput"), optional_text_list("replace"),
      optional_text_list("skip"), optional_boolean("createProfiles")}},
    {"enroll_secret", task, "null",
     {state("state", "KernelState"), state("inventory", "InventoryStore"), text("profileName"), text("value")}},
    {"test_secret_resolve", task, "SecretTestResult",
     {state("state", "KernelState"), state("inventory", "InventoryStore"), text("profileName")}},
    {"connect_device", task, "text (the new session id)",
     {app(), state("state", "KernelState"), text("deviceId")}},
    {"disconnect_session", task, "null",
     {state("state", "KernelState"), text("sessionId")}},
    {"list_open_sessions", task, "list of SshSessionInfo",
     {state("state", "KernelState")}},
    {"send_input", task, "null",
     {state("state", "KernelState"), text("sessionId"), text("dataB64")}},
    {"terminal_output_drawn", task, "null",
     {app(), state("state", "KernelState"), text("sessionId"), text("pageId"), u64("end")}},
    {"terminal_replay", task, "SessionData (the output kept, ending at `end`)",
     {state("state", "KernelState"), text("sessionId")}},
    {"resize_pty", task, "null",
     {state("state", "KernelState"), text("sessionId"), u16("cols"), u16("rows")}},
    {"clear_scrollback", task, "null",
     {state("state", "KernelState"), text("sessionId")}},
    {"verify_host_key", task, "null",
     {state("state", "KernelState"), record("args", "VerifyHostKeyArgs")}},
    {"weak_crypto_decision", task, "null",
     {state("state", "KernelState"), record("args", "WeakCryptoDecisionArgs")}},
    {"submit_kbi_answers", task, "null",
     {state("state", "KernelState"), record("args", "SubmitKbiAnswersArgs")}},
    {"cancel_kbi", task, "null",
     {state("state", "KernelState"), record("args", "CancelKbiArgs")}},
    {"start_session_log", task, "SessionLogInfo",
     {app(), state("state", "KernelState"), state("logState", "SessionLogState"), record("args", "StartLogArgs")}},
    {"stop_session_log", task, "null",
     {state("logState", "SessionLogState"), text("sessionId")}},
    {"list_session_logs", task, "list of SessionLogInfo",
     {state("logState", "SessionLogState")}},
    {"export_session", task, "SessionExportResult",
     {state("state", "KernelState"), record("args", "ExportSessionArgs")}},
    {"capture_command", task, "CaptureMeta",
     {state("state", "KernelState"), text("sessionId"), text("command")}},
    {"run_collection", task, "list of CaptureMeta",
     {state("state", "KernelState"), text("sessionId"), text_list("commands")}},
    {"list_captures", task, "list of CaptureMeta",
     {}},
    {"captures_dir_path", task, "text",
     {}},
    {"read_capture", task, "text",
     {text("id")}},
    {"delete_capture", task, "null",
     {text("id")}},
    {"diff_captures", task, "DiffResult",
     {text("a"), text("b")}},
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
     {app(), state("state", "ChatState"), state("appState", "KernelState"), state("approvalState", "ApprovalState"), text("chatId"), text("text")}},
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
    {"list_available_shells", task, "list of ShellInfo",
     {}},
    {"open_local_shell", task, "SessionLabel",
     {app(), state("state", "KernelState"), record("params", "OpenParams")}},
    {"restart_local_shell", task, "null",
     {app(), state("state", "KernelState"), text("sessionId")}},
    {"disconnect_local_session", task, "null",
     {state("state", "KernelState"), text("sessionId")}},
    {"list_console_cables", main, "list of SerialPortInfo",
     {state("state", "ConsoleState")}},
    {"list_console_driver_status", task, "ConsoleDriverStatus",
     {}},
    {"connect_console_cable", task, "SessionLabel",
     {app(), state("state", "KernelState"), state("consoleState", "ConsoleState"), record("args", "ConsoleConnectArgs")}},
    {"console_send_break", task, "null",
     {state("state", "KernelState"), text("sessionId")}},
    {"disconnect_console_session", task, "null",
     {state("state", "KernelState"), text("sessionId")}},
    {"files_connect", task, "FilesSessionInfo",
     {app(), state("state", "KernelState"), state("files", "FilesState"), text("deviceId")}},
    {"files_reconnect", task, "{home: text}",
     {app(), state("state", "KernelState"), state("files", "FilesState"), text("sessionId")}},
    {"files_disconnect", task, "null",
     {state("files", "FilesState"), text("sessionId")}},
    {"files_list_dir", task, "DirectoryListing",
     {state("files", "FilesState"), text("sessionId"), text("path")}},
    {"files_mkdir", task, "null",
     {state("files", "FilesState"), text("sessionId"), text("path")}},
    {"files_rename", task, "null",
     {state("files", "FilesState"), text("sessionId"), text("from"), text("to")}},
    {"files_delete", task, "null",
     {state("files", "FilesState"), text("sessionId"), text("path"), boolean("recursive")}},
    {"files_enqueue", task, "list of TransferTicket",
     {state("files", "FilesState"), record("args", "FilesEnqueueArgs")}},
    {"files_check_conflicts", task, "list of texts",
     {state("files", "FilesState"), record("args", "FilesConflictArgs")}},
    {"files_cancel", task, "null",
     {state("files", "FilesState"), text("transferId")}},
    {"list_open_workspace", task, "OpenWorkspace",
     {state("state", "KernelState"), state("files", "FilesState")}},
    {"files_retry", task, "TransferTicket",
     {state("files", "FilesState"), text("transferId")}},
    {"files_local_roots", task, "list of LocalRoot",
     {}},
    {"files_local_list_dir", task, "DirectoryListing",
     {optional_text("path")}},
    {"files_local_mkdir", task, "null",
     {app(), text("path")}},
    {"files_local_rename", task, "null",
     {app(), text("from"), text("to")}},
    {"files_local_delete", task, "null",
     {app(), text("path"), boolean("recursive")}},
    {"pcap_list_interfaces", task, "list of CaptureInterface",
     {}},
    {"pcap_capture_start", task, "text (the capture id)",
     {app(), state("state", "PcapState"), record("request", "CaptureStartRequest")}},
    {"pcap_capture_stop", task, "CaptureSummary",
     {app(), state("state", "PcapState"), text("captureId")}},
    {"pcap_open_file", task, "CaptureSummary",
     {state("state", "PcapState"), text("path")}},
    {"pcap_list_open", main, "list of CaptureSummary",
     {state("state", "PcapState")}},
    {"pcap_close", main, "null",
     {state("state", "PcapState"), text("captureId")}},
    {"pcap_overview", task, "text",
     {state("state", "PcapState"), text("captureId")}},
    {"pcap_rows", task, "PacketRows",
     {state("state", "PcapState"), text("captureId"), optional_text("filter"), u32("offset"), u32("limit")}},
    {"pcap_packet_detail", task, "list of ProtocolLayer",
     {state("state", "PcapState"), text("captureId"), u64("number")}},
    {"pcap_packet_bytes", main, "list of numbers (one per byte of the packet, 0 to 255)",
     {state("state", "PcapState"), text("captureId"), u64("number")}},
    {"pcap_protocol_tree", main, "list of ProtocolTreeRow",
     {state("state", "PcapState"), text("captureId")}},
    {"pcap_findings", main, "list of Finding",
     {state("state", "PcapState"), text("captureId")}},
    {"pcap_conversations", main, "list of FlowRow",
     {state("state", "PcapState"), text("captureId"), text("by"), u32("limit")}},
    {"pcap_filter_fields", main, "list of unknown (field descriptions)",
     {}},
    {"pcap_validate_filter", main, "null",
     {text("expr")}},
    {"pcap_captures_dir", main, "text",
     {}},
    {"pcap_open_captures_dir", main, "null",
     {app()}},
    {"list_api_sessions", task, "list of ApiSession",
     {state("inventory", "InventoryStore")}},
    {"add_api_session", task, "null",
     {state("inventory", "InventoryStore"), record("input", "ApiSessionInput")}},
    {"update_api_session", task, "null",
     {state("inventory", "InventoryStore"), text("id"), record("input", "ApiSessionInput")}},
    {"delete_api_session", task, "null",
     {state("api", "ApiState"), state("inventory", "InventoryStore"), text("id")}},
    {"register_api_session", task, "null",
     {state("api", "ApiState"), state("inventory", "InventoryStore"), text("id"), text_pair_list("endpoints")}},
    {"close_api_session", task, "null",
     {state("api", "ApiState"), text("id")}},
    {"api_send_request", task, "ApiResponse",
     {state("state", "KernelState"), state("api", "ApiState"), state("inventory", "InventoryStore"), text("apiSessionId"), text("method"), text("path"), optional_text_pair_list("headers"), optional_text("body")}},
    {"api_session_history", task, "text",
     {state("api", "ApiState"), text("id")}},
    {"api_set_session_auth", task, "null",
     {state("api", "ApiState"), state("inventory", "InventoryStore"), text("apiSessionId"), text("header"), text("value")}},
    {"api_trust_cert", task, "null",
     {state("state", "KernelState"), state("inventory", "InventoryStore"), text("id"), text("sha256Hex")}},
    {"api_pending_cert", task, "text or null",
     {state("state", "KernelState"), state("inventory", "InventoryStore"), text("id")}},
    {"enroll_api_session_secret", task, "null",
     {state("state", "KernelState"), state("inventory", "InventoryStore"), text("apiSessionId"), text("value")}},
    {"cloud_me", task, "MeResponse",
     {state("state", "CloudState")}},
    {"cloud_signin_start", task, "text",
     {state("state", "CloudState")}},
    {"cloud_signin_cancel", task, "null",
     {state("state", "CloudState")}},
    {"cloud_signout", task, "null",
     {state("state", "CloudState")}},
    {"cloud_accept_terms", task, "null",
     {state("state", "CloudState"), text("version")}},
    {"cloud_web_base_url", main, "text",
     {}},
    framework("plugin:app|version", main, "text",
     {state("host", "FrameworkHost")}),
    framework("plugin:app|name", main, "text",
     {state("host", "FrameworkHost")}),
    framework("plugin:app|identifier", main, "text",
     {state("host", "FrameworkHost")}),
    framework("plugin:deep-link|get_current", main, "list of texts or null",
     {state("host", "FrameworkHost")}),
    framework("plugin:opener|open_url", main, "null",
     {state("host", "FrameworkHost"), optional_text("url")}),
    framework("plugin:process|restart", main, "null",
     {state("host", "FrameworkHost")}),
    framework("plugin:updater|check", main, "UpdateMetadata or null",
     {}),
    framework("plugin:updater|download_and_install", main, "null",
     {}),
    framework("plugin:clipboard-manager|read_text", main, "text",
     {state("host", "FrameworkHost")}),
    framework("plugin:clipboard-manager|write_text", main, "null",
     {state("host", "FrameworkHost"), optional_text("text")}),
    framework("plugin:dialog|open", task, "text or list of texts or null",
     {state("host", "FrameworkHost"), optional_record("options", "DialogOptions")}),
    framework("plugin:dialog|save", task, "text or null",
     {state("host", "FrameworkHost"), optional_record("options", "DialogOptions")}),
    {"file_dialog_places", main, "FileDialogPlaces",
     {state("host", "FrameworkHost")}},
  };
}
// clang-format on

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = build_table();
  return commands;
}

// Names are 8 to 35 bytes long; matching first narrows by length.
constexpr std::size_t k_max_name = 48;

const std::array<std::vector<const CommandSpec*>, k_max_name>& by_length() {
  static const auto buckets = [] {
    std::array<std::vector<const CommandSpec*>, k_max_name> out;
    for (const auto& c : table()) out[c.name.size()].push_back(&c);
    return out;
  }();
  return buckets;
}

}  // namespace

bool CommandSpec::takes_json() const {
  for (const auto& p : params) {
    if (p.is_json()) return true;
  }
  return false;
}

std::size_t CommandSpec::index() const { return static_cast<std::size_t>(this - table().data()); }

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
  if (name.size() >= k_max_name) return nullptr;
  for (const CommandSpec* c : by_length()[name.size()]) {
    if (c->name == name) return c;
  }
  return nullptr;
}

std::string_view to_text(ParamKind kind) {
  switch (kind) {
    case ParamKind::app: return "application handle";
    case ParamKind::state: return "state";
    case ParamKind::text: return "text";
    case ParamKind::path: return "path";
    case ParamKind::boolean: return "boolean";
    case ParamKind::u16: return "u16";
    case ParamKind::u32: return "u32";
    case ParamKind::u64: return "u64";
    case ParamKind::text_list: return "list of texts";
    case ParamKind::text_pair_list: return "list of text pairs";
    case ParamKind::record: return "record";
    case ParamKind::record_list: return "list of records";
    case ParamKind::enumeration: return "enumeration";
  }
  return "?";
}

}  // namespace velmora::bridge

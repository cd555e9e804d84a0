/*
 * Pins the command table against lists written out by hand: how many commands there are, where
 * they run, which need a grant, what arguments they take and how a name is looked up.
 * describe_arguments turns a CommandSpec into one line of text, which is compared with a row of
 * argument_table or, when it is empty, looked for by name in k_without_arguments. The tests share
 * only constant data, so their order does not matter. A command that is added, removed or given
 * other arguments needs the matching list here changed with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "velmora/bridge/command_table.hpp"
#include "velmora/shell/permissions.hpp"

namespace velmora::bridge {
namespace {

// The argument keys and kinds of every command, as the argument decoding
// lists them (kept apart from the command table so that the two cross-check).
const std::map<std::string, std::string>& argument_table() {
  // Built once, on the first call. Each value must be the exact text that describe_arguments
  // gives: key, colon and kind, joined by "; " in parameter order, with "?" after an optional
  // kind. Spacing and order count, since whole strings are compared. A std::map keeps the first of
  // two rows with the same key and drops the other silently, so a doubled row adds nothing to the
  // size that AgreesWithTheArgumentTable checks.
  static const std::map<std::string, std::string> rows = {
      {"add_api_session", "input: ApiSessionInput"},
      {"add_auth_profile", "name: text; input: AuthProfile"},
      {"add_device", "input: DeviceInput"},
      {"add_group", "path: text"},
      {"api_pending_cert", "id: text"},
      {"api_send_request", "apiSessionId: text; method: text; path: text; headers: list of text pairs?; body: text?"},
      {"api_session_history", "id: text"},
      {"api_set_session_auth", "apiSessionId: text; header: text; value: text"},
      {"api_trust_cert", "id: text; sha256Hex: text"},
      {"apply_netbox_sync", "payload: NetBoxApplyPayload"},
      {"bulk_update_devices", "updates: list of BulkDeviceUpdate"},
      {"byok_clear_key", "provider: ByokProvider"},
      {"byok_set_key", "provider: ByokProvider; value: text"},
      {"byok_set_use", "value: boolean"},
      {"cancel_kbi", "args: CancelKbiArgs"},
      {"capture_command", "sessionId: text; command: text"},
      {"chat_cancel", "chatId: text"},
      {"chat_create", "model: text"},
      {"chat_destroy", "chatId: text"},
      {"chat_messages", "chatId: text"},
      {"chat_send_message", "chatId: text; text: text"},
      {"chat_set_auto_approve_gets", "chatId: text; enabled: boolean"},
      {"chat_set_model", "chatId: text; model: text"},
      {"chat_set_scope", "chatId: text; deviceIds: list of texts?"},
      {"clear_scrollback", "sessionId: text"},
      {"close_api_session", "id: text"},
      {"cloud_accept_terms", "version: text"},
      {"connect_console_cable", "args: ConsoleConnectArgs"},
      {"connect_device", "deviceId: text"},
      {"console_send_break", "sessionId: text"},
      {"delete_api_session", "id: text"},
      {"delete_auth_profile", "name: text"},
      {"delete_capture", "id: text"},
      {"delete_device", "id: text"},
      {"delete_group", "path: text"},
      {"diff_captures", "a: text; b: text"},
      {"disconnect_console_session", "sessionId: text"},
      {"disconnect_local_session", "sessionId: text"},
      {"disconnect_session", "sessionId: text"},
      {"enroll_api_session_secret", "apiSessionId: text; value: text"},
      {"enroll_secret", "profileName: text; value: text"},
      {"export_connections", "destination: path"},
      {"export_session", "args: ExportSessionArgs"},
      {"export_settings_bundle", "destination: path; preferences: text?; devices: text?"},
      {"files_cancel", "transferId: text"},
      {"files_check_conflicts", "args: FilesConflictArgs"},
      {"files_connect", "deviceId: text"},
      {"files_delete", "sessionId: text; path: text; recursive: boolean"},
      {"files_disconnect", "sessionId: text"},
      {"files_enqueue", "args: FilesEnqueueArgs"},
      {"files_list_dir", "sessionId: text; path: text"},
      {"files_local_delete", "path: text; recursive: boolean"},
      {"files_local_list_dir", "path: text?"},
      {"files_local_mkdir", "path: text"},
      {"files_local_rename", "from: text; to: text"},
      {"files_mkdir", "sessionId: text; path: text"},
      {"files_reconnect", "sessionId: text"},
      {"files_rename", "sessionId: text; from: text; to: text"},
      {"files_retry", "transferId: text"},
      {"import_connections",
       "devices: list of DeviceInput; replace: list of texts?; skip: list of texts?; createProfiles: boolean?"},
      {"import_settings_bundle", "path: path"},
      {"local_endpoint_clear_token", "id: text"},
      {"local_endpoint_delete", "id: text"},
      {"local_endpoint_set_token", "id: text; value: text"},
      {"local_endpoint_upsert", "endpoint: LocalEndpoint"},
      {"open_local_shell", "params: OpenParams"},
      {"pcap_capture_start", "request: CaptureStartRequest"},
      {"pcap_capture_stop", "captureId: text"},
      {"pcap_close", "captureId: text"},
      {"pcap_conversations", "captureId: text; by: text; limit: u32"},
      {"pcap_findings", "captureId: text"},
      {"pcap_open_file", "path: text"},
      {"pcap_overview", "captureId: text"},
      {"pcap_packet_bytes", "captureId: text; number: u64"},
      {"pcap_packet_detail", "captureId: text; number: u64"},
      {"pcap_protocol_tree", "captureId: text"},
      {"pcap_rows", "captureId: text; filter: text?; offset: u32; limit: u32"},
      {"pcap_validate_filter", "expr: text"},
      {"preview_import", "source: ImportSource; path: text"},
      {"preview_netbox_sync", "apiSessionId: text; activeOnly: boolean?"},
      {"probe_ssh_keys", "paths: list of texts"},
      {"read_capture", "id: text"},
      {"register_api_session", "id: text; endpoints: list of text pairs"},
      {"rename_group", "oldPath: text; newPath: text"},
      {"terminal_output_drawn", "sessionId: text; pageId: text; end: u64"},
      {"terminal_replay", "sessionId: text"},
      {"resize_pty", "sessionId: text; cols: u16; rows: u16"},
      {"respond_ask_user", "args: AskUserResponseArgs"},
      {"respond_propose_command", "args: ProposeCommandResponse"},
      {"restart_local_shell", "sessionId: text"},
      {"run_collection", "sessionId: text; commands: list of texts"},
      {"save_chat_snippet", "contents: text; suggestedName: text; destination: path?"},
      {"send_input", "sessionId: text; dataB64: text"},
      {"set_agent_chat_settings", "persistHistory: boolean; historyDir: path?; saveToFile: boolean; saveDir: path?"},
      {"set_developer_settings", "logToFile: boolean; logDir: path?; logLevel: text?"},
      {"set_device_group", "id: text; group: text?"},
      {"set_local_models_settings", "enabled: boolean; baseUrl: text?; numCtx: u32; keepAlive: text"},
      {"set_menu_checked", "id: text; checked: boolean"},
      {"set_pcap_dir", "dir: path?"},
      {"set_strict_tls", "enabled: boolean"},
      {"set_user_policies_dir", "dir: path?"},
      {"start_session_log", "args: StartLogArgs"},
      {"stop_session_log", "sessionId: text"},
      {"submit_kbi_answers", "args: SubmitKbiAnswersArgs"},
      {"test_secret_resolve", "profileName: text"},
      {"update_api_session", "id: text; input: ApiSessionInput"},
      {"update_auth_profile", "name: text; input: AuthProfile"},
      {"update_device", "id: text; input: DeviceInput"},
      {"verify_host_key", "args: VerifyHostKeyArgs"},
      {"weak_crypto_decision", "args: WeakCryptoDecisionArgs"},
      {"plugin:opener|open_url", "url: text?"},
      {"plugin:clipboard-manager|write_text", "text: text?"},
      {"plugin:dialog|open", "options: DialogOptions?"},
      {"plugin:dialog|save", "options: DialogOptions?"},
  };
  return rows;
}

// Commands without a JSON parameter, for which describe_arguments gives an empty text. They may
// still take parameters of other kinds, so this set is wider than the one in CountsAndNames. The
// 53 names here and the 114 rows of argument_table make 167 commands: the 155 own ones and the
// framework's 12.
const std::set<std::string> k_without_arguments = {"byok_status",
                                                   "captures_dir_path",
                                                   "chat_list",
                                                   "cloud_me",
                                                   "config_file_problem",
                                                   "cloud_signin_cancel",
                                                   "cloud_signin_start",
                                                   "cloud_signout",
                                                   "cloud_web_base_url",
                                                   "confirm_quit",
                                                   "developer_settings",
                                                   "files_enabled",
                                                   "files_local_roots",
                                                   "get_agent_chat_settings",
                                                   "get_local_models_settings",
                                                   "get_network_settings",
                                                   "get_policy_settings",
                                                   "list_api_sessions",
                                                   "list_auth_profiles",
                                                   "list_available_shells",
                                                   "list_captures",
                                                   "list_console_cables",
                                                   "list_console_driver_status",
                                                   "list_devices",
                                                   "list_groups",
                                                   "list_monospace_fonts",
                                                   "list_open_sessions",
                                                   "list_open_workspace",
                                                   "list_session_logs",
                                                   "local_endpoints_list",
                                                   "local_endpoints_status",
                                                   "local_models_status",
                                                   "network_state",
                                                   "open_log_dir",
                                                   "pcap_agent_access_enabled",
                                                   "pcap_captures_dir",
                                                   "pcap_configured_dir",
                                                   "pcap_enabled",
                                                   "pcap_filter_fields",
                                                   "pcap_list_interfaces",
                                                   "pcap_list_open",
                                                   "pcap_open_captures_dir",
                                                   "secret_backend_availability",
                                                   "terminal_enabled",
                                                   "plugin:app|version",
                                                   "plugin:app|name",
                                                   "plugin:app|identifier",
                                                   "plugin:deep-link|get_current",
                                                   "plugin:process|restart",
                                                   "plugin:updater|check",
                                                   "plugin:updater|download_and_install",
                                                   "plugin:clipboard-manager|read_text",
                                                   "file_dialog_places"};

// Joins the JSON parameters of one command into the form used by argument_table. For resize_pty
// the text grows from "sessionId: text" by "; cols: u16" and then by "; rows: u16". An empty
// result means that the command has no JSON parameter, and AgreesWithTheArgumentTable branches on
// that.
std::string describe_arguments(const CommandSpec& c) {
  std::string out;
  for (const auto& p : c.params) {
    if (!p.is_json()) continue;
    std::string kind;
    // The kind alone would not tell an AuthProfile from a DeviceInput, so records and enumerations
    // are shown by their type name. A record_list of BulkDeviceUpdate becomes "list of
    // BulkDeviceUpdate".
    switch (p.kind) {
      case ParamKind::record:
      case ParamKind::enumeration: kind = std::string(p.type_name); break;
      case ParamKind::record_list: kind = "list of " + std::string(p.type_name); break;
      // The words of to_text, such as "text" or "u16", end up in the compared string, so rewording
      // them there breaks the rows of argument_table.
      default: kind = std::string(to_text(p.kind));
    }
    // Added once the kind is complete, so it marks the whole parameter as optional: "list of
    // texts?" in chat_set_scope is a list that may be left out.
    if (p.optional) kind += "?";
    // Goes by what has been written, not by the position, so parameters skipped above leave no
    // stray "; " at the front.
    if (!out.empty()) out += "; ";
    out += std::string(p.key) + ": " + kind;
  }
  return out;
}

// The program's own commands; the framework's have a grant.
std::vector<CommandSpec> own_commands() {
  std::vector<CommandSpec> out;
  for (const auto& c : command_table()) {
    // The specs are copied, so their addresses differ from those in the table and cannot be
    // compared with what find_command returns.
    if (c.permission.empty()) out.push_back(c);
  }
  return out;
}

TEST(CommandTable, CountsAndNames) {
  const auto table = own_commands();
  EXPECT_EQ(table.size(), 155u);
  // Of the 155 own commands 35 run on the main thread, which leaves 120. Moving one from
  // RunsOn::main to RunsOn::task gives 34 and 121, so both figures have to be changed together.
  const auto main = std::count_if(table.begin(), table.end(), [](const auto& c) { return c.runs_on == RunsOn::main; });
  EXPECT_EQ(main, 35);
  EXPECT_EQ(static_cast<long>(table.size()) - main, 120);

  std::set<std::string> names;
  std::set<std::string> tasks_without_params;
  for (const auto& c : table) {
    // insert() reports false when the name was already there, so a duplicate fails here and is
    // named in the message.
    EXPECT_TRUE(names.insert(std::string(c.name)).second) << c.name;
    // Both bounds are reached: cloud_me has 8 characters and secret_backend_availability has 27. A
    // shorter or longer name needs the bound moved. Framework names such as
    // "plugin:updater|download_and_install" are longer, but own_commands has left them out.
    EXPECT_GE(c.name.size(), 8u) << c.name;
    EXPECT_LE(c.name.size(), 27u) << c.name;
    // An empty params list asks for more than having no JSON argument, as one parameter of any
    // kind keeps a command out. list_devices has no JSON argument and is still not expected below,
    // so it must either run on the main thread or take a parameter of another kind.
    if (c.runs_on == RunsOn::task && c.params.empty()) tasks_without_params.insert(std::string(c.name));
  }
  // Sets are compared, so the order of the names is free, while a missing name and an extra one
  // both fail.
  EXPECT_EQ(tasks_without_params,
            (std::set<std::string>{"list_monospace_fonts", "get_network_settings", "local_endpoints_status",
                                   "local_models_status", "get_local_models_settings", "list_available_shells",
                                   "list_console_driver_status", "captures_dir_path", "list_captures",
                                   "files_local_roots", "pcap_list_interfaces"}));
}

// Two marks set the framework's commands apart, a permission and the prefix "plugin:", and they
// have to agree. PageCallRouter::call_from goes by the prefix when it asks for a permit for a name
// that is not in the table, so an own command must not carry it.
TEST(CommandTable, FrameworkCommandsNeedTheirOwnGrant) {
  const auto acl = shell::FrameworkAcl::built_in();
  std::set<std::string> framework;
  for (const auto& c : command_table()) {
    if (c.permission.empty()) {
      EXPECT_FALSE(c.name.starts_with("plugin:")) << c.name;
      continue;
    }
    SCOPED_TRACE(std::string(c.name));
    framework.insert(std::string(c.name));
    // The permission is the full command name, the same form in which PageCallRouter passes a
    // plugin name to permit().
    EXPECT_EQ(c.permission, c.name);
    // The window "main" with the flag true is also what framework_grant asks for, so this checks
    // the answer the page's calls depend on.
    EXPECT_EQ(acl.check(c.permission, "main", true).verdict, shell::FrameworkAcl::Verdict::allowed);
    // The same permission asked for another window must not be allowed, which shows that the grant
    // hangs on the window as well as on the name. EXPECT_NE leaves open which other verdict comes
    // back.
    EXPECT_NE(acl.check(c.permission, "other", true).verdict, shell::FrameworkAcl::Verdict::allowed);
  }
  // The loop sees only commands that are in the table; this comparison also notices one that has
  // gone missing.
  EXPECT_EQ(framework,
            (std::set<std::string>{"plugin:app|version", "plugin:app|name", "plugin:app|identifier",
                                   "plugin:deep-link|get_current", "plugin:opener|open_url", "plugin:process|restart",
                                   "plugin:updater|check", "plugin:updater|download_and_install",
                                   "plugin:clipboard-manager|read_text", "plugin:clipboard-manager|write_text",
                                   "plugin:dialog|open", "plugin:dialog|save"}));
}

TEST(CommandTable, AgreesWithTheArgumentTable) {
  // The loop below finds each command in one of the two lists, so equal totals leave no room for a
  // row whose command is gone. If a command were removed and its row stayed, the sum would be 167
  // against a table of 166.
  EXPECT_EQ(argument_table().size() + k_without_arguments.size(), command_table().size());
  for (const auto& c : command_table()) {
    SCOPED_TRACE(std::string(c.name));
    const std::string mine = describe_arguments(c);
    // Without arguments the command must be in the list of names and must not have a row as well.
    // The continue then skips the row lookup, which would fail for it.
    if (mine.empty()) {
      EXPECT_TRUE(k_without_arguments.contains(std::string(c.name)));
      EXPECT_FALSE(argument_table().contains(std::string(c.name)));
      continue;
    }
    const auto it = argument_table().find(std::string(c.name));
    // ASSERT ends the test here because the next line reads through the iterator, and end() must
    // not be dereferenced. The commands after this one stay unchecked until the row exists.
    ASSERT_NE(it, argument_table().end());
    // The order of parameters counts too: with cols and rows swapped, resize_pty would give
    // "sessionId: text; rows: u16; cols: u16" and fail, although the arguments are the same.
    EXPECT_EQ(mine, it->second);
  }
}

// Checks the parameters by name only; no StateRegistry is asked. A command that takes a new state
// type needs that name added to the set. The check goes one way, so a listed name that no command
// uses passes.
TEST(CommandTable, StatesAndKeys) {
  const std::set<std::string_view> states = {
      "ConnectState", "SecretsState",  "TerminalsState", "PolicyState",     "ApiTrustState",  "CloudState",
      "ChatState",    "ApprovalState", "ExitState",      "SessionLogState", "ConsoleState",   "FilesState",
      "PcapState",    "ApiState",      "MenuState",      "NetworkWatch",    "InventoryStore", "FrameworkHost"};
  for (const auto& c : command_table()) {
    for (const auto& p : c.params) {
      if (p.kind == ParamKind::state) {
        EXPECT_TRUE(states.contains(p.type_name)) << c.name << " " << p.type_name;
      }
      // The underscore check further down lies outside both conditions, so it covers the keys of
      // states and of the app as well as the JSON ones.
      if (p.kind == ParamKind::app) {
        EXPECT_EQ(p.key, "app");
      }
      // camelCase keys: no underscores
      EXPECT_EQ(p.key.find('_'), std::string_view::npos) << c.name << " " << p.key;
    }
  }
}

TEST(CommandTable, ExactNameMatching) {
  // ASSERT, since the next line dereferences the pointer and a failed lookup gives null.
  ASSERT_NE(find_command("connect_device"), nullptr);
  EXPECT_EQ(find_command("connect_device")->name, "connect_device");
  // Near misses of a real name: a capital, a trailing space, the last letter missing, and the last
  // letter changed at equal length. Then come the empty name, a single letter and a name of more
  // than 27 characters. That last one begins with the real name pcap_agent_access_enabled, so a
  // lookup content with a matching prefix would wrongly find it.
  for (const char* other : {"Connect_device", "connect_device ", "connect_devic", "connect_devicf", "", "x",
                            "pcap_agent_access_enabled_and_more_than_27"}) {
    EXPECT_EQ(find_command(other), nullptr) << other;
  }
  // Compares addresses, not names: the lookup must return the table's own element, so
  // command_table() has to hand out the same storage on each call. Two entries with one name could
  // not both pass, because one lookup gives one address. This extends the check for duplicates to
  // the framework's commands, which CountsAndNames does not look at.
  for (const auto& c : command_table()) EXPECT_EQ(find_command(c.name), &c);
}

}  // namespace
}  // namespace velmora::bridge

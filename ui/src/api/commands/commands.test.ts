import { describe, expect, it } from "vitest";
import { rejected, track } from "../../test/settle";
import type {
  ApiSessionInput,
  CaptureStartRequest,
  ConnectParams,
  DeviceInput,
  LocalEndpoint,
  NetBoxApplyPayload,
} from "../generated/records";
import { createCommandClient, type CommandClient } from "./index";

const device: DeviceInput = {
  id: "core-1",
  host: "10.0.0.1",
  port: 22,
  vendor: "junos",
  group: "dc/core",
  color: null,
  tags: ["core"],
  auth: "lab",
  syntax_highlighting: true,
  quick_copy_paste: null,
  font_family: null,
  font_size: null,
  bold_color: null,
  jump_via: null,
  forward_agent: null,
};
const apiSession: ApiSessionInput = {
  id: "nb",
  name: "NetBox",
  vendor: "netbox",
  kind: "generic",
  host: null,
  console_id: null,
  base_url: "https://netbox.example/api",
  group: null,
  color: null,
  tags: [],
  auth: { scheme: "bearer" },
  secret: { backend: "keyring", key: "nb" },
};
const cable: ConnectParams = {
  port_path: "/dev/ttyUSB0",
  baud: 9600,
  vendor: "cisco_ios",
  data_bits: "eight",
  parity: "none",
  stop_bits: "one",
  flow_control: "none",
};
const capture: CaptureStartRequest = {
  interface: "3",
  bpf: "tcp port 22",
  snaplen: 262144,
  max_file_mb: 100,
  max_files: 5,
  max_duration_secs: 3600,
};
const endpoint: LocalEndpoint = {
  id: "lab-vllm",
  name: "Lab vLLM",
  kind: "openai_compat",
  base_url: "http://192.0.2.10:8000/v1",
  context_length: 32768,
};
const netbox: NetBoxApplyPayload = { adds: [device], updates: [{ id: "core-1", input: device }], deletes: ["old"] };
const transfer = {
  session_id: "f1",
  direction: "upload" as const,
  items: [{ source_path: "/tmp/a", dest_dir: "/home" }],
};

// Each wrapper, called as a view calls it, and the command and argument object
// that must reach the backend.
type Case = [name: keyof CommandClient, call: (c: CommandClient) => Promise<unknown>, cmd: string, args: object];
const cases: Case[] = [
  // inventory
  ["listDevices", (c) => c.listDevices(), "list_devices", {}],
  ["addDevice", (c) => c.addDevice(device), "add_device", { input: device }],
  ["updateDevice", (c) => c.updateDevice("core-1", device), "update_device", { id: "core-1", input: device }],
  [
    "bulkUpdateDevices",
    (c) => c.bulkUpdateDevices([{ id: "core-1", input: device }]),
    "bulk_update_devices",
    { updates: [{ id: "core-1", input: device }] },
  ],
  ["deleteDevice", (c) => c.deleteDevice("core-1"), "delete_device", { id: "core-1" }],
  ["listGroups", (c) => c.listGroups(), "list_groups", {}],
  ["addGroup", (c) => c.addGroup("dc/edge"), "add_group", { path: "dc/edge" }],
  ["renameGroup", (c) => c.renameGroup("dc", "site1"), "rename_group", { oldPath: "dc", newPath: "site1" }],
  ["deleteGroup", (c) => c.deleteGroup("dc"), "delete_group", { path: "dc" }],
  ["setDeviceGroup", (c) => c.setDeviceGroup("core-1", null), "set_device_group", { id: "core-1", group: null }],
  ["listAuthProfiles", (c) => c.listAuthProfiles(), "list_auth_profiles", {}],
  [
    "addAuthProfile",
    (c) => c.addAuthProfile("lab", { username: "ops", secret: { backend: "env", var: "LAB_PW" } }),
    "add_auth_profile",
    { name: "lab", input: { username: "ops", secret: { backend: "env", var: "LAB_PW" } } },
  ],
  [
    "updateAuthProfile",
    (c) => c.updateAuthProfile("lab", { username: "ops", secret: { backend: "prompt" } }),
    "update_auth_profile",
    { name: "lab", input: { username: "ops", secret: { backend: "prompt" } } },
  ],
  ["deleteAuthProfile", (c) => c.deleteAuthProfile("lab"), "delete_auth_profile", { name: "lab" }],
  [
    "previewImport",
    (c) => c.previewImport("ssh_config", "/home/u/.ssh/config"),
    "preview_import",
    { source: "ssh_config", path: "/home/u/.ssh/config" },
  ],
  [
    "importConnections",
    (c) => c.importConnections([device]),
    "import_connections",
    { devices: [device], replace: null, skip: null, createProfiles: null },
  ],
  [
    "previewNetboxSync",
    (c) => c.previewNetboxSync("nb", true),
    "preview_netbox_sync",
    { apiSessionId: "nb", activeOnly: true },
  ],
  ["applyNetboxSync", (c) => c.applyNetboxSync(netbox), "apply_netbox_sync", { payload: netbox }],
  [
    "exportConnections",
    (c) => c.exportConnections("/tmp/out.csv"),
    "export_connections",
    { destination: "/tmp/out.csv" },
  ],
  ["probeSshKeys", (c) => c.probeSshKeys(["/k1", "/k2"]), "probe_ssh_keys", { paths: ["/k1", "/k2"] }],
  // credentials
  ["secretBackendAvailability", (c) => c.secretBackendAvailability(), "secret_backend_availability", {}],
  ["testSecretResolve", (c) => c.testSecretResolve("lab"), "test_secret_resolve", { profileName: "lab" }],
  ["enrollSecret", (c) => c.enrollSecret("lab", "pw"), "enroll_secret", { profileName: "lab", value: "pw" }],
  // settings
  ["getPolicySettings", (c) => c.getPolicySettings(), "get_policy_settings", {}],
  ["setUserPoliciesDir", (c) => c.setUserPoliciesDir(null), "set_user_policies_dir", { dir: null }],
  ["getNetworkSettings", (c) => c.getNetworkSettings(), "get_network_settings", {}],
  ["setStrictTls", (c) => c.setStrictTls(true), "set_strict_tls", { enabled: true }],
  ["configFileProblem", (c) => c.configFileProblem(), "config_file_problem", {}],
  ["developerSettings", (c) => c.developerSettings(), "developer_settings", {}],
  [
    "setDeveloperSettings",
    (c) => c.setDeveloperSettings(true, null, "debug"),
    "set_developer_settings",
    { logToFile: true, logDir: null, logLevel: "debug" },
  ],
  ["openLogDir", (c) => c.openLogDir(), "open_log_dir", {}],
  ["getAgentChatSettings", (c) => c.getAgentChatSettings(), "get_agent_chat_settings", {}],
  [
    "setAgentChatSettings",
    (c) => c.setAgentChatSettings({ persistHistory: true, historyDir: null, saveToFile: false, saveDir: "/s" }),
    "set_agent_chat_settings",
    { persistHistory: true, historyDir: null, saveToFile: false, saveDir: "/s" },
  ],
  [
    "exportSettingsBundle",
    (c) => c.exportSettingsBundle("/b.json", "{}", null),
    "export_settings_bundle",
    { destination: "/b.json", preferences: "{}", devices: null },
  ],
  ["importSettingsBundle", (c) => c.importSettingsBundle("/b.json"), "import_settings_bundle", { path: "/b.json" }],
  ["listMonospaceFonts", (c) => c.listMonospaceFonts(), "list_monospace_fonts", {}],
  // shell and feature switches
  ["terminalEnabled", (c) => c.terminalEnabled(), "terminal_enabled", {}],
  ["filesEnabled", (c) => c.filesEnabled(), "files_enabled", {}],
  ["pcapEnabled", (c) => c.pcapEnabled(), "pcap_enabled", {}],
  ["networkState", (c) => c.networkState(), "network_state", {}],
  [
    "setMenuChecked",
    (c) => c.setMenuChecked("view-button-bar", false),
    "set_menu_checked",
    { id: "view-button-bar", checked: false },
  ],
  ["confirmQuit", (c) => c.confirmQuit(), "confirm_quit", {}],
  ["fileDialogPlaces", (c) => c.fileDialogPlaces(), "file_dialog_places", {}],
  // terminal sessions
  ["connectDevice", (c) => c.connectDevice("core-1"), "connect_device", { deviceId: "core-1" }],
  ["disconnectSession", (c) => c.disconnectSession("s1"), "disconnect_session", { sessionId: "s1" }],
  ["listOpenSessions", (c) => c.listOpenSessions(), "list_open_sessions", {}],
  ["sendInput", (c) => c.sendInput("s1", "bHM"), "send_input", { sessionId: "s1", dataB64: "bHM" }],
  [
    "terminalOutputDrawn",
    (c) => c.terminalOutputDrawn("s1", "p1", 65536),
    "terminal_output_drawn",
    { sessionId: "s1", pageId: "p1", end: 65536 },
  ],
  ["terminalReplay", (c) => c.terminalReplay("s1"), "terminal_replay", { sessionId: "s1" }],
  ["resizePty", (c) => c.resizePty("s1", 120, 40), "resize_pty", { sessionId: "s1", cols: 120, rows: 40 }],
  ["clearScrollback", (c) => c.clearScrollback("s1"), "clear_scrollback", { sessionId: "s1" }],
  [
    "verifyHostKey",
    (c) => c.verifyHostKey({ host: "10.0.0.1", port: 22, trust: true }),
    "verify_host_key",
    { args: { host: "10.0.0.1", port: 22, trust: true } },
  ],
  [
    "submitKbiAnswers",
    (c) => c.submitKbiAnswers({ host: "10.0.0.1", port: 22, answers: ["123456"] }),
    "submit_kbi_answers",
    { args: { host: "10.0.0.1", port: 22, answers: ["123456"] } },
  ],
  [
    "cancelKbi",
    (c) => c.cancelKbi({ host: "10.0.0.1", port: 2222 }),
    "cancel_kbi",
    { args: { host: "10.0.0.1", port: 2222 } },
  ],
  [
    "weakCryptoDecision",
    (c) => c.weakCryptoDecision({ host: "10.0.0.1", port: 22, accept: true, remember: false }),
    "weak_crypto_decision",
    { args: { host: "10.0.0.1", port: 22, accept: true, remember: false } },
  ],
  // local shells and serial consoles
  ["listAvailableShells", (c) => c.listAvailableShells(), "list_available_shells", {}],
  [
    "openLocalShell",
    (c) => c.openLocalShell({ program: "/bin/bash", args: ["-l"], label: "bash" }),
    "open_local_shell",
    { params: { program: "/bin/bash", args: ["-l"], label: "bash" } },
  ],
  ["restartLocalShell", (c) => c.restartLocalShell("l1"), "restart_local_shell", { sessionId: "l1" }],
  ["listConsoleCables", (c) => c.listConsoleCables(), "list_console_cables", {}],
  ["listConsoleDriverStatus", (c) => c.listConsoleDriverStatus(), "list_console_driver_status", {}],
  ["connectConsoleCable", (c) => c.connectConsoleCable(cable), "connect_console_cable", { args: cable }],
  ["consoleSendBreak", (c) => c.consoleSendBreak("c1"), "console_send_break", { sessionId: "c1" }],
  // session records
  [
    "startSessionLog",
    (c) => c.startSessionLog({ session_id: "s1", destination: "/logs/s1.log", timestamped: true }),
    "start_session_log",
    { args: { session_id: "s1", destination: "/logs/s1.log", timestamped: true } },
  ],
  ["stopSessionLog", (c) => c.stopSessionLog("s1"), "stop_session_log", { sessionId: "s1" }],
  ["listSessionLogs", (c) => c.listSessionLogs(), "list_session_logs", {}],
  [
    "exportSession",
    (c) =>
      c.exportSession({
        session_id: "s1",
        destination: "/x.age",
        encryption: { kind: "age_passphrase", passphrase: "p" },
      }),
    "export_session",
    { args: { session_id: "s1", destination: "/x.age", encryption: { kind: "age_passphrase", passphrase: "p" } } },
  ],
  [
    "captureCommand",
    (c) => c.captureCommand("s1", "show version"),
    "capture_command",
    { sessionId: "s1", command: "show version" },
  ],
  [
    "runCollection",
    (c) => c.runCollection("s1", ["show a", "show b"]),
    "run_collection",
    { sessionId: "s1", commands: ["show a", "show b"] },
  ],
  ["listCaptures", (c) => c.listCaptures(), "list_captures", {}],
  ["deleteCapture", (c) => c.deleteCapture("cap-1"), "delete_capture", { id: "cap-1" }],
  ["diffCaptures", (c) => c.diffCaptures("cap-1", "cap-2"), "diff_captures", { a: "cap-1", b: "cap-2" }],
  ["capturesDirPath", (c) => c.capturesDirPath(), "captures_dir_path", {}],
  // chats and agent prompts
  ["chatCreate", (c) => c.chatCreate("claude-x"), "chat_create", { model: "claude-x" }],
  ["chatDestroy", (c) => c.chatDestroy("c1"), "chat_destroy", { chatId: "c1" }],
  ["chatList", (c) => c.chatList(), "chat_list", {}],
  ["chatMessages", (c) => c.chatMessages("c1"), "chat_messages", { chatId: "c1" }],
  [
    "chatSetModel",
    (c) => c.chatSetModel("c1", "ollama:llama3"),
    "chat_set_model",
    { chatId: "c1", model: "ollama:llama3" },
  ],
  ["chatSetScope", (c) => c.chatSetScope("c1", null), "chat_set_scope", { chatId: "c1", deviceIds: null }],
  [
    "chatSetAutoApproveGets",
    (c) => c.chatSetAutoApproveGets("c1", true),
    "chat_set_auto_approve_gets",
    { chatId: "c1", enabled: true },
  ],
  ["chatSendMessage", (c) => c.chatSendMessage("c1", "hello"), "chat_send_message", { chatId: "c1", text: "hello" }],
  ["chatCancel", (c) => c.chatCancel("c1"), "chat_cancel", { chatId: "c1" }],
  [
    "saveChatSnippet",
    (c) => c.saveChatSnippet("x", "a.txt"),
    "save_chat_snippet",
    { contents: "x", suggestedName: "a.txt", destination: null },
  ],
  [
    "respondProposeCommand",
    (c) => c.respondProposeCommand({ request_id: "r1", verdict: { kind: "always_allow_regex", regex: "^show " } }),
    "respond_propose_command",
    { args: { request_id: "r1", verdict: { kind: "always_allow_regex", regex: "^show " } } },
  ],
  [
    "respondAskUser",
    (c) => c.respondAskUser({ request_id: "r2", answer: "yes" }),
    "respond_ask_user",
    { args: { request_id: "r2", answer: "yes" } },
  ],
  // own provider keys and local models
  ["byokStatus", (c) => c.byokStatus(), "byok_status", {}],
  ["byokSetKey", (c) => c.byokSetKey("anthropic", "k"), "byok_set_key", { provider: "anthropic", value: "k" }],
  ["byokClearKey", (c) => c.byokClearKey("openai"), "byok_clear_key", { provider: "openai" }],
  ["byokSetUse", (c) => c.byokSetUse(false), "byok_set_use", { value: false }],
  ["getLocalModelsSettings", (c) => c.getLocalModelsSettings(), "get_local_models_settings", {}],
  [
    "setLocalModelsSettings",
    (c) =>
      c.setLocalModelsSettings({ enabled: true, baseUrl: "http://127.0.0.1:11434", numCtx: 8192, keepAlive: "5m" }),
    "set_local_models_settings",
    { enabled: true, baseUrl: "http://127.0.0.1:11434", numCtx: 8192, keepAlive: "5m" },
  ],
  ["localModelsStatus", (c) => c.localModelsStatus(), "local_models_status", {}],
  ["localEndpointsList", (c) => c.localEndpointsList(), "local_endpoints_list", {}],
  ["localEndpointUpsert", (c) => c.localEndpointUpsert(endpoint), "local_endpoint_upsert", { endpoint }],
  ["localEndpointDelete", (c) => c.localEndpointDelete("lab-vllm"), "local_endpoint_delete", { id: "lab-vllm" }],
  [
    "localEndpointSetToken",
    (c) => c.localEndpointSetToken("lab-vllm", "t"),
    "local_endpoint_set_token",
    { id: "lab-vllm", value: "t" },
  ],
  [
    "localEndpointClearToken",
    (c) => c.localEndpointClearToken("lab-vllm"),
    "local_endpoint_clear_token",
    { id: "lab-vllm" },
  ],
  ["localEndpointsStatus", (c) => c.localEndpointsStatus(), "local_endpoints_status", {}],
  // file transfer
  ["filesConnect", (c) => c.filesConnect("core-1"), "files_connect", { deviceId: "core-1" }],
  ["filesReconnect", (c) => c.filesReconnect("f1"), "files_reconnect", { sessionId: "f1" }],
  ["filesDisconnect", (c) => c.filesDisconnect("f1"), "files_disconnect", { sessionId: "f1" }],
  ["filesListDir", (c) => c.filesListDir("f1", "."), "files_list_dir", { sessionId: "f1", path: "." }],
  ["filesMkdir", (c) => c.filesMkdir("f1", "/home/new"), "files_mkdir", { sessionId: "f1", path: "/home/new" }],
  ["filesRename", (c) => c.filesRename("f1", "/a", "/b"), "files_rename", { sessionId: "f1", from: "/a", to: "/b" }],
  [
    "filesDelete",
    (c) => c.filesDelete("f1", "/a", true),
    "files_delete",
    { sessionId: "f1", path: "/a", recursive: true },
  ],
  ["filesLocalListDir", (c) => c.filesLocalListDir("/home"), "files_local_list_dir", { path: "/home" }],
  ["filesLocalRoots", (c) => c.filesLocalRoots(), "files_local_roots", {}],
  ["filesLocalMkdir", (c) => c.filesLocalMkdir("/tmp/n"), "files_local_mkdir", { path: "/tmp/n" }],
  [
    "filesLocalRename",
    (c) => c.filesLocalRename("/tmp/a", "/tmp/b"),
    "files_local_rename",
    { from: "/tmp/a", to: "/tmp/b" },
  ],
  [
    "filesLocalDelete",
    (c) => c.filesLocalDelete("/tmp/a", false),
    "files_local_delete",
    { path: "/tmp/a", recursive: false },
  ],
  ["filesCheckConflicts", (c) => c.filesCheckConflicts(transfer), "files_check_conflicts", { args: transfer }],
  [
    "filesEnqueue",
    (c) => c.filesEnqueue({ ...transfer, policy: "skip" }),
    "files_enqueue",
    { args: { ...transfer, policy: "skip" } },
  ],
  ["filesCancel", (c) => c.filesCancel("t1"), "files_cancel", { transferId: "t1" }],
  ["listOpenWorkspace", (c) => c.listOpenWorkspace(), "list_open_workspace", {}],
  ["filesRetry", (c) => c.filesRetry("t1"), "files_retry", { transferId: "t1" }],
  // packet capture
  ["pcapOpenFile", (c) => c.pcapOpenFile("/x.pcapng"), "pcap_open_file", { path: "/x.pcapng" }],
  ["pcapListOpen", (c) => c.pcapListOpen(), "pcap_list_open", {}],
  ["pcapClose", (c) => c.pcapClose("p1"), "pcap_close", { captureId: "p1" }],
  [
    "pcapRows",
    (c) => c.pcapRows("p1", "tcp", 500, 100),
    "pcap_rows",
    { captureId: "p1", filter: "tcp", offset: 500, limit: 100 },
  ],
  ["pcapPacketDetail", (c) => c.pcapPacketDetail("p1", 7), "pcap_packet_detail", { captureId: "p1", number: 7 }],
  ["pcapPacketBytes", (c) => c.pcapPacketBytes("p1", 7), "pcap_packet_bytes", { captureId: "p1", number: 7 }],
  [
    "pcapConversations",
    (c) => c.pcapConversations("p1", "bytes", 50),
    "pcap_conversations",
    { captureId: "p1", by: "bytes", limit: 50 },
  ],
  ["pcapFindings", (c) => c.pcapFindings("p1"), "pcap_findings", { captureId: "p1" }],
  ["pcapProtocolTree", (c) => c.pcapProtocolTree("p1"), "pcap_protocol_tree", { captureId: "p1" }],
  ["pcapOverview", (c) => c.pcapOverview("p1"), "pcap_overview", { captureId: "p1" }],
  [
    "pcapValidateFilter",
    (c) => c.pcapValidateFilter("tcp.port == 22"),
    "pcap_validate_filter",
    { expr: "tcp.port == 22" },
  ],
  ["pcapListInterfaces", (c) => c.pcapListInterfaces(), "pcap_list_interfaces", {}],
  ["pcapOpenCapturesDir", (c) => c.pcapOpenCapturesDir(), "pcap_open_captures_dir", {}],
  ["pcapCapturesDir", (c) => c.pcapCapturesDir(), "pcap_captures_dir", {}],
  ["pcapConfiguredDir", (c) => c.pcapConfiguredDir(), "pcap_configured_dir", {}],
  ["setPcapDir", (c) => c.setPcapDir("/caps"), "set_pcap_dir", { dir: "/caps" }],
  ["pcapCaptureStart", (c) => c.pcapCaptureStart(capture), "pcap_capture_start", { request: capture }],
  ["pcapCaptureStop", (c) => c.pcapCaptureStop("live-1"), "pcap_capture_stop", { captureId: "live-1" }],
  // controller API sessions
  ["listApiSessions", (c) => c.listApiSessions(), "list_api_sessions", {}],
  ["addApiSession", (c) => c.addApiSession(apiSession), "add_api_session", { input: apiSession }],
  [
    "updateApiSession",
    (c) => c.updateApiSession("nb", apiSession),
    "update_api_session",
    { id: "nb", input: apiSession },
  ],
  ["deleteApiSession", (c) => c.deleteApiSession("nb"), "delete_api_session", { id: "nb" }],
  [
    "enrollApiSessionSecret",
    (c) => c.enrollApiSessionSecret("nb", "tok"),
    "enroll_api_session_secret",
    { apiSessionId: "nb", value: "tok" },
  ],
  [
    "registerApiSession",
    (c) => c.registerApiSession("nb", [["Devices", "/dcim/devices/"]]),
    "register_api_session",
    { id: "nb", endpoints: [["Devices", "/dcim/devices/"]] },
  ],
  [
    "apiSendRequest",
    (c) =>
      c.apiSendRequest(
        "nb",
        "GET",
        "/status/",
        [
          ["X-B", "2"],
          ["Accept", "json"],
        ],
        null,
      ),
    "api_send_request",
    {
      apiSessionId: "nb",
      method: "GET",
      path: "/status/",
      headers: [
        ["X-B", "2"],
        ["Accept", "json"],
      ],
      body: null,
    },
  ],
  [
    "apiSetSessionAuth",
    (c) => c.apiSetSessionAuth("nb", "X-Auth", "v"),
    "api_set_session_auth",
    { apiSessionId: "nb", header: "X-Auth", value: "v" },
  ],
  ["apiSessionHistory", (c) => c.apiSessionHistory("nb"), "api_session_history", { id: "nb" }],
  ["apiPendingCert", (c) => c.apiPendingCert("nb"), "api_pending_cert", { id: "nb" }],
  ["apiTrustCert", (c) => c.apiTrustCert("nb", "ab12"), "api_trust_cert", { id: "nb", sha256Hex: "ab12" }],
  ["closeApiSession", (c) => c.closeApiSession("nb"), "close_api_session", { id: "nb" }],
  // cloud account
  ["cloudSigninStart", (c) => c.cloudSigninStart(), "cloud_signin_start", {}],
  ["cloudSigninCancel", (c) => c.cloudSigninCancel(), "cloud_signin_cancel", {}],
  ["cloudMe", (c) => c.cloudMe(), "cloud_me", {}],
  ["cloudSignout", (c) => c.cloudSignout(), "cloud_signout", {}],
  ["cloudAcceptTerms", (c) => c.cloudAcceptTerms("2025-01"), "cloud_accept_terms", { version: "2025-01" }],
  ["cloudWebBaseUrl", (c) => c.cloudWebBaseUrl(), "cloud_web_base_url", {}],
  // the rest
  ["pcapAgentAccessEnabled", (c) => c.pcapAgentAccessEnabled(), "pcap_agent_access_enabled", {}],
  ["readCapture", (c) => c.readCapture("cap-1"), "read_capture", { id: "cap-1" }],
  ["disconnectLocalSession", (c) => c.disconnectLocalSession("l1"), "disconnect_local_session", { sessionId: "l1" }],
  [
    "disconnectConsoleSession",
    (c) => c.disconnectConsoleSession("c1"),
    "disconnect_console_session",
    { sessionId: "c1" },
  ],
  ["pcapFilterFields", (c) => c.pcapFilterFields(), "pcap_filter_fields", {}],
  // the framework's commands
  ["appVersion", (c) => c.appVersion(), "plugin:app|version", {}],
  ["appName", (c) => c.appName(), "plugin:app|name", {}],
  ["appIdentifier", (c) => c.appIdentifier(), "plugin:app|identifier", {}],
  ["deepLinkGetCurrent", (c) => c.deepLinkGetCurrent(), "plugin:deep-link|get_current", {}],
  [
    "openerOpenUrl",
    (c) => c.openerOpenUrl("https://example.com/"),
    "plugin:opener|open_url",
    { url: "https://example.com/" },
  ],
  ["processRestart", (c) => c.processRestart(), "plugin:process|restart", {}],
  ["updaterCheck", (c) => c.updaterCheck(), "plugin:updater|check", {}],
  ["updaterDownloadAndInstall", (c) => c.updaterDownloadAndInstall(), "plugin:updater|download_and_install", {}],
  ["clipboardManagerReadText", (c) => c.clipboardManagerReadText(), "plugin:clipboard-manager|read_text", {}],
  [
    "clipboardManagerWriteText",
    (c) => c.clipboardManagerWriteText("x"),
    "plugin:clipboard-manager|write_text",
    { text: "x" },
  ],
  ["dialogOpen", (c) => c.dialogOpen({ multiple: false }), "plugin:dialog|open", { options: { multiple: false } }],
  ["dialogSave", (c) => c.dialogSave(null), "plugin:dialog|save", { options: null }],
];

// The wrappers whose command has no result: they resolve to nothing even when
// the backend answers with a value.
const dropsResult = new Set<string>([
  "add_device",
  "update_device",
  "delete_device",
  "add_group",
  "rename_group",
  "delete_group",
  "set_device_group",
  "add_auth_profile",
  "update_auth_profile",
  "delete_auth_profile",
  "enroll_secret",
  "set_user_policies_dir",
  "set_strict_tls",
  "set_agent_chat_settings",
  "set_menu_checked",
  "confirm_quit",
  "disconnect_session",
  "send_input",
  "terminal_output_drawn",
  "resize_pty",
  "clear_scrollback",
  "verify_host_key",
  "submit_kbi_answers",
  "cancel_kbi",
  "weak_crypto_decision",
  "restart_local_shell",
  "console_send_break",
  "stop_session_log",
  "delete_capture",
  "chat_destroy",
  "chat_set_model",
  "chat_set_scope",
  "chat_set_auto_approve_gets",
  "chat_send_message",
  "chat_cancel",
  "respond_propose_command",
  "respond_ask_user",
  "byok_set_key",
  "byok_clear_key",
  "byok_set_use",
  "set_local_models_settings",
  "local_endpoint_upsert",
  "local_endpoint_delete",
  "local_endpoint_set_token",
  "local_endpoint_clear_token",
  "files_disconnect",
  "files_mkdir",
  "files_rename",
  "files_delete",
  "files_local_mkdir",
  "files_local_rename",
  "files_local_delete",
  "files_cancel",
  "pcap_validate_filter",
  "add_api_session",
  "update_api_session",
  "delete_api_session",
  "enroll_api_session_secret",
  "register_api_session",
  "api_set_session_auth",
  "api_trust_cert",
  "close_api_session",
  "cloud_signin_cancel",
  "cloud_signout",
  "cloud_accept_terms",
  "set_developer_settings",
  "open_log_dir",
  "pcap_close",
  "pcap_open_captures_dir",
  "set_pcap_dir",
  "plugin:opener|open_url",
  "plugin:process|restart",
  "plugin:updater|download_and_install",
  "plugin:clipboard-manager|write_text",
  "disconnect_local_session",
  "disconnect_console_session",
]);

function recordingClient(answer: (cmd: string) => Promise<unknown>) {
  const calls: [string, unknown][] = [];
  const client = createCommandClient(<T>(cmd: string, args?: object) => {
    calls.push([cmd, args]);
    return answer(cmd) as Promise<T>;
  });
  return { client, calls };
}

// "plugin:opener|open_url" → "openerOpenUrl", "list_devices" → "listDevices".
const functionName = (cmd: string) =>
  cmd.replace(/^plugin:/, "").replace(/[_|-]([a-z])/g, (_, c: string) => c.toUpperCase());

describe("command client", () => {
  it("has one wrapper per backend command, each named after its command", () => {
    const { client } = recordingClient(async () => null);
    expect(Object.keys(client).sort()).toEqual(cases.map(([name]) => name).sort());
    expect(new Set(cases.map(([, , cmd]) => cmd)).size).toBe(cases.length);
    for (const [name, , cmd] of cases) expect(functionName(cmd), cmd).toBe(name);
  });

  it.each(cases)("%s sends its command and settles as the backend says", async (_, call, cmd, args) => {
    const { client, calls } = recordingClient(async () => "answer");
    const result = await call(client);
    expect(calls).toStrictEqual([[cmd, args]]);
    // Passed through, or dropped where the command has no result.
    expect(result).toBe(dropsResult.has(cmd) ? undefined : "answer");

    const text = "inventory file is in error state — fix manually before editing in-app: line 3";
    const failing = recordingClient(() => Promise.reject(new Error(text)));
    expect(await rejected(track(call(failing.client)))).toBe(text);
  });

  it("sends a code block's typed path, or null without one", async () => {
    const { client, calls } = recordingClient(async () => null);
    await client.saveChatSnippet("x", "a.txt", "/tmp/a.txt");
    await client.saveChatSnippet("x", "a.txt");
    expect(calls).toStrictEqual([
      ["save_chat_snippet", { contents: "x", suggestedName: "a.txt", destination: "/tmp/a.txt" }],
      ["save_chat_snippet", { contents: "x", suggestedName: "a.txt", destination: null }],
    ]);
  });

  it("sends the local folder's path as null when none is given", async () => {
    const { client, calls } = recordingClient(async () => null);
    await client.filesLocalListDir();
    await client.filesLocalListDir(null);
    expect(calls).toEqual([
      ["files_local_list_dir", { path: null }],
      ["files_local_list_dir", { path: null }],
    ]);
  });
});

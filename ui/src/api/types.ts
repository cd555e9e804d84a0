// The backend's argument and result records as the page holds them. Keys are
// the backend's own snake_case field names; an absent optional value is null.

import type {
  AgentChatSettings,
  AgentChatSettingsInput,
  ApiSession,
  ApiSessionInput,
  AskUserResponseArgs,
  AuthProfile,
  AuthProfileSummary,
  AuthScheme,
  BackendAvailability,
  BulkDeviceUpdate,
  ByokStatus,
  CancelKbiArgs,
  CaptureMeta,
  CaptureRecord,
  CaptureSummary,
  ChatDeltaEvent,
  ChatDoneEvent,
  ChatIterationEvent,
  ChatMessage,
  ChatNoticeEvent,
  ChatSummary,
  ConnectParams,
  ConsoleDriverStatus,
  DeveloperSettings,
  Device,
  DeviceInput,
  DiffOp,
  DiffResult,
  DissectedField,
  DriverHint,
  EndpointModelInfo,
  EndpointStatus,
  ExportEncryption,
  ExportResult,
  ExportSessionArgs,
  FileDialogPlaces,
  Finding,
  FlowRow,
  HostKeyPrompt,
  HotplugEvent,
  KbiPrompt,
  KbiRequest,
  KeyPathVerdict,
  KeyProbe,
  LiveCaptureStatus,
  LocalEndpoint,
  LocalEndpointInfo,
  LocalModelInfo,
  LocalModelsSettings,
  LocalModelsSettingsInput,
  LocalModelsStatus,
  NetBoxApplyPayload,
  NetBoxUpdateDecision,
  NetworkStateChanged,
  OpenParams,
  PacketRow,
  PacketRows,
  PolicySettings,
  ProposeCommandResponse,
  ProposeVerdictWire,
  ProtocolLayer,
  SecretRef,
  SecretTestResult,
  SerialPortInfo,
  SessionClosed,
  SessionData,
  SessionExportResult,
  SessionLabel,
  SessionLogInfo,
  ShellInfo,
  SshKeyStatus,
  SshSessionInfo,
  StartLogArgs,
  StrictTlsSettings,
  SubmitKbiAnswersArgs,
  TokenUsage,
  ToolCallEvent,
  ToolOutputEvent,
  UsbInfo,
  VerifyHostKeyArgs,
  WeakCryptoDecisionArgs,
  WeakCryptoPrompt,
} from "./generated/records";

// ---- Inventory -------------------------------------------------------------

// Where a secret comes from and how an API request authenticates, from the
// unions' declared alternatives.
export type { AuthScheme, SecretRef };

export type SecretBackend = SecretRef["backend"];

/** A built-in vendor kind, or a custom vendor name that selects its policy. */
export type DeviceVendor =
  | "junos"
  | "cisco_ios"
  | "cisco_ios_xe"
  | "cisco_ios_xr"
  | "nxos"
  | "arista_eos"
  | "pan_os"
  | "unifi"
  | "linux"
  | "unknown"
  | (string & {});

// Device (a list_devices row) and DeviceInput (the device form: a key left
// out takes its default) come from the records' field tables.
export type { Device, DeviceInput };
export type {
  AgentChatSettings,
  AgentChatSettingsInput,
  BulkDeviceUpdate,
  DeveloperSettings,
  ExportResult,
  FileDialogPlaces,
  KeyProbe,
  LocalModelsSettings,
  LocalModelsSettingsInput,
  NetworkStateChanged,
  PolicySettings,
  StrictTlsSettings,
};
// The terminal sessions' records and the prompt answers, from their field tables.
export type {
  AskUserResponseArgs,
  CancelKbiArgs,
  ExportSessionArgs,
  HostKeyPrompt,
  KbiPrompt,
  KbiRequest,
  ProposeCommandResponse,
  SessionClosed,
  SessionData,
  SessionLabel,
  SessionLogInfo,
  SshSessionInfo,
  StartLogArgs,
  SubmitKbiAnswersArgs,
  VerifyHostKeyArgs,
  WeakCryptoDecisionArgs,
  WeakCryptoPrompt,
};

// A list_auth_profiles row and the credential test's answer, from their field tables.
export type { AuthProfileSummary, SecretTestResult };

export type AuthProfileInput = AuthProfile;

export type ImportSource = "ssh_config" | "csv" | "secure_crt" | "mt_putty" | "moba_xterm";

export interface ImportPreviewRow {
  id: string;
  host: string;
  port: number;
  username: string | null;
  vendor: string;
  group: string | null;
  jump_host: string | null;
  identity_key: string;
  collides: boolean;
}

export interface ImportPreview {
  rows: ImportPreviewRow[];
  identities: KeyProbe[];
  warnings: string[];
}

export interface ImportResult {
  added: number;
}

export interface NetBoxNewDevice {
  netbox_id: string;
  proposed_device_id: string;
  host: string;
  name: string;
  status: string;
  vendor_tag: string;
  group: string | null;
  tags: string[];
  collides: boolean;
}

export interface NetBoxFieldChange {
  field: "host" | "vendor" | "group";
  current: string | null;
  incoming: string | null;
}

export interface NetBoxChangedDevice {
  device_id: string;
  changes: NetBoxFieldChange[];
}

export interface NetBoxStaleDevice {
  device_id: string;
  netbox_id: string;
  host: string;
}

export interface NetBoxSyncPreview {
  fetched: number;
  new: NetBoxNewDevice[];
  changed: NetBoxChangedDevice[];
  stale: NetBoxStaleDevice[];
  unchanged: number;
  skipped: string[];
  warnings: string[];
}

export type { NetBoxApplyPayload, NetBoxUpdateDecision };

export interface NetBoxApplyResult {
  added: number;
  updated: number;
  deleted: number;
}

/** What loading a key file without a passphrase came to, as the backend writes it. */
export type { KeyPathVerdict, SshKeyStatus };

// ---- Credentials -----------------------------------------------------------

/** A credential backend's availability; only one that needs installing carries a remedy. */
export type { BackendAvailability };


// ---- Settings --------------------------------------------------------------

export interface SettingsBundle {
  preferences: string | null;
  devices: string | null;
}

export type NetworkState = "connected" | "disconnected";

// ---- Local shells and serial consoles ---------------------------------------

// ShellInfo, OpenParams (the page sends `program`, `label` and `args`; a key
// left out takes its default), the serial port records and ConnectParams come
// from the records' field tables.
export type {
  ConnectParams,
  ConsoleDriverStatus,
  DriverHint,
  HotplugEvent,
  OpenParams,
  SerialPortInfo,
  ShellInfo,
  UsbInfo,
};
export type {
  CaptureSummary,
  DissectedField,
  FlowRow,
  LiveCaptureStatus,
  PacketRow,
  PacketRows,
  ProtocolLayer,
};

export type DataBits = "five" | "six" | "seven" | "eight";
export type Parity = "none" | "odd" | "even";
export type StopBits = "one" | "two";
export type FlowControl = "none" | "software" | "hardware";

// ---- Session records -------------------------------------------------------

export type { ExportEncryption };


// A stored capture and what capturing and listing return (one without its
// content), from their field tables.
export type { CaptureMeta, CaptureRecord };

// An export's answer and a capture diff, from their field tables.
export type { DiffOp, DiffResult, SessionExportResult };

// ---- Chats and agent prompts -----------------------------------------------

// The chat list's rows and the payloads of a turn's chat events come from
// the records' field tables.
export type {
  ChatDeltaEvent,
  ChatDoneEvent,
  ChatIterationEvent,
  ChatNoticeEvent,
  ChatSummary,
  TokenUsage,
  ToolCallEvent,
  ToolOutputEvent,
};

export type { ChatMessage };

export type { ProposeVerdictWire };

// ---- Own provider keys and local models -------------------------------------

export type ByokProvider = "anthropic" | "openai";

export type { ByokStatus, EndpointModelInfo, EndpointStatus, LocalEndpoint, LocalEndpointInfo, LocalModelInfo, LocalModelsStatus };

export type LocalEndpointKind = "ollama" | "openai_compat";

// ---- File transfer ---------------------------------------------------------

export interface FilesSessionInfo {
  session_id: string;
  label: string;
  home: string;
}

export interface FileEntry {
  name: string;
  kind: "file" | "dir" | "symlink" | "other";
  size: number | null;
  mtime: number | null;
  perms: string | null;
  symlink_target: string | null;
}

export interface DirectoryListing {
  path: string;
  parent: string | null;
  entries: FileEntry[];
  truncated: boolean;
}

export interface LocalRoot {
  path: string;
  label: string;
}

export type Direction = "upload" | "download";
export type OverwritePolicy = "overwrite" | "skip";

export interface TransferItem {
  source_path: string;
  dest_dir: string;
}

export interface CheckConflictsArgs {
  session_id: string;
  direction: Direction;
  items: TransferItem[];
}

export interface EnqueueArgs extends CheckConflictsArgs {
  policy: OverwritePolicy;
}

export interface TransferTicket {
  id: string;
  direction: Direction;
  name: string;
}

export type TransferState = "queued" | "running" | "done" | "error" | "cancelled";

export interface TransferProgress {
  session_id: string;
  id: string;
  direction: Direction;
  state: TransferState;
  name: string;
  bytes_done: number;
  bytes_total: number | null;
  files_done: number;
  files_total: number | null;
  rate_bps: number | null;
  skipped: number;
  warnings: string[];
  error: string | null;
}

// ---- Packet capture --------------------------------------------------------

// A finding's severity is "high", "med", "low" or "info".
export type { Finding };

/** One row of the protocol hierarchy: protocol name, packets, bytes. */
export type ProtocolTreeRow = [string, number, number];

export interface CaptureInterface {
  name: string;
  description: string;
  up: boolean;
  loopback: boolean;
}

export interface CaptureStartRequest {
  interface: string;
  bpf: string | null;
  snaplen: number;
  max_file_mb: number;
  max_files: number;
  max_duration_secs: number | null;
}

// ---- Controller API sessions -------------------------------------------------

export type ApiEndpointKind = "site_manager" | "network_local" | "connector_proxy" | "generic";

/** A row of the session list shows the secret's backend alone ("none" without one). */
export type { ApiSession, ApiSessionInput };

/** A header as the user entered it: name, value. */
export type HeaderPair = [string, string];

/** A GET request of a controller's collections: request name, path. */
export type EndpointPair = [string, string];

export interface ApiResponse {
  status: number;
  body: string;
  truncated: boolean;
  headers: HeaderPair[];
}

// ---- Cloud account ---------------------------------------------------------

export interface AccountNotice {
  id: string;
  type: string;
  severity: string;
  title: string;
  body: string;
  created_at: string;
}

export interface MeResponse {
  user_id: string;
  org_id: string | null;
  requires_terms_acceptance: boolean;
  terms_version: string | null;
  terms_url: string | null;
  privacy_url: string | null;
  notices: AccountNotice[];
}

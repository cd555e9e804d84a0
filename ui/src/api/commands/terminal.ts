import type {
  CaptureMeta,
  ConnectParams,
  ConsoleDriverStatus,
  DiffResult,
  ExportSessionArgs,
  OpenParams,
  SerialPortInfo,
  SessionExportResult,
  SessionLabel,
  SessionLogInfo,
  ShellInfo,
  SshSessionInfo,
} from "../types";
import { run, type Invoke } from "./run";

export const sessionCommands = (invoke: Invoke) => ({
  connectDevice: (deviceId: string) => invoke<string>("connect_device", { deviceId }),
  disconnectSession: (sessionId: string) => run(invoke, "disconnect_session", { sessionId }),
  listOpenSessions: () => invoke<SshSessionInfo[]>("list_open_sessions", {}),
  /** `dataB64`: standard Base64; trailing "=" padding may be left out. */
  sendInput: (sessionId: string, dataB64: string) =>
    run(invoke, "send_input", { sessionId, dataB64 }),
  resizePty: (sessionId: string, cols: number, rows: number) =>
    run(invoke, "resize_pty", { sessionId, cols, rows }),
  clearScrollback: (sessionId: string) => run(invoke, "clear_scrollback", { sessionId }),
  // The prompt answers travel as one record under `args`, snake_case inside.
  verifyHostKey: (host: string, port: number, trust: boolean) =>
    run(invoke, "verify_host_key", { args: { host, port, trust } }),
  submitKbiAnswers: (host: string, port: number, answers: string[]) =>
    run(invoke, "submit_kbi_answers", { args: { host, port, answers } }),
  cancelKbi: (host: string, port: number) => run(invoke, "cancel_kbi", { args: { host, port } }),
  weakCryptoDecision: (host: string, port: number, accept: boolean, remember: boolean) =>
    run(invoke, "weak_crypto_decision", { args: { host, port, accept, remember } }),
});

export const localShellCommands = (invoke: Invoke) => ({
  listAvailableShells: () => invoke<ShellInfo[]>("list_available_shells", {}),
  openLocalShell: (params: OpenParams) => invoke<SessionLabel>("open_local_shell", { params }),
  restartLocalShell: (sessionId: string) => run(invoke, "restart_local_shell", { sessionId }),
  listConsoleCables: () => invoke<SerialPortInfo[]>("list_console_cables", {}),
  listConsoleDriverStatus: () => invoke<ConsoleDriverStatus>("list_console_driver_status", {}),
  connectConsoleCable: (args: ConnectParams) =>
    invoke<SessionLabel>("connect_console_cable", { args }),
  consoleSendBreak: (sessionId: string) => run(invoke, "console_send_break", { sessionId }),
});

export const sessionRecordCommands = (invoke: Invoke) => ({
  startSessionLog: (sessionId: string, destination: string, timestamped: boolean) =>
    invoke<SessionLogInfo>("start_session_log", {
      args: { session_id: sessionId, destination, timestamped },
    }),
  stopSessionLog: (sessionId: string) => run(invoke, "stop_session_log", { sessionId }),
  listSessionLogs: () => invoke<SessionLogInfo[]>("list_session_logs", {}),
  exportSession: (args: ExportSessionArgs) =>
    invoke<SessionExportResult>("export_session", { args }),
  captureCommand: (sessionId: string, command: string) =>
    invoke<CaptureMeta>("capture_command", { sessionId, command }),
  runCollection: (sessionId: string, commands: string[]) =>
    invoke<CaptureMeta[]>("run_collection", { sessionId, commands }),
  listCaptures: () => invoke<CaptureMeta[]>("list_captures", {}),
  deleteCapture: (id: string) => run(invoke, "delete_capture", { id }),
  /** `a` is the older capture. */
  diffCaptures: (a: string, b: string) => invoke<DiffResult>("diff_captures", { a, b }),
  capturesDirPath: () => invoke<string>("captures_dir_path", {}),
});

import type {
  AgentChatSettings,
  AgentChatSettingsInput,
  DeveloperSettings,
  FileDialogPlaces,
  NetworkState,
  PolicySettings,
  SettingsBundle,
  StrictTlsSettings,
} from "../types";
import { run, type Invoke } from "./run";

export const settingsCommands = (invoke: Invoke) => ({
  getPolicySettings: () => invoke<PolicySettings>("get_policy_settings", {}),
  setUserPoliciesDir: (dir: string | null) => run(invoke, "set_user_policies_dir", { dir }),
  getNetworkSettings: () => invoke<StrictTlsSettings>("get_network_settings", {}),
  setStrictTls: (enabled: boolean) => run(invoke, "set_strict_tls", { enabled }),
  configFileProblem: () => invoke<string | null>("config_file_problem", {}),
  developerSettings: () => invoke<DeveloperSettings>("developer_settings", {}),
  setDeveloperSettings: (logToFile: boolean, logDir: string | null, logLevel: string) =>
    invoke<unknown>("set_developer_settings", { logToFile, logDir, logLevel }),
  openLogDir: () => invoke<unknown>("open_log_dir", {}),
  getAgentChatSettings: () => invoke<AgentChatSettings>("get_agent_chat_settings", {}),
  // The settings object is the argument object: its keys are the arguments.
  setAgentChatSettings: (settings: AgentChatSettingsInput) =>
    run(invoke, "set_agent_chat_settings", { ...settings }),
  exportSettingsBundle: (destination: string, preferences: string | null, devices: string | null) =>
    invoke<unknown>("export_settings_bundle", { destination, preferences, devices }),
  importSettingsBundle: (path: string) => invoke<SettingsBundle>("import_settings_bundle", { path }),
  listMonospaceFonts: () => invoke<string[]>("list_monospace_fonts", {}),
});

export const shellCommands = (invoke: Invoke) => ({
  terminalEnabled: () => invoke<boolean>("terminal_enabled", {}),
  filesEnabled: () => invoke<boolean>("files_enabled", {}),
  pcapEnabled: () => invoke<boolean>("pcap_enabled", {}),
  networkState: () => invoke<NetworkState>("network_state", {}),
  setMenuChecked: (id: string, checked: boolean) => run(invoke, "set_menu_checked", { id, checked }),
  confirmQuit: () => run(invoke, "confirm_quit", {}),
  /** Whether the program has its window (and the system's file dialogs), and the folders a typed path starts in. */
  fileDialogPlaces: () => invoke<FileDialogPlaces>("file_dialog_places", {}),
});

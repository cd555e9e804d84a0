// The desktop framework's own commands that the page's grant allows: the
// opener, the file dialogs, the updater, process restart and the app version.
import { run, type Invoke } from "./run";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  directory?: boolean;
  multiple?: boolean;
}

/** An update that the updater found; `rid` is the framework's handle for installing it. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

/** One progress event of an update download. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export const frameworkCommands = (invoke: Invoke) => ({
  openUrl: (url: string) => run(invoke, "plugin:opener|open_url", { url }),
  /** The chosen path, or null when the dialog was cancelled. */
  saveDialog: (options: SaveDialogOptions) =>
    invoke<string | null>("plugin:dialog|save", { options }),
  /** The chosen path, or null when the dialog was cancelled. */
  openDialog: (options: OpenDialogOptions) =>
    invoke<string | null>("plugin:dialog|open", { options: { ...options, multiple: false } }),
  appVersion: () => invoke<string>("plugin:app|version", {}),
  /** The available update, or null when this version is the latest. */
  updaterCheck: () => invoke<UpdateMetadata | null>("plugin:updater|check", {}),
  updaterDownloadAndInstall: (rid: number) =>
    run(invoke, "plugin:updater|download_and_install", { rid }),
  restart: () => run(invoke, "plugin:process|restart", {}),
});

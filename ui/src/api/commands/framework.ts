// The desktop framework's own commands that the page's grant allows (the
// opener, the file dialogs, the updater, process restart and the app
// version), under the names the views use, over their generated functions.
import type { DialogOptions } from "../types";
import { hasWebKitBridge, type WebKitHost } from "../webkit";
import type { CommandClient } from "./client";

/**
 * A page served to a browser has no desktop opener behind the backend: the
 * browser opens web and mail links itself, in a new tab.
 */
function openInBrowser(url: string): boolean {
  if (typeof window === "undefined" || hasWebKitBridge(window as unknown as WebKitHost)) return false;
  if (!/^(https?:\/\/|mailto:)/i.test(url)) return false;
  window.open(url, "_blank", "noopener,noreferrer");
  return true;
}

export type SaveDialogOptions = Pick<DialogOptions, "title" | "defaultPath" | "filters">;
export type OpenDialogOptions = Omit<DialogOptions, "defaultPath" | "multiple">;

/** One progress event of an update download. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export const frameworkCommands = (client: CommandClient) => ({
  openUrl: async (url: string): Promise<void> => {
    try {
      await client.openerOpenUrl(url);
    } catch (err) {
      if (!openInBrowser(url)) throw err;
    }
  },
  /** The chosen path, or null when the dialog was cancelled. */
  saveDialog: (options: SaveDialogOptions) => client.dialogSave(options),
  /** The chosen path, or null when the dialog was cancelled; one file at most. */
  openDialog: async (options: OpenDialogOptions): Promise<string | null> => {
    const chosen = await client.dialogOpen({ ...options, multiple: false });
    return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
  },
  appVersion: () => client.appVersion(),
  /** The available update, or null when this version is the latest. */
  updaterCheck: () => client.updaterCheck(),
  updaterDownloadAndInstall: () => client.updaterDownloadAndInstall(),
  restart: () => client.processRestart(),
});

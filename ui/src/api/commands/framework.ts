// The desktop framework's own commands that the page's grant allows (the
// opener, the file dialogs, the updater, process restart and the app
// version), under the names the views use, over their generated functions.
import type { DialogOptions } from "../types";
import type { CommandClient } from "./index";

export type SaveDialogOptions = Pick<DialogOptions, "title" | "defaultPath" | "filters">;
export type OpenDialogOptions = Omit<DialogOptions, "defaultPath" | "multiple">;

/** One progress event of an update download. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export const frameworkCommands = (client: CommandClient) => ({
  openUrl: (url: string) => client.openerOpenUrl(url),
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

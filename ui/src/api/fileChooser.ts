// Choosing where a file goes or which file to read. With the program's
// window the system's file chooser asks; without one (a browser on
// `velmora --serve`) the page asks with a path field of its own
// (PathPromptDialog), filled with a path in the folder that suits the file.
import { joinPath } from "../lib/typedPath";
import { askForPath } from "../stores/pathPrompt";
import { commandClient, frameworkClient } from "./commands";
import type { OpenDialogOptions, SaveDialogOptions } from "./commands/framework";
import type { FileDialogPlaces } from "./generated/records";
import { queryClient } from "./queryClient";
import { queryKeys } from "./queryKeys";

/** Whether the program has its window, and the folders a typed path starts in; asked once. */
export function fileDialogPlaces(): Promise<FileDialogPlaces> {
  return queryClient.fetchQuery({
    queryKey: queryKeys.fileDialogPlaces,
    queryFn: () => commandClient.fileDialogPlaces(),
    staleTime: Number.POSITIVE_INFINITY,
  });
}

/** Where to save a file (session logs, exports): the chosen path, or null when cancelled. */
export async function chooseSavePath(options: SaveDialogOptions & { title: string }): Promise<string | null> {
  const places = await fileDialogPlaces();
  if (places.window) return frameworkClient.saveDialog(options);
  return askForPath({
    kind: "save",
    title: options.title,
    defaultPath: joinPath(places.save_folder, options.defaultPath ?? ""),
  });
}

/** A folder (where captures or chat history go): the chosen path, or null when cancelled. */
export async function chooseFolder(title: string): Promise<string | null> {
  const places = await fileDialogPlaces();
  if (places.window) return frameworkClient.openDialog({ title, directory: true });
  return askForPath({ kind: "folder", title, defaultPath: joinPath(places.save_folder, "") });
}

/** A key file to read: the chosen path, or null when cancelled. */
export async function chooseKeyFile(options: OpenDialogOptions & { title: string }): Promise<string | null> {
  const places = await fileDialogPlaces();
  if (places.window) return frameworkClient.openDialog(options);
  return askForPath({ kind: "open", title: options.title, defaultPath: joinPath(places.key_folder, "") });
}

/** A file to read that the user saved earlier (a settings bundle): the chosen path, or null when cancelled. */
export async function chooseOpenPath(options: OpenDialogOptions & { title: string }): Promise<string | null> {
  const places = await fileDialogPlaces();
  if (places.window) return frameworkClient.openDialog(options);
  return askForPath({ kind: "open", title: options.title, defaultPath: joinPath(places.save_folder, "") });
}

/**
 * Where a chat's code block goes: undefined lets the backend show the
 * system's save dialog; else the typed path, or null when cancelled.
 */
export async function chooseSnippetPath(title: string, fileName: string): Promise<string | null | undefined> {
  const places = await fileDialogPlaces();
  if (places.window) return undefined;
  const settings = await queryClient.fetchQuery({
    queryKey: queryKeys.agentChatSettings,
    queryFn: () => commandClient.getAgentChatSettings(),
  });
  return askForPath({ kind: "save", title, defaultPath: joinPath(settings.save_dir, fileName) });
}

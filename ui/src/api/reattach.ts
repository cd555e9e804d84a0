// The program's sessions and transfers outlive the page: a page loaded while
// they run shows them again, as this browser last arranged them (split panes,
// the files tabs' local folders), and closing it while they run asks first.
import { appStore } from "../stores/appStore";
import { filesStore } from "../stores/files";
import {
  readWorkspaceMemory,
  workspaceMemoryOf,
  writeWorkspaceMemory,
  type WorkspaceMemory,
} from "../stores/workspaceMemory";
import { decodeBase64 } from "../lib/base64";
import { commandClient } from "./commands";
import { reloadingToReconnect } from "./reconnect";
import type { OpenWorkspace } from "./generated/records";

// The output each reattached terminal shows before its live output.
const replays = new Map<string, Uint8Array>();

/** What a reattached terminal had shown, handed out once. */
export function takeReplay(sessionId: string): Uint8Array | undefined {
  const bytes = replays.get(sessionId);
  replays.delete(sessionId);
  return bytes;
}

/**
 * Adds a tab for each open session the page has none for, and a row for each
 * unfinished transfer; the tabs it adds take the splits and local folders of
 * `memory`.
 */
export function reattachWorkspace(open: OpenWorkspace, memory: WorkspaceMemory = readWorkspaceMemory()): void {
  const store = appStore.getState();
  const known = new Set(store.sessions.map((t) => t.sessionId));
  const activeBefore = store.activeTabId;
  for (const t of open.terminals) {
    if (known.has(t.session_id)) continue;
    const bytes = decodeBase64(t.scrollback_b64);
    if (bytes && bytes.length > 0) replays.set(t.session_id, bytes);
    if (t.kind === "local") {
      appStore.getState().openShellTab(t.session_id, t.display_name);
    } else if (t.kind === "console") {
      appStore.getState().addSession(t.session_id, `console-${t.display_name}`, "console", t.display_name);
      appStore.getState().setSessionLabel(t.session_id, t.display_name);
    } else {
      appStore.getState().addSession(t.session_id, t.device_id);
    }
  }
  for (const f of open.files) {
    if (known.has(f.session_id)) continue;
    // "." is the remote home; the listing answers with its full path.
    filesStore.getState().ensurePane(f.session_id, ".");
    const folder = memory.localFolders[f.session_id];
    if (folder !== undefined) filesStore.getState().setCwd(f.session_id, "local", folder);
    appStore.getState().openFilesTab(f.session_id, f.device_id);
  }
  const added = new Set(appStore.getState().sessions.map((t) => t.sessionId));
  for (const id of known) added.delete(id);
  const splits = Object.entries(memory.splits).filter(([owner]) => added.has(owner));
  appStore.getState().restoreSplits(Object.fromEntries(splits));
  const files = filesStore.getState();
  for (const update of open.transfers) {
    if (!files.transfers.has(update.id)) files.applyTransferUpdate(update);
  }
  if (activeBefore !== null) appStore.getState().setActiveTab(activeBefore);
}

let remembering = false;

/** Keeps the page's arrangement of the workspace in local storage from now on, whenever it changes. */
function rememberWorkspace(): void {
  if (remembering) return;
  remembering = true;
  let written: string | null = null;
  let seen: [unknown, unknown] = [null, null];
  const save = () => {
    const { sessions } = appStore.getState();
    const { panes } = filesStore.getState();
    // Most changes of the stores (chat text, transfer progress) leave both alone.
    if (seen[0] === sessions && seen[1] === panes) return;
    seen = [sessions, panes];
    const memory = workspaceMemoryOf(sessions, (id) => panes[id]?.localCwd ?? null);
    if (JSON.stringify(memory) !== written) written = writeWorkspaceMemory(memory);
  };
  appStore.subscribe(save);
  filesStore.subscribe(save);
}

export async function restoreOpenWorkspace(): Promise<void> {
  const open = await commandClient.listOpenWorkspace().catch(() => null);
  if (open) reattachWorkspace(open);
  // Only now: the empty workspace of a page still loading would wipe what was kept.
  rememberWorkspace();
}

/** Whether leaving the page would leave sessions or transfers running unseen. */
export function workspaceBusy(): boolean {
  const live = appStore.getState().sessions.some((t) => !t.ended && (t.kind === "terminal" || t.kind === "files"));
  return live || filesStore.getState().activeTransferCount() > 0;
}

/** Asks before the page goes while something runs; returns the remover. */
export function guardPageClose(): () => void {
  const onBeforeUnload = (e: BeforeUnloadEvent) => {
    if (!workspaceBusy() || reloadingToReconnect()) return;
    e.preventDefault();
    // Older engines ask only when a text is set.
    e.returnValue = "";
  };
  window.addEventListener("beforeunload", onBeforeUnload);
  return () => window.removeEventListener("beforeunload", onBeforeUnload);
}

// The program's sessions and transfers outlive the page: a page loaded while
// they run shows them again, and closing it while they run asks first.
import { appStore } from "../stores/appStore";
import { filesStore } from "../stores/files";
import { decodeBase64 } from "../lib/base64";
import { commandClient } from "./commands";
import type { OpenWorkspace } from "./generated/records";

// The output each reattached terminal shows before its live output.
const replays = new Map<string, Uint8Array>();

/** What a reattached terminal had shown, handed out once. */
export function takeReplay(sessionId: string): Uint8Array | undefined {
  const bytes = replays.get(sessionId);
  replays.delete(sessionId);
  return bytes;
}

/** Adds a tab for each open session the page has none for, and a row for each unfinished transfer. */
export function reattachWorkspace(open: OpenWorkspace): void {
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
    appStore.getState().openFilesTab(f.session_id, f.device_id);
  }
  const files = filesStore.getState();
  for (const update of open.transfers) {
    if (!files.transfers.has(update.id)) files.applyTransferUpdate(update);
  }
  if (activeBefore !== null) appStore.getState().setActiveTab(activeBefore);
}

export async function restoreOpenWorkspace(): Promise<void> {
  const open = await commandClient.listOpenWorkspace().catch(() => null);
  if (open) reattachWorkspace(open);
}

/** Whether leaving the page would leave sessions or transfers running unseen. */
export function workspaceBusy(): boolean {
  const live = appStore.getState().sessions.some((t) => !t.ended && (t.kind === "terminal" || t.kind === "files"));
  return live || filesStore.getState().activeTransferCount() > 0;
}

/** Asks before the page goes while something runs; returns the remover. */
export function guardPageClose(): () => void {
  const onBeforeUnload = (e: BeforeUnloadEvent) => {
    if (!workspaceBusy()) return;
    e.preventDefault();
    // Older engines ask only when a text is set.
    e.returnValue = "";
  };
  window.addEventListener("beforeunload", onBeforeUnload);
  return () => window.removeEventListener("beforeunload", onBeforeUnload);
}

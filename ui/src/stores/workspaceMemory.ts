// What the page keeps of its own arrangement of the workspace across a
// reload: the split layouts of terminal tabs and each files tab's local
// folder, by session id. The sessions themselves come back from the backend;
// this record only puts them back where they were. A damaged value reads as
// nothing kept.
import { layoutLeaves, type PaneLayout } from "./layout";
import { STORAGE_KEYS } from "./preferences";
import { pageStorage, readKey, writeKey, type KeyValueStore } from "./storage";
import type { WorkspaceTab } from "./tabsSlice";

export interface WorkspaceMemory {
  /** The layout of each tab with split panes, by the tab's own session id. */
  splits: Record<string, PaneLayout>;
  /** The local folder of each files tab, by its session id. */
  localFolders: Record<string, string>;
}

// Deeper trees than any window holds are not a layout the page made.
const MAX_LAYOUT_DEPTH = 16;

function readLayout(value: unknown, depth = 0): PaneLayout | null {
  if (typeof value !== "object" || value === null || depth > MAX_LAYOUT_DEPTH) return null;
  const node = value as Record<string, unknown>;
  if (node.type === "leaf")
    return typeof node.sessionId === "string" ? { type: "leaf", sessionId: node.sessionId } : null;
  if (node.type !== "split" || (node.dir !== "row" && node.dir !== "col") || !Array.isArray(node.children)) return null;
  const children = node.children.map((c) => readLayout(c, depth + 1));
  if (children.length === 0 || children.some((c) => c === null)) return null;
  return { type: "split", dir: node.dir, children: children as PaneLayout[] };
}

function textEntries(value: unknown): [string, unknown][] {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? Object.entries(value) : [];
}

/** The kept record, with every entry that does not read as one left out. */
export function parseWorkspaceMemory(text: string | null): WorkspaceMemory {
  const memory: WorkspaceMemory = { splits: {}, localFolders: {} };
  if (text === null) return memory;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return memory;
  }
  const record = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  for (const [owner, node] of textEntries(record.splits)) {
    const layout = readLayout(node);
    const leaves = layout ? layoutLeaves(layout) : [];
    // A pane shown twice is no layout the page made.
    if (layout && leaves.includes(owner) && new Set(leaves).size === leaves.length) memory.splits[owner] = layout;
  }
  for (const [id, folder] of textEntries(record.localFolders)) {
    if (typeof folder === "string" && folder !== "") memory.localFolders[id] = folder;
  }
  return memory;
}

/** The record of the workspace as it is now: the open tabs' splits and the open files tabs' local folders. */
export function workspaceMemoryOf(
  sessions: readonly WorkspaceTab[],
  localFolderOf: (sessionId: string) => string | null,
): WorkspaceMemory {
  const memory: WorkspaceMemory = { splits: {}, localFolders: {} };
  for (const tab of sessions) {
    if (tab.layout && tab.splitWith === undefined) memory.splits[tab.sessionId] = tab.layout;
    if (tab.kind !== "files") continue;
    const folder = localFolderOf(tab.sessionId);
    if (folder !== null) memory.localFolders[tab.sessionId] = folder;
  }
  return memory;
}

export function readWorkspaceMemory(storage: KeyValueStore | null = pageStorage()): WorkspaceMemory {
  return parseWorkspaceMemory(readKey(STORAGE_KEYS.workspace, storage));
}

/** The text written, or null when storage did not take it. */
export function writeWorkspaceMemory(
  memory: WorkspaceMemory,
  storage: KeyValueStore | null = pageStorage(),
): string | null {
  const text = JSON.stringify(memory);
  return writeKey(STORAGE_KEYS.workspace, text, storage) ? text : null;
}

// The tabs slice of the page's store: the workspace tabs (terminal sessions,
// file, capture and API views), their split panes and which has the focus;
// and the rules that name and group them.
import {
  insertSubtree,
  layoutContains,
  layoutLeaves,
  leaf,
  neighbourAfterRemoval,
  removeLeaf,
  replaceLeaf,
  type PaneLayout,
} from "./layout";
import type { ApiRequest } from "./apiCollections";
import { newId } from "./preferences";
import { without, type SliceContext } from "./storeSlice";

/** The session kinds a terminal tab runs, as the backend names them. */
export type TerminalKind = "ssh" | "console" | "local";

/** What every tab has, whatever it shows. */
export interface TabBase {
  sessionId: string;
  /** The name the tab goes by: the device id, a shell's label, a capture's or controller's name. */
  deviceId: string;
  ended: boolean;
  customLabel?: string | null;
  splitWith?: string;
  layout?: PaneLayout;
}

/** What a tab shows. */
export type TabKind =
  | {
      kind: "terminal";
      terminal: TerminalKind;
      /** The device the agent knows the session by, where it differs from deviceId (a console's cable). */
      agentDeviceId?: string;
    }
  | { kind: "files" }
  | { kind: "capture" }
  | { kind: "api"; apiSessionId: string };

export type WorkspaceTab = TabBase & TabKind;
export type TerminalTab = Extract<WorkspaceTab, { kind: "terminal" }>;

export interface TabsState {
  sessions: WorkspaceTab[];
  activeTabId: string | null;
  activePaneId: string | null;
  lastPaneByTab: Record<string, string>;
  pendingApiLoad: Record<string, ApiRequest>;
}

export interface TabsActions {
  addSession(sessionId: string, deviceId: string, terminal?: "ssh" | "console", agentDeviceId?: string): void;
  openShellTab(sessionId: string, label: string): void;
  openApiTab(apiSessionId: string, name: string): void;
  launchApiRequest(apiSessionId: string, name: string, request: ApiRequest): void;
  consumeApiLoad(tabId: string): void;
  openFilesTab(sessionId: string, deviceId: string): void;
  openPcapTab(captureId: string, name: string): void;
  removeSession(id: string): void;
  moveSession(draggedId: string, targetId: string): void;
  movePaneInto(draggedTabId: string, targetPaneId: string, dir: "row" | "col", before: boolean): void;
  movePaneOut(paneId: string): void;
  clearAllSessions(): void;
  setActiveTab(id: string): void;
  setActivePane(paneId: string): void;
  markSessionEnded(id: string): void;
  markSessionReconnected(id: string): void;
  setSessionLabel(id: string, label: string | null): void;
  reconnectSession(oldId: string, newId: string): void;
  sortSessionsByLabel(): void;
  /** Splits terminal tabs of their own again by kept layouts, each keyed by its owner; panes not open are left out. */
  restoreSplits(layouts: Readonly<Record<string, PaneLayout>>): void;
}

// ---- Tab rules -------------------------------------------------------------------

/** The controller's request tab made active: the existing one, else a new one at the end. */
function apiTabShown(sessions: WorkspaceTab[], apiSessionId: string, name: string) {
  const existing = sessions.find((t) => t.kind === "api" && t.apiSessionId === apiSessionId);
  if (existing) return { sessions, activeTabId: existing.sessionId, activePaneId: existing.sessionId };
  const sessionId = `api:${apiSessionId}:${newId()}`;
  const tab: WorkspaceTab = { sessionId, deviceId: name, ended: false, kind: "api", apiSessionId };
  return { sessions: [...sessions, tab], activeTabId: sessionId, activePaneId: sessionId };
}

/** The records of a top-level tab's group: the tab and its split panes, in list order. */
export function tabGroup(sessions: readonly WorkspaceTab[], tabId: string): WorkspaceTab[] {
  return sessions.filter((s) => s.sessionId === tabId || s.splitWith === tabId);
}

/** The pane that has the focus: the active pane, else the tab's last pane, else the tab. */
export function focusedSessionId(
  state: Pick<TabsState, "sessions" | "activeTabId" | "activePaneId" | "lastPaneByTab">,
): string | null {
  const tabId = state.activeTabId;
  if (tabId === null) return null;
  const ids = tabGroup(state.sessions, tabId).map((s) => s.sessionId);
  if (state.activePaneId !== null && ids.includes(state.activePaneId)) return state.activePaneId;
  const last = state.lastPaneByTab[tabId];
  if (last !== undefined && ids.includes(last)) return last;
  return tabId;
}

export const isTerminalTab = (tab: WorkspaceTab): tab is TerminalTab => tab.kind === "terminal";

export type PaneEdge = "left" | "right" | "top" | "bottom";

/** Puts a tab's panes beside the pane `targetPaneId`, at its `edge`: what dropping the tab on that edge does. */
export function splitPaneAt(
  state: Pick<TabsActions, "movePaneInto">,
  draggedTabId: string,
  targetPaneId: string,
  edge: PaneEdge,
): void {
  state.movePaneInto(
    draggedTabId,
    targetPaneId,
    edge === "left" || edge === "right" ? "row" : "col",
    edge === "left" || edge === "top",
  );
}

/** The terminal tab a split of the active tab takes in: the next one after it, wrapping around; null when none. */
export function nextSplitTab(state: Pick<TabsState, "sessions" | "activeTabId">): string | null {
  const topLevel = state.sessions.filter((t) => t.splitWith === undefined);
  const at = topLevel.findIndex((t) => t.sessionId === state.activeTabId);
  if (at < 0 || !isTerminalTab(topLevel[at]!)) return null;
  const others = [...topLevel.slice(at + 1), ...topLevel.slice(0, at)];
  return others.find(isTerminalTab)?.sessionId ?? null;
}

/** What a tab is, for names that would otherwise repeat. */
function kindWord(t: WorkspaceTab): string {
  switch (t.kind) {
    case "files":
      return "files";
    case "capture":
      return "capture";
    case "api":
      return "API";
    case "terminal":
      return "terminal";
  }
}

/**
 * Labels by the tab rule: a custom label, else the device id numbered from
 * its second use; where tabs of different kinds share a device id, each
 * also says what it is ("lab · files").
 */
export function tabLabels(sessions: readonly WorkspaceTab[]): string[] {
  const kinds = new Map<string, Set<string>>();
  for (const s of sessions) {
    if (s.customLabel) continue;
    const set = kinds.get(s.deviceId) ?? new Set<string>();
    set.add(kindWord(s));
    kinds.set(s.deviceId, set);
  }
  const seen = new Map<string, number>();
  return sessions.map((s) => {
    if (s.customLabel) return s.customLabel;
    const base = (kinds.get(s.deviceId)?.size ?? 0) > 1 ? `${s.deviceId} · ${kindWord(s)}` : s.deviceId;
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    return n >= 2 ? `${base} (${n})` : base;
  });
}

/**
 * The labels of `shown`, records of `sessions`, under the whole-list rule: a
 * session has one name in the tab strip, the palette and every dialog, also
 * when split panes are left out of the view.
 */
export function labelsOf(sessions: readonly WorkspaceTab[], shown: readonly WorkspaceTab[]): string[] {
  const all = tabLabels(sessions);
  const byId = new Map(sessions.map((s, i) => [s.sessionId, all[i]!]));
  return shown.map((s) => byId.get(s.sessionId) ?? s.customLabel ?? s.deviceId);
}

/** The label of one record under the whole-list rule, or its id when no record has it. */
export function sessionLabelFor(sessions: readonly WorkspaceTab[], id: string): { label: string; resolved: boolean } {
  const index = sessions.findIndex((s) => s.sessionId === id);
  if (index < 0) return { label: id, resolved: false };
  return { label: tabLabels(sessions)[index]!, resolved: true };
}

/** The tab's panes: its layout, or its single leaf. */
export const tabLayout = (tab: WorkspaceTab): PaneLayout => tab.layout ?? leaf(tab.sessionId);

const labelCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

// ---- The slice -------------------------------------------------------------------

export function createTabsSlice({ set }: SliceContext<TabsState>): TabsState & TabsActions {
  const updateTab = (id: string, change: (t: WorkspaceTab) => WorkspaceTab) =>
    set((s) => {
      const index = s.sessions.findIndex((t) => t.sessionId === id);
      if (index < 0) return s;
      const next = change(s.sessions[index]!);
      if (next === s.sessions[index]) return s;
      const sessions = [...s.sessions];
      sessions[index] = next;
      return { sessions };
    });

  return {
    sessions: [],
    activeTabId: null,
    activePaneId: null,
    lastPaneByTab: {},
    pendingApiLoad: {},

    addSession: (sessionId, deviceId, terminal = "ssh", agentDeviceId) =>
      set((s) => {
        const tab: TerminalTab = { sessionId, deviceId, ended: false, kind: "terminal", terminal };
        if (agentDeviceId !== undefined && agentDeviceId !== deviceId) tab.agentDeviceId = agentDeviceId;
        return { sessions: [...s.sessions, tab], activeTabId: sessionId, activePaneId: sessionId };
      }),
    openShellTab: (sessionId, label) =>
      set((s) => ({
        sessions: [...s.sessions, { sessionId, deviceId: label, ended: false, kind: "terminal", terminal: "local" }],
        activeTabId: sessionId,
        activePaneId: sessionId,
      })),
    openApiTab: (apiSessionId, name) => set((s) => apiTabShown(s.sessions, apiSessionId, name)),
    launchApiRequest: (apiSessionId, name, request) =>
      set((s) => {
        const shown = apiTabShown(s.sessions, apiSessionId, name);
        return { ...shown, pendingApiLoad: { ...s.pendingApiLoad, [shown.activeTabId]: request } };
      }),
    consumeApiLoad: (tabId) =>
      set((s) => (tabId in s.pendingApiLoad ? { pendingApiLoad: without(s.pendingApiLoad, tabId) } : s)),
    openFilesTab: (sessionId, deviceId) =>
      set((s) => ({
        sessions: [...s.sessions, { sessionId, deviceId, ended: false, kind: "files" }],
        activeTabId: sessionId,
        activePaneId: sessionId,
      })),
    openPcapTab: (captureId, name) =>
      set((s) => {
        const open = s.sessions.some((t) => t.sessionId === captureId && t.kind === "capture");
        return {
          sessions: open
            ? s.sessions
            : [...s.sessions, { sessionId: captureId, deviceId: name, ended: false, kind: "capture" }],
          activeTabId: captureId,
          activePaneId: captureId,
        };
      }),
    removeSession: (id) =>
      set((s) => {
        const record = s.sessions.find((t) => t.sessionId === id);
        if (!record) return s;
        const owner = record.splitWith;
        if (owner !== undefined) {
          const ownerRecord = s.sessions.find((t) => t.sessionId === owner);
          let activePaneId = s.activePaneId;
          if (activePaneId === id && ownerRecord?.layout) {
            activePaneId = neighbourAfterRemoval(ownerRecord.layout, id);
          }
          const sessions = s.sessions
            .filter((t) => t.sessionId !== id)
            .map((t) => {
              if (t.sessionId !== owner || !t.layout) return t;
              const layout = removeLeaf(t.layout, id);
              const next = { ...t };
              if (layout === null) delete next.layout;
              else next.layout = layout;
              return next;
            });
          let lastPaneByTab = s.lastPaneByTab;
          if (lastPaneByTab[owner] === id) {
            lastPaneByTab = { ...lastPaneByTab, [owner]: activePaneId ?? owner };
          }
          return { sessions, activePaneId, lastPaneByTab };
        }
        const topLevel = s.sessions.filter((t) => t.splitWith === undefined);
        const position = topLevel.findIndex((t) => t.sessionId === id);
        const sessions = s.sessions.filter((t) => t.sessionId !== id && t.splitWith !== id);
        let activeTabId = s.activeTabId;
        if (activeTabId === id) {
          const rest = topLevel.filter((t) => t.sessionId !== id);
          activeTabId = (rest[position] ?? rest[position - 1])?.sessionId ?? null;
        }
        return { sessions, activeTabId, activePaneId: null, lastPaneByTab: without(s.lastPaneByTab, id) };
      }),
    moveSession: (draggedId, targetId) =>
      set((s) => {
        if (draggedId === targetId) return s;
        const from = s.sessions.findIndex((t) => t.sessionId === draggedId);
        const to = s.sessions.findIndex((t) => t.sessionId === targetId);
        if (from < 0 || to < 0) return s;
        const sessions = [...s.sessions];
        const [moved] = sessions.splice(from, 1);
        sessions.splice(to, 0, moved!);
        return { sessions };
      }),
    movePaneInto: (draggedTabId, targetPaneId, dir, before) =>
      set((s) => {
        const target = s.sessions.find((t) => t.sessionId === targetPaneId);
        const ownerId = target?.splitWith ?? target?.sessionId;
        const owner = s.sessions.find((t) => t.sessionId === ownerId);
        const dragged = s.sessions.find((t) => t.sessionId === draggedTabId);
        if (!owner || !dragged || owner.splitWith !== undefined || dragged.splitWith !== undefined) return s;
        if (owner.sessionId === dragged.sessionId || !isTerminalTab(owner) || !isTerminalTab(dragged)) return s;
        const ownerLayout = tabLayout(owner);
        if (!layoutContains(ownerLayout, targetPaneId)) return s;
        const subtree = tabLayout(dragged);
        const moved = new Set(layoutLeaves(subtree));
        const layout = insertSubtree(ownerLayout, targetPaneId, subtree, dir, before);
        const sessions = s.sessions.map((t) => {
          if (t.sessionId === owner.sessionId) return { ...t, layout };
          if (!moved.has(t.sessionId)) return t;
          const next: WorkspaceTab = { ...t, splitWith: owner.sessionId };
          delete next.layout;
          return next;
        });
        if (s.activeTabId !== dragged.sessionId) return { sessions };
        return {
          sessions,
          activeTabId: owner.sessionId,
          activePaneId: dragged.sessionId,
          lastPaneByTab: { ...s.lastPaneByTab, [owner.sessionId]: dragged.sessionId },
        };
      }),
    movePaneOut: (paneId) =>
      set((s) => {
        const pane = s.sessions.find((t) => t.sessionId === paneId);
        const ownerId = pane?.splitWith;
        const owner = s.sessions.find((t) => t.sessionId === ownerId && t.splitWith === undefined);
        if (!pane || ownerId === undefined || !owner) return s;
        const neighbour =
          s.activePaneId === paneId && owner.layout ? neighbourAfterRemoval(owner.layout, paneId) : s.activePaneId;
        const sessions = s.sessions.map((t) => {
          if (t.sessionId === ownerId) {
            const layout = t.layout ? removeLeaf(t.layout, paneId) : null;
            const next = { ...t };
            if (layout === null) delete next.layout;
            else next.layout = layout;
            return next;
          }
          if (t.sessionId !== paneId) return t;
          const next = { ...t };
          delete next.splitWith;
          return next;
        });
        let lastPaneByTab = s.lastPaneByTab;
        if (lastPaneByTab[ownerId] === paneId) {
          lastPaneByTab = { ...lastPaneByTab, [ownerId]: neighbour ?? ownerId };
        }
        return { sessions, lastPaneByTab, activeTabId: paneId, activePaneId: paneId };
      }),
    clearAllSessions: () => set({ sessions: [], activeTabId: null, activePaneId: null, lastPaneByTab: {} }),
    setActivePane: (paneId) =>
      set((s) => {
        const tabId = s.activeTabId;
        if (tabId === null || s.activePaneId === paneId) return s;
        if (!tabGroup(s.sessions, tabId).some((t) => t.sessionId === paneId)) return s;
        return { activePaneId: paneId, lastPaneByTab: { ...s.lastPaneByTab, [tabId]: paneId } };
      }),
    markSessionEnded: (id) => updateTab(id, (t) => (t.ended ? t : { ...t, ended: true })),
    markSessionReconnected: (id) => updateTab(id, (t) => (t.ended ? { ...t, ended: false } : t)),
    setSessionLabel: (id, label) =>
      updateTab(id, (t) => {
        const customLabel = label ? label : null;
        return t.customLabel === customLabel ? t : { ...t, customLabel };
      }),
    reconnectSession: (oldId, newId) =>
      set((s) => {
        if (!s.sessions.some((t) => t.sessionId === oldId)) return s;
        const swap = (id: string) => (id === oldId ? newId : id);
        const sessions = s.sessions.map((t) => {
          let next = t;
          if (t.sessionId === oldId) next = { ...next, sessionId: newId, ended: false };
          if (t.splitWith === oldId) next = { ...next, splitWith: newId };
          if (t.layout && layoutContains(t.layout, oldId))
            next = { ...next, layout: replaceLeaf(t.layout, oldId, newId) };
          return next;
        });
        const lastPaneByTab = Object.fromEntries(Object.entries(s.lastPaneByTab).map(([k, v]) => [swap(k), swap(v)]));
        return {
          sessions,
          activeTabId: s.activeTabId === null ? null : swap(s.activeTabId),
          activePaneId: s.activePaneId === null ? null : swap(s.activePaneId),
          lastPaneByTab,
        };
      }),
    setActiveTab: (id) =>
      set((s) => {
        const record = s.sessions.find((t) => t.sessionId === id);
        if (!record) return s;
        if (record.splitWith === undefined) {
          const last = s.lastPaneByTab[id];
          const inGroup = last !== undefined && tabGroup(s.sessions, id).some((t) => t.sessionId === last);
          return { activeTabId: id, activePaneId: inGroup ? last : id };
        }
        const owner = record.splitWith;
        return {
          activeTabId: owner,
          activePaneId: id,
          lastPaneByTab: { ...s.lastPaneByTab, [owner]: id },
        };
      }),
    sortSessionsByLabel: () =>
      set((s) => {
        if (s.sessions.length < 2) return s;
        const labels = tabLabels(s.sessions);
        const order = s.sessions.map((tab, i) => ({ tab, label: labels[i]! }));
        order.sort((a, b) => labelCollator.compare(a.label, b.label));
        return { sessions: order.map((o) => o.tab) };
      }),
    restoreSplits: (layouts) =>
      set((s) => {
        const single = new Set(
          s.sessions
            .filter((t) => isTerminalTab(t) && t.splitWith === undefined && t.layout === undefined)
            .map((t) => t.sessionId),
        );
        const ownerOf = new Map<string, string>();
        const layoutOf = new Map<string, PaneLayout>();
        const taken = (id: string) => ownerOf.has(id) || layoutOf.has(id);
        for (const [owner, saved] of Object.entries(layouts)) {
          if (!single.has(owner) || taken(owner)) continue;
          let layout: PaneLayout | null = saved;
          for (const id of layoutLeaves(saved)) {
            if (id !== owner && (!single.has(id) || taken(id))) layout = layout && removeLeaf(layout, id);
          }
          const panes = layout ? layoutLeaves(layout).filter((id) => id !== owner) : [];
          if (!layout || !layoutContains(layout, owner) || panes.length === 0) continue;
          layoutOf.set(owner, layout);
          for (const id of panes) ownerOf.set(id, owner);
        }
        if (layoutOf.size === 0) return s;
        const sessions = s.sessions.map((t) => {
          const layout = layoutOf.get(t.sessionId);
          if (layout) return { ...t, layout };
          const owner = ownerOf.get(t.sessionId);
          return owner === undefined ? t : { ...t, splitWith: owner };
        });
        const activeOwner = s.activeTabId === null ? undefined : ownerOf.get(s.activeTabId);
        if (activeOwner === undefined) return { sessions };
        return {
          sessions,
          activeTabId: activeOwner,
          activePaneId: s.activeTabId,
          lastPaneByTab: { ...s.lastPaneByTab, [activeOwner]: s.activeTabId! },
        };
      }),
  };
}

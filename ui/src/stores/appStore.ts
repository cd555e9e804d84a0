// The page's one store of state that is not a copy of backend data: layout,
// global dialogs, preferences, tabs and chats. Every action replaces what it
// changes with new values and returns the same state when nothing changes,
// so that selectors see changes by identity.
import { createStore, useStore, type StoreApi } from "zustand";
import * as prefs from "./preferences";
import type { ButtonChanges, Preferences } from "./preferences";
import { pageStorage, type KeyValueStore } from "./storage";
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

export type SidebarView = "ssh" | "apis" | "terminal" | "files" | "pcaps";
export type PaletteScope = "all" | "sessions";

export type { PaneLayout } from "./layout";

export interface WorkspaceTab {
  sessionId: string;
  deviceId: string;
  ended: boolean;
  kind?: "local" | "files" | "pcap" | "api";
  apiSessionId?: string;
  agentDeviceId?: string;
  customLabel?: string | null;
  splitWith?: string;
  layout?: PaneLayout;
}

export interface ChatTab {
  chatId: string;
  model: string;
  seq: number;
  scopedDeviceIds: string[] | null;
  autoApproveGets: boolean;
  customLabel?: string | null;
}

export const MAX_CHATS = 8;

/** A proposal payload as the backend sent it; the approval views read its fields. */
export type ProposalPayload = Record<string, unknown>;

/** A question of the agent that waits for the user's answer. */
export interface PendingQuestion {
  requestId: string;
  question: string;
}

export interface AppState {
  // layout
  activeDeviceId: string | null;
  sidebarCollapsed: boolean;
  sidebarView: SidebarView;
  chatPanelOpen: boolean;
  sessionInfoPanelOpen: boolean;
  // dialogs
  signinDialogOpen: boolean;
  settingsDialogOpen: boolean;
  settingsInitialTab: string | null;
  authProfileManagerOpen: boolean;
  /** The new-device dialog, open with the group it starts in. */
  newDeviceDialog: { group: string | null } | null;
  accountMenuOpen: boolean;
  importOpen: boolean;
  commandPaletteOpen: boolean;
  commandPaletteScope: PaletteScope;
  capturesDialogOpen: boolean;
  capturesPreselectSessionId: string | null;
  // preferences and hand-offs
  preferences: Preferences;
  pendingAgentPrompt: string | null;
  // tabs
  sessions: WorkspaceTab[];
  activeTabId: string | null;
  activePaneId: string | null;
  lastPaneByTab: Record<string, string>;
  pendingApiLoad: Record<string, unknown>;
  // chats
  chats: ChatTab[];
  activeChatId: string | null;
  chatSeq: number;
  pendingApprovalByChat: Record<string, ProposalPayload>;
  pendingApiCallByChat: Record<string, ProposalPayload>;
  completedUnfocusedByChat: Record<string, true>;
  /** Kept here, not in the chat view, so that a question survives a closed panel. */
  pendingQuestionByChat: Record<string, PendingQuestion>;
  defaultChatModel: string | null;
}

export interface AppActions {
  setActiveDeviceId(id: string | null): void;
  toggleSidebar(): void;
  setSidebarView(view: SidebarView): void;
  toggleSessionInfoPanel(): void;
  toggleChatPanel(): void;

  openSigninDialog(): void;
  closeSigninDialog(): void;
  openSettingsDialog(tab?: string): void;
  closeSettingsDialog(): void;
  openAuthProfileManager(): void;
  closeAuthProfileManager(): void;
  openNewDeviceDialog(group?: string | null): void;
  closeNewDeviceDialog(): void;
  setAccountMenuOpen(open: boolean): void;
  openImport(): void;
  closeImport(): void;
  toggleCommandPalette(): void;
  openCommandPalette(scope?: PaletteScope): void;
  closeCommandPalette(): void;
  openCaptures(sessionId?: string | null): void;
  closeCaptures(): void;
  consumeCapturesPreselect(): void;

  setAgentPrompt(text: string): void;
  consumeAgentPrompt(): string | null;

  setThemeId(id: string | null): void;
  setChatPanelWidth(width: number): void;
  setSidebarWidth(width: number): void;
  setWarnOnSessionClose(on: boolean): void;
  setTerminalFontSize(size: number | null): void;
  setTerminalFontFamily(family: string | null): void;
  setChatFontSize(size: number | null): void;
  setShowButtonBar(on: boolean): void;
  setShowBroadcastBar(on: boolean): void;
  setChatSendOnEnter(on: boolean): void;
  addButton(label: string, value: string, color?: string | null, target?: string | null): void;
  updateButton(buttonId: string, changes: ButtonChanges): void;
  removeButton(buttonId: string): void;
  addBar(name: string): void;
  renameBar(barId: string, name: string): void;
  removeBar(barId: string): void;
  setActiveBar(barId: string): void;
  cycleBar(step: 1 | -1): void;
  toggleGroupCollapsed(path: string): void;
  expandGroups(paths: readonly string[]): void;

  addSession(sessionId: string, deviceId: string, agentDeviceId?: string): void;
  openShellTab(sessionId: string, label: string): void;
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

  addChat(chatId: string, model: string): void;
  removeChat(chatId: string): void;
  setActiveChat(chatId: string): void;
  setChatModel(chatId: string, model: string): void;
  setChatScope(chatId: string, deviceIds: string[] | null): void;
  setChatAutoApproveGets(chatId: string, enabled: boolean): void;
  setChatLabel(chatId: string, label: string | null): void;
  applyRestoredChatLabels(labels: Record<string, string>, chatIds: readonly string[]): void;
  setChatPendingApproval(chatId: string, payload: ProposalPayload | null): void;
  setChatPendingApiCall(chatId: string, payload: ProposalPayload | null): void;
  setChatPendingQuestion(chatId: string, question: PendingQuestion | null): void;
  markChatCompleted(chatId: string): void;
  setDefaultChatModel(model: string | null): void;
}

export type AppStore = AppState & AppActions;

// ---- Selectors and tab rules ---------------------------------------------------

/** Whether the SSH sidebar, with its header buttons and account chip, is on screen. */
export function sshSidebarShown(s: AppStore): boolean {
  return s.sidebarView === "ssh" && !s.sidebarCollapsed;
}

/**
 * What the SSH sidebar's "Add device" button does, for callers elsewhere on
 * the page: only while that sidebar is on screen, as the button is.
 */
export function addDeviceFromSidebar(s: AppStore): void {
  if (sshSidebarShown(s)) s.openNewDeviceDialog();
}

/** The records of a top-level tab's group: the tab and its split panes, in list order. */
export function tabGroup(sessions: readonly WorkspaceTab[], tabId: string): WorkspaceTab[] {
  return sessions.filter((s) => s.sessionId === tabId || s.splitWith === tabId);
}

/** The pane that has the focus: the active pane, else the tab's last pane, else the tab. */
export function focusedSessionId(state: Pick<AppState, "sessions" | "activeTabId" | "activePaneId" | "lastPaneByTab">): string | null {
  const tabId = state.activeTabId;
  if (tabId === null) return null;
  const ids = tabGroup(state.sessions, tabId).map((s) => s.sessionId);
  if (state.activePaneId !== null && ids.includes(state.activePaneId)) return state.activePaneId;
  const last = state.lastPaneByTab[tabId];
  if (last !== undefined && ids.includes(last)) return last;
  return tabId;
}

export const isTerminalTab = (tab: WorkspaceTab) => tab.kind === undefined || tab.kind === "local";

export type PaneEdge = "left" | "right" | "top" | "bottom";

/** Puts a tab's panes beside the pane `targetPaneId`, at its `edge`: what dropping the tab on that edge does. */
export function splitPaneAt(state: Pick<AppStore, "movePaneInto">, draggedTabId: string, targetPaneId: string, edge: PaneEdge): void {
  state.movePaneInto(draggedTabId, targetPaneId, edge === "left" || edge === "right" ? "row" : "col", edge === "left" || edge === "top");
}

/** The terminal tab a split of the active tab takes in: the next one after it, wrapping around; null when none. */
export function nextSplitTab(state: Pick<AppState, "sessions" | "activeTabId">): string | null {
  const topLevel = state.sessions.filter((t) => t.splitWith === undefined);
  const at = topLevel.findIndex((t) => t.sessionId === state.activeTabId);
  if (at < 0 || !isTerminalTab(topLevel[at]!)) return null;
  const others = [...topLevel.slice(at + 1), ...topLevel.slice(0, at)];
  return others.find(isTerminalTab)?.sessionId ?? null;
}

/** Labels by the tab rule: a custom label, else the device id numbered from its second use. */
export function tabLabels(sessions: readonly WorkspaceTab[]): string[] {
  const seen = new Map<string, number>();
  return sessions.map((s) => {
    if (s.customLabel) return s.customLabel;
    const n = (seen.get(s.deviceId) ?? 0) + 1;
    seen.set(s.deviceId, n);
    return n >= 2 ? `${s.deviceId} (${n})` : s.deviceId;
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
export function sessionLabelFor(
  sessions: readonly WorkspaceTab[],
  id: string,
): { label: string; resolved: boolean } {
  const index = sessions.findIndex((s) => s.sessionId === id);
  if (index < 0) return { label: id, resolved: false };
  return { label: tabLabels(sessions)[index]!, resolved: true };
}

/** The tab's panes: its layout, or its single leaf. */
export const tabLayout = (tab: WorkspaceTab): PaneLayout => tab.layout ?? leaf(tab.sessionId);

const labelCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/** The label of a chat tab: its own name when it has one, else "Chat" and its number. */
export function chatLabel(chat: ChatTab): string {
  const custom = chat.customLabel?.trim();
  return custom ? custom : `Chat ${chat.seq}`;
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

const sameLabels = (a: Record<string, string>, b: Record<string, string>) =>
  JSON.stringify(a) === JSON.stringify(b);

// ---- The store -------------------------------------------------------------------

/**
 * A store whose preferences are read from, and saved to, `storage`. The page
 * makes one when its script loads; tests make their own.
 */
export function createAppStore(storage: KeyValueStore | null = pageStorage()): StoreApi<AppStore> {
  const initial = prefs.loadPreferences(storage);

  return createStore<AppStore>()((set, get) => {
    /** Applies a change to the preferences, saving and publishing only a changed record. */
    const updatePrefs = (change: (p: Preferences) => Preferences) => {
      const current = get().preferences;
      const next = change(current);
      if (next === current) return;
      prefs.savePreferences(next, storage);
      set({ preferences: next });
    };
    const setPref = <K extends keyof Preferences>(key: K, value: Preferences[K]) =>
      updatePrefs((p) => (p[key] === value ? p : { ...p, [key]: value }));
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
    const updateChat = (chatId: string, change: (c: ChatTab) => ChatTab) =>
      set((s) => {
        const index = s.chats.findIndex((c) => c.chatId === chatId);
        if (index < 0) return s;
        const chats = [...s.chats];
        chats[index] = change(chats[index]!);
        return { chats };
      });

    return {
      activeDeviceId: null,
      sidebarCollapsed: false,
      sidebarView: "ssh",
      chatPanelOpen: initial.chatPanelOpen ?? true,
      sessionInfoPanelOpen: false,
      signinDialogOpen: false,
      settingsDialogOpen: false,
      settingsInitialTab: null,
      authProfileManagerOpen: false,
      newDeviceDialog: null,
      accountMenuOpen: false,
      importOpen: false,
      commandPaletteOpen: false,
      commandPaletteScope: "all",
      capturesDialogOpen: false,
      capturesPreselectSessionId: null,
      preferences: initial,
      pendingAgentPrompt: null,
      sessions: [],
      activeTabId: null,
      activePaneId: null,
      lastPaneByTab: {},
      pendingApiLoad: {},
      chats: [],
      activeChatId: null,
      chatSeq: 0,
      pendingApprovalByChat: {},
      pendingApiCallByChat: {},
      completedUnfocusedByChat: {},
      pendingQuestionByChat: {},
      defaultChatModel: null,

      // layout
      setActiveDeviceId: (id) => set({ activeDeviceId: id }),
      toggleSidebar: () => set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed })),
      setSidebarView: (view) => set({ sidebarView: view }),
      toggleSessionInfoPanel: () => set((s) => ({ sessionInfoPanelOpen: !s.sessionInfoPanelOpen })),
      toggleChatPanel: () => {
        const open = !get().chatPanelOpen;
        set({ chatPanelOpen: open });
        setPref("chatPanelOpen", open);
      },

      // dialogs
      openSigninDialog: () => set({ signinDialogOpen: true }),
      closeSigninDialog: () => set({ signinDialogOpen: false }),
      openSettingsDialog: (tab) => set({ settingsDialogOpen: true, settingsInitialTab: tab ?? null }),
      closeSettingsDialog: () => set({ settingsDialogOpen: false, settingsInitialTab: null }),
      openAuthProfileManager: () => set({ authProfileManagerOpen: true }),
      closeAuthProfileManager: () => set({ authProfileManagerOpen: false }),
      openNewDeviceDialog: (group = null) => set({ newDeviceDialog: { group } }),
      closeNewDeviceDialog: () => set({ newDeviceDialog: null }),
      setAccountMenuOpen: (open) => set({ accountMenuOpen: open }),
      openImport: () => set({ importOpen: true }),
      closeImport: () => set({ importOpen: false }),
      toggleCommandPalette: () =>
        set((s) => ({ commandPaletteOpen: !s.commandPaletteOpen, commandPaletteScope: "all" })),
      openCommandPalette: (scope) =>
        set({ commandPaletteOpen: true, commandPaletteScope: scope ?? "all" }),
      closeCommandPalette: () => set({ commandPaletteOpen: false, commandPaletteScope: "all" }),
      openCaptures: (sessionId) =>
        set({ capturesDialogOpen: true, capturesPreselectSessionId: sessionId ?? null }),
      closeCaptures: () => set({ capturesDialogOpen: false }),
      consumeCapturesPreselect: () => set({ capturesPreselectSessionId: null }),

      setAgentPrompt: (text) => set({ pendingAgentPrompt: text }),
      consumeAgentPrompt: () => {
        const prompt = get().pendingAgentPrompt;
        if (prompt !== null) set({ pendingAgentPrompt: null });
        return prompt;
      },

      // preferences
      setThemeId: (id) => setPref("themeId", id),
      setChatPanelWidth: (width) => setPref("chatPanelWidth", width),
      setSidebarWidth: (width) => setPref("sidebarWidth", width),
      setWarnOnSessionClose: (on) => setPref("warnOnSessionClose", on),
      setTerminalFontSize: (size) =>
        setPref("terminalFontSize", prefs.settableFontSize(size, prefs.TERMINAL_FONT_SIZE)),
      setTerminalFontFamily: (family) =>
        setPref("terminalFontFamily", family === null ? null : prefs.cleanFontFamily(family)),
      setChatFontSize: (size) =>
        setPref("chatFontSize", prefs.settableFontSize(size, prefs.CHAT_FONT_SIZE)),
      setShowButtonBar: (on) => setPref("showButtonBar", on),
      setShowBroadcastBar: (on) => setPref("showBroadcastBar", on),
      setChatSendOnEnter: (on) => setPref("chatSendOnEnter", on),
      addButton: (label, value, color, target) =>
        updatePrefs((p) => prefs.addButton(p, label, value, color, target)),
      updateButton: (buttonId, changes) => updatePrefs((p) => prefs.updateButton(p, buttonId, changes)),
      removeButton: (buttonId) => updatePrefs((p) => prefs.removeButton(p, buttonId)),
      addBar: (name) => updatePrefs((p) => prefs.addBar(p, name)),
      renameBar: (barId, name) => updatePrefs((p) => prefs.renameBar(p, barId, name)),
      removeBar: (barId) => updatePrefs((p) => prefs.removeBar(p, barId)),
      setActiveBar: (barId) => updatePrefs((p) => prefs.setActiveBar(p, barId)),
      cycleBar: (step) => updatePrefs((p) => prefs.cycleBar(p, step)),
      toggleGroupCollapsed: (path) => updatePrefs((p) => prefs.toggleGroupCollapsed(p, path)),
      expandGroups: (paths) => updatePrefs((p) => prefs.expandGroups(p, paths)),

      // tabs
      addSession: (sessionId, deviceId, agentDeviceId) =>
        set((s) => {
          const tab: WorkspaceTab = { sessionId, deviceId, ended: false };
          if (agentDeviceId !== undefined && agentDeviceId !== deviceId) tab.agentDeviceId = agentDeviceId;
          return { sessions: [...s.sessions, tab], activeTabId: sessionId, activePaneId: sessionId };
        }),
      openShellTab: (sessionId, label) =>
        set((s) => ({
          sessions: [...s.sessions, { sessionId, deviceId: label, ended: false, kind: "local" }],
          activeTabId: sessionId,
          activePaneId: sessionId,
        })),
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
            if (t.layout && layoutContains(t.layout, oldId)) next = { ...next, layout: replaceLeaf(t.layout, oldId, newId) };
            return next;
          });
          const lastPaneByTab = Object.fromEntries(
            Object.entries(s.lastPaneByTab).map(([k, v]) => [swap(k), swap(v)]),
          );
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

      // chats
      addChat: (chatId, model) =>
        set((s) => {
          if (s.chats.length >= MAX_CHATS || s.chats.some((c) => c.chatId === chatId)) return s;
          const seq = s.chatSeq + 1;
          const chat: ChatTab = { chatId, model, seq, scopedDeviceIds: null, autoApproveGets: false };
          return { chats: [...s.chats, chat], activeChatId: chatId, chatSeq: seq };
        }),
      removeChat: (chatId) => {
        const s = get();
        const index = s.chats.findIndex((c) => c.chatId === chatId);
        if (index < 0) return;
        const chats = s.chats.filter((c) => c.chatId !== chatId);
        let activeChatId = s.activeChatId;
        if (activeChatId === chatId) activeChatId = (chats[index] ?? chats[index - 1])?.chatId ?? null;
        set({
          chats,
          activeChatId,
          pendingApprovalByChat: without(s.pendingApprovalByChat, chatId),
          pendingApiCallByChat: without(s.pendingApiCallByChat, chatId),
          completedUnfocusedByChat: without(s.completedUnfocusedByChat, chatId),
          pendingQuestionByChat: without(s.pendingQuestionByChat, chatId),
        });
        updatePrefs((p) =>
          chatId in p.chatLabelsById ? { ...p, chatLabelsById: without(p.chatLabelsById, chatId) } : p,
        );
      },
      setActiveChat: (chatId) =>
        set((s) => {
          if (!s.chats.some((c) => c.chatId === chatId)) return s;
          return {
            activeChatId: chatId,
            completedUnfocusedByChat: without(s.completedUnfocusedByChat, chatId),
          };
        }),
      setChatModel: (chatId, model) => updateChat(chatId, (c) => ({ ...c, model })),
      setChatScope: (chatId, deviceIds) => updateChat(chatId, (c) => ({ ...c, scopedDeviceIds: deviceIds })),
      setChatAutoApproveGets: (chatId, enabled) =>
        updateChat(chatId, (c) => ({ ...c, autoApproveGets: enabled })),
      setChatLabel: (chatId, label) => {
        const given = label === null || label === "" ? null : label;
        updateChat(chatId, (c) => ({ ...c, customLabel: given }));
        updatePrefs((p) => {
          const stored = given === null ? null : prefs.chatLabelStoredForm(given);
          const labels = without(p.chatLabelsById, chatId);
          // Re-inserted last, so that a renamed chat counts as the newest label.
          const next = prefs.validateChatLabels(stored === null ? labels : { ...labels, [chatId]: stored });
          return { ...p, chatLabelsById: next };
        });
      },
      applyRestoredChatLabels: (labels, chatIds) => {
        if (chatIds.length === 0) return;
        const ids = new Set(chatIds);
        updatePrefs((p) => {
          const kept = prefs.validateChatLabels(
            Object.fromEntries(Object.entries(p.chatLabelsById).filter(([id]) => ids.has(id))),
          );
          return sameLabels(kept, p.chatLabelsById) ? p : { ...p, chatLabelsById: kept };
        });
        set((s) => {
          let changed = false;
          const chats = s.chats.map((c) => {
            const restored = labels[c.chatId];
            if (c.customLabel || restored === undefined) return c;
            changed = true;
            return { ...c, customLabel: restored };
          });
          return changed ? { chats } : s;
        });
      },
      setChatPendingApproval: (chatId, payload) =>
        set((s) => {
          const map = s.pendingApprovalByChat;
          if (payload === null) return chatId in map ? { pendingApprovalByChat: without(map, chatId) } : s;
          return { pendingApprovalByChat: { ...map, [chatId]: payload } };
        }),
      setChatPendingApiCall: (chatId, payload) =>
        set((s) => {
          const map = s.pendingApiCallByChat;
          if (payload === null) return chatId in map ? { pendingApiCallByChat: without(map, chatId) } : s;
          return { pendingApiCallByChat: { ...map, [chatId]: payload } };
        }),
      setChatPendingQuestion: (chatId, question) =>
        set((s) => {
          const map = s.pendingQuestionByChat;
          if (question === null) return chatId in map ? { pendingQuestionByChat: without(map, chatId) } : s;
          if (!s.chats.some((c) => c.chatId === chatId)) return s;
          return { pendingQuestionByChat: { ...map, [chatId]: question } };
        }),
      markChatCompleted: (chatId) =>
        set((s) => {
          if (s.activeChatId === chatId || s.completedUnfocusedByChat[chatId]) return s;
          return { completedUnfocusedByChat: { ...s.completedUnfocusedByChat, [chatId]: true } };
        }),
      setDefaultChatModel: (model) => set({ defaultChatModel: model }),
    };
  });
}

/** The page's store, made when the script loads (which is when the preferences are read). */
export const appStore = createAppStore();

/** Reads the page's store from a view; the view re-renders when the selected part changes. */
export function useAppStore<T>(selector: (state: AppStore) => T): T {
  return useStore(appStore, selector);
}

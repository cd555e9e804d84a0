// The file browser's page state: each files tab's two folders and their
// sorting, and the live table of transfers that the backend reports.
import { createStore, useStore, type StoreApi } from "zustand";
import type { TransferProgress } from "../api/generated/records";
import type { EntrySort, SortKey } from "../lib/fileText";

export type FilesSide = "local" | "remote";

export interface PaneState {
  remoteCwd: string;
  remoteHome: string;
  /** null: the backend's default folder. */
  localCwd: string | null;
  remoteSort: EntrySort;
  localSort: EntrySort;
  showHiddenRemote: boolean;
  showHiddenLocal: boolean;
}

export interface TransferTarget {
  side: FilesSide;
  sessionId: string;
  destKey: string;
  deviceLabel: string;
}

export const MAX_TRANSFERS = 200;

export const isFinished = (t: Pick<TransferProgress, "state">) =>
  t.state === "done" || t.state === "error" || t.state === "cancelled";

const isActive = (t: Pick<TransferProgress, "state">) => t.state === "queued" || t.state === "running";

export interface FilesState {
  panes: Record<string, PaneState>;
  /** In insertion order; an update replaces its entry in place. */
  transfers: Map<string, TransferProgress>;
  transferTargets: Record<string, TransferTarget>;
  queueCollapsed: boolean;
  transferListenerStarted: boolean;
  transferListenerReady: boolean;
}

export interface FilesActions {
  ensurePane(sessionId: string, remoteCwd: string): void;
  setRemoteHome(sessionId: string, home: string): void;
  setCwd(sessionId: string, side: FilesSide, path: string | null): void;
  toggleSort(sessionId: string, side: FilesSide, key: SortKey): void;
  toggleHidden(sessionId: string, side: FilesSide): void;
  clearPane(sessionId: string): void;
  applyTransferUpdate(update: TransferProgress): void;
  recordTransferTargets(ids: readonly string[], target: TransferTarget): void;
  clearFinishedTransfers(): void;
  activeTransferCount(sessionId?: string): number;
  setQueueCollapsed(collapsed: boolean): void;
  setTransferListenerStarted(started: boolean): void;
  setTransferListenerReady(ready: boolean): void;
}

export type FilesStore = FilesState & FilesActions;

const byName: EntrySort = { key: "name", asc: true };

/** The table after `update`: replaced or appended, then finished entries evicted oldest first above the cap. */
export function withTransferUpdate(
  transfers: ReadonlyMap<string, TransferProgress>,
  targets: Readonly<Record<string, TransferTarget>>,
  update: TransferProgress,
): { transfers: Map<string, TransferProgress>; transferTargets: Record<string, TransferTarget> } {
  const next = new Map(transfers);
  next.set(update.id, update);
  let transferTargets = targets as Record<string, TransferTarget>;
  if (next.size > MAX_TRANSFERS) {
    transferTargets = { ...targets };
    for (const [id, t] of next) {
      if (next.size <= MAX_TRANSFERS) break;
      if (id === update.id || !isFinished(t)) continue;
      next.delete(id);
      delete transferTargets[id];
    }
  }
  return { transfers: next, transferTargets };
}

export function createFilesStore(): StoreApi<FilesStore> {
  return createStore<FilesStore>()((set, get) => {
    const updatePane = (sessionId: string, change: (p: PaneState) => Partial<PaneState>) =>
      set((s) => {
        const pane = s.panes[sessionId];
        if (!pane) return s;
        return { panes: { ...s.panes, [sessionId]: { ...pane, ...change(pane) } } };
      });
    return {
      panes: {},
      transfers: new Map(),
      transferTargets: {},
      queueCollapsed: false,
      transferListenerStarted: false,
      transferListenerReady: false,

      ensurePane: (sessionId, remoteCwd) =>
        set((s) =>
          s.panes[sessionId]
            ? s
            : {
                panes: {
                  ...s.panes,
                  [sessionId]: {
                    remoteCwd,
                    remoteHome: remoteCwd,
                    localCwd: null,
                    remoteSort: byName,
                    localSort: byName,
                    showHiddenRemote: false,
                    showHiddenLocal: false,
                  },
                },
              },
        ),
      setRemoteHome: (sessionId, home) => updatePane(sessionId, () => ({ remoteHome: home })),
      setCwd: (sessionId, side, path) =>
        updatePane(sessionId, (p) =>
          side === "local" ? { localCwd: path } : { remoteCwd: path === null ? p.remoteHome : path },
        ),
      toggleSort: (sessionId, side, key) =>
        updatePane(sessionId, (p) => {
          const current = side === "local" ? p.localSort : p.remoteSort;
          const sort = current.key === key ? { key, asc: !current.asc } : { key, asc: true };
          return side === "local" ? { localSort: sort } : { remoteSort: sort };
        }),
      toggleHidden: (sessionId, side) =>
        updatePane(sessionId, (p) =>
          side === "local" ? { showHiddenLocal: !p.showHiddenLocal } : { showHiddenRemote: !p.showHiddenRemote },
        ),
      clearPane: (sessionId) =>
        set((s) => {
          if (!s.panes[sessionId]) return s;
          const panes = { ...s.panes };
          delete panes[sessionId];
          return { panes };
        }),
      applyTransferUpdate: (update) => set((s) => withTransferUpdate(s.transfers, s.transferTargets, update)),
      recordTransferTargets: (ids, target) =>
        set((s) => ({
          transferTargets: { ...s.transferTargets, ...Object.fromEntries(ids.map((id) => [id, target])) },
        })),
      clearFinishedTransfers: () =>
        set((s) => {
          const transfers = new Map([...s.transfers].filter(([, t]) => !isFinished(t)));
          const transferTargets = Object.fromEntries(
            Object.entries(s.transferTargets).filter(([id]) => !s.transfers.has(id) || transfers.has(id)),
          );
          return { transfers, transferTargets };
        }),
      activeTransferCount: (sessionId) =>
        [...get().transfers.values()].filter(
          (t) => isActive(t) && (sessionId === undefined || t.session_id === sessionId),
        ).length,
      setQueueCollapsed: (queueCollapsed) => set({ queueCollapsed }),
      setTransferListenerStarted: (transferListenerStarted) => set({ transferListenerStarted }),
      setTransferListenerReady: (transferListenerReady) => set({ transferListenerReady }),
    };
  });
}

export const filesStore = createFilesStore();

export function useFilesStore<T>(selector: (state: FilesStore) => T): T {
  return useStore(filesStore, selector);
}

/** Whether closing the session could cut transfers off: the listener is not ready yet, or some are queued or running. */
export function hasPendingTransfers(sessionId: string, state: FilesStore = filesStore.getState()): boolean {
  return !state.transferListenerReady || state.activeTransferCount(sessionId) > 0;
}

export const activeTransfersFor = (sessionId: string, state: FilesStore = filesStore.getState()) =>
  state.activeTransferCount(sessionId);

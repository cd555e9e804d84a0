// The tab strip above the active tab's panes: drag to reorder or to split,
// rename in place, context menu, close with confirmation.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { X } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import { backendEvents, chooseSavePath, commandClient, queryKeys, useBackendEvent, useDevices } from "../../api";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuTrigger,
} from "../../components/ui/context-menu";
import { clearTerminal } from "../../frame/actions";
import { pageActionContext } from "../../frame/actionContext";
import {
  DragArea,
  DragOverlay,
  useDraggable,
  useDroppable,
  type DragInfo,
  type DropInfo,
} from "../../components/ui/drag-drop";
import { ScrollableTabStrip } from "../../components/ui/scrollable-tab-strip";
import { cn } from "../../lib/cn";
import { rejectionText } from "../../lib/errorText";
import { toastError } from "../../lib/toast";
import {
  appStore,
  focusedSessionId,
  tabGroup,
  labelsOf,
  splitPaneAt,
  useAppStore,
  type PaneEdge,
  type WorkspaceTab,
} from "../../stores/appStore";
import { useFilesStore } from "../../stores/files";
import { deviceColorCss } from "../../stores/preferences";
import { closeRecords, isLive, rulesOf } from "./tabKinds";
import { ConfirmDialog } from "../../components/ui/confirm-dialog";
import { ExportScrollbackDialog, startLogName } from "../../terminal/SessionRecords";

function SessionTab({
  tab,
  label,
  active,
  logging,
  draggingId,
  onClose,
  menu,
}: {
  tab: WorkspaceTab;
  label: string;
  active: boolean;
  logging: boolean;
  draggingId: string | null;
  onClose(): void;
  /** The tab's context menu, given what its double-click runs. */
  menu(startRename: () => void): React.ReactNode;
}) {
  const devices = useDevices();
  const rules = rulesOf(tab);
  const device = rules.ownsDevice(tab) ? devices.data?.find((d) => d.id === tab.deviceId) : undefined;
  const apiSessionId = rules.label.apiSession?.(tab);
  const apiSessions = useQuery({
    queryKey: queryKeys.apiSessions,
    queryFn: () => commandClient.listApiSessions(),
    enabled: apiSessionId !== undefined,
  });
  const apiSession = apiSessionId !== undefined ? apiSessions.data?.find((a) => a.id === apiSessionId) : undefined;
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const drag = useDraggable({ id: tab.sessionId });
  const drop = useDroppable({ id: `tab|${tab.sessionId}` });
  const color = deviceColorCss(apiSessionId !== undefined ? apiSession?.color : device?.color);

  const startRename = () => {
    setDraft(tab.customLabel ?? label);
    setRenaming(true);
    requestAnimationFrame(() => {
      input.current?.focus();
      input.current?.select();
    });
  };
  const commit = () => {
    if (!renaming) return;
    setRenaming(false);
    appStore.getState().setSessionLabel(tab.sessionId, draft.trim() === "" ? null : draft.trim());
  };

  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <div
          ref={(el) => {
            drag.setNodeRef(el);
            drop.setNodeRef(el);
          }}
          {...drag.attributes}
          {...drag.listeners}
          role="tab"
          aria-selected={active}
          data-testid={`session-tab-${tab.sessionId}`}
          data-active={active}
          onPointerDownCapture={() => {
            pressActive.current = appStore.getState().activeTabId;
          }}
          onClick={() => appStore.getState().setActiveTab(tab.sessionId)}
          onDoubleClick={startRename}
          className={cn(
            "group flex h-9 shrink-0 cursor-pointer select-none items-center gap-2 border-r px-3 text-xs",
            active ? "bg-background text-foreground" : "bg-muted/40 text-muted-foreground hover:bg-muted",
            draggingId === tab.sessionId && "opacity-40",
            drop.isOver && draggingId !== tab.sessionId && "ring-2 ring-inset ring-primary",
          )}
          style={{
            borderLeft: `2px solid ${color ?? "transparent"}`,
            ...(device?.bold_color && color ? { background: `color-mix(in srgb, ${color} 18%, transparent)` } : {}),
          }}
        >
          {rules.label.glyph?.(tab) ?? null}
          {renaming ? (
            <input
              ref={input}
              aria-label="Tab name"
              data-testid={`tab-rename-input-${tab.sessionId}`}
              value={draft}
              className="w-32 rounded border bg-background px-1 font-mono text-xs"
              onChange={(e) => setDraft(e.target.value)}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === "Enter") commit();
                else if (e.key === "Escape") setRenaming(false);
              }}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={(e) => e.stopPropagation()}
              onBlur={commit}
            />
          ) : (
            <span className="max-w-48 truncate font-mono">{label}</span>
          )}
          {tab.ended ? (
            <span title="Remote disconnected" className="text-[10px] text-muted-foreground">
              ended
            </span>
          ) : null}
          {logging ? (
            <span
              data-testid="tab-logging-dot"
              title="Logging this session to a file"
              className="size-1.5 rounded-full bg-red-500"
            />
          ) : null}
          <button
            type="button"
            aria-label={`Close ${label}`}
            className="rounded p-0.5 opacity-60 hover:bg-muted hover:opacity-100"
            onPointerDown={(e) => e.stopPropagation()}
            onClick={(e) => {
              e.stopPropagation();
              onClose();
            }}
          >
            <X className="size-3" />
          </button>
        </div>
      </ContextMenuTrigger>
      {menu(startRename)}
    </ContextMenu>
  );
}

const pressActive: { current: string | null } = { current: null };

export function WorkspaceTabs() {
  const sessions = useAppStore((s) => s.sessions);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const focused = useAppStore(focusedSessionId);
  const warn = useAppStore((s) => s.preferences.warnOnSessionClose);
  const qc = useQueryClient();
  const [draggingId, setDraggingId] = useState<string | null>(null);
  const [closing, setClosing] = useState<string | null>(null);
  const [closeAll, setCloseAll] = useState(false);
  const [exporting, setExporting] = useState<WorkspaceTab | null>(null);

  const logs = useQuery({ queryKey: queryKeys.sessionLogs, queryFn: () => commandClient.listSessionLogs() });
  const logged = useMemo(() => new Set((logs.data ?? []).map((l) => l.session_id)), [logs.data]);
  const refetchLogs = () => void qc.invalidateQueries({ queryKey: queryKeys.sessionLogs });
  useBackendEvent(backendEvents.sessionLogChanged, refetchLogs);
  useBackendEvent(backendEvents.consoleReconnected, (e) => appStore.getState().markSessionReconnected(e.payload));

  const topLevel = sessions.filter((t) => t.splitWith === undefined);
  const labels = labelsOf(sessions, topLevel);

  const closeTab = async (tab: WorkspaceTab) => {
    const group = tabGroup(appStore.getState().sessions, tab.sessionId);
    await closeRecords(group);
    appStore.getState().removeSession(tab.sessionId);
    const refreshes = rulesOf(tab).close.refreshes;
    if (refreshes) void qc.invalidateQueries({ queryKey: refreshes });
  };
  const requestClose = (tab: WorkspaceTab) => {
    if (rulesOf(tab).close.asks(tab, tabGroup(sessions, tab.sessionId), warn)) setClosing(tab.sessionId);
    else void closeTab(tab);
  };
  const requestCloseAll = () => {
    if (!sessions.some(isLive)) void doCloseAll();
    else setCloseAll(true);
  };
  const doCloseAll = async () => {
    setCloseAll(false);
    const all = appStore.getState().sessions;
    await closeRecords(all);
    appStore.getState().clearAllSessions();
    void qc.invalidateQueries({ queryKey: queryKeys.sessions });
    const others = new Set(all.map((t) => rulesOf(t).close.refreshes).filter((k) => k && k !== queryKeys.sessions));
    for (const queryKey of others) if (queryKey) void qc.invalidateQueries({ queryKey });
  };

  const startLog = async (tab: WorkspaceTab) => {
    let path: string | null;
    try {
      path = await chooseSavePath({
        title: "Log session to file",
        defaultPath: startLogName(tab),
        filters: [{ name: "Log file", extensions: ["log", "txt"] }],
      });
    } catch (err) {
      toastError(`Could not start logging: ${rejectionText(err)}`);
      return;
    }
    if (!path) return;
    try {
      await commandClient.startSessionLog({ session_id: tab.sessionId, destination: path, timestamped: true });
    } catch (err) {
      toastError(`Could not start logging: ${rejectionText(err)}`);
    }
    refetchLogs();
  };
  const stopLog = async (tab: WorkspaceTab) => {
    await commandClient.stopSessionLog(tab.sessionId).catch(() => undefined);
    refetchLogs();
  };

  const onDragStart = ({ id }: DragInfo) => {
    setDraggingId(id);
    const before = pressActive.current;
    if (before !== null && before !== id) appStore.getState().setActiveTab(before);
  };
  const onDragEnd = (e: DropInfo) => {
    const dragged = draggingId;
    setDraggingId(null);
    const over = e.over ? e.over.id : null;
    if (!dragged || !over) return;
    const [kind, target, edge] = over.split("|");
    if (kind === "split" && target && edge) {
      splitPaneAt(appStore.getState(), dragged, target, edge as PaneEdge);
    } else if (kind === "tab" && target) appStore.getState().moveSession(dragged, target);
  };

  const closingTab = sessions.find((t) => t.sessionId === closing);
  const closingGroup = closing ? tabGroup(sessions, closing) : [];
  const liveCount = sessions.filter(isLive).length;
  const transfersInFlight = useFilesStore((s) => s.activeTransferCount());
  const listenerReady = useFilesStore((s) => s.transferListenerReady);
  const draggedLabel = draggingId ? labels[topLevel.findIndex((t) => t.sessionId === draggingId)] : undefined;

  return (
    <DragArea underPointer onDragStart={onDragStart} onDragEnd={onDragEnd} onDragCancel={() => setDraggingId(null)}>
      <div className="flex min-h-0 flex-1 flex-col" data-testid="workspace-tabs">
        <ScrollableTabStrip
          activeKey={activeTabId}
          role="tablist"
          testId="tab-strip"
          className="h-9 shrink-0 border-b bg-muted/30"
        >
          {topLevel.map((tab, i) => {
            const terminal = rulesOf(tab).label.terminalRecords;
            const label = labels[i]!;
            return (
              <SessionTab
                key={tab.sessionId}
                tab={tab}
                label={label}
                active={tab.sessionId === activeTabId}
                logging={logged.has(tab.sessionId)}
                draggingId={draggingId}
                onClose={() => requestClose(tab)}
                menu={(startRename) => (
                  <ContextMenuContent>
                    <ContextMenuItem onSelect={startRename}>Rename...</ContextMenuItem>
                    {tab.customLabel ? (
                      <ContextMenuItem onSelect={() => appStore.getState().setSessionLabel(tab.sessionId, null)}>
                        Reset to default name
                      </ContextMenuItem>
                    ) : null}
                    {terminal ? (
                      <>
                        <ContextMenuSeparator />
                        <ContextMenuItem onSelect={() => setExporting(tab)}>Export scrollback...</ContextMenuItem>
                        {logged.has(tab.sessionId) ? (
                          <ContextMenuItem onSelect={() => void stopLog(tab)}>Stop logging</ContextMenuItem>
                        ) : (
                          <ContextMenuItem onSelect={() => void startLog(tab)}>Log session to file...</ContextMenuItem>
                        )}
                        <ContextMenuItem onSelect={() => appStore.getState().openCommandCaptures(tab.sessionId)}>
                          Compare captures / diff output...
                        </ContextMenuItem>
                        <ContextMenuItem onSelect={() => clearTerminal(pageActionContext, tab.sessionId)}>
                          Clear terminal
                        </ContextMenuItem>
                      </>
                    ) : null}
                    <ContextMenuSeparator />
                    <ContextMenuItem data-testid="tab-sort" onSelect={() => appStore.getState().sortSessionsByLabel()}>
                      Sort tabs alphabetically
                    </ContextMenuItem>
                    <ContextMenuSeparator />
                    <ContextMenuItem onSelect={() => requestClose(tab)}>Close tab</ContextMenuItem>
                    <ContextMenuItem data-testid="tab-close-all" onSelect={requestCloseAll}>
                      Close all tabs
                    </ContextMenuItem>
                  </ContextMenuContent>
                )}
              />
            );
          })}
        </ScrollableTabStrip>
        <div className="relative min-h-0 flex-1">
          {topLevel.map((tab) => {
            const isActive = tab.sessionId === activeTabId;
            return (
              <div
                key={tab.sessionId}
                className={cn("absolute inset-0", !isActive && "invisible")}
                aria-hidden={!isActive}
              >
                {rulesOf(tab).view(tab, {
                  active: isActive,
                  focused: isActive ? focused : null,
                  group: tabGroup(sessions, tab.sessionId),
                  dragging: draggingId !== null,
                })}
              </div>
            );
          })}
        </div>
      </div>
      <DragOverlay>
        {draggedLabel ? (
          <div className="rounded border bg-popover px-2 py-1 font-mono text-xs shadow">{draggedLabel}</div>
        ) : null}
      </DragOverlay>
      <ConfirmDialog
        open={closingTab !== undefined}
        onOpenChange={(open) => !open && setClosing(null)}
        title={closingTab ? rulesOf(closingTab).close.title : ""}
        confirmLabel="Close"
        cancelLabel="Keep open"
        testId="close-tab-confirm"
        onConfirm={() => {
          const tab = closingTab;
          setClosing(null);
          if (tab) void closeTab(tab);
        }}
      >
        {closingTab ? rulesOf(closingTab).close.text(closingTab, closingGroup, listenerReady) : null}
      </ConfirmDialog>
      <ConfirmDialog
        open={closeAll}
        onOpenChange={setCloseAll}
        title="Close all sessions?"
        confirmLabel="Close all"
        cancelLabel="Keep open"
        onConfirm={() => void doCloseAll()}
      >
        <strong>{liveCount}</strong> of <strong>{sessions.length}</strong>{" "}
        {sessions.length === 1 ? "session" : "sessions"} {liveCount === 1 ? "is" : "are"} still connected. Closing
        disconnects every open session and removes all tabs.
        {transfersInFlight > 0 ? (
          <>
            {" "}
            Closing also cancels <strong>{transfersInFlight}</strong> file{" "}
            {transfersInFlight === 1 ? "transfer" : "transfers"} in progress.
          </>
        ) : null}
      </ConfirmDialog>
      <ExportScrollbackDialog
        open={exporting !== null}
        onOpenChange={(open) => !open && setExporting(null)}
        sessionId={exporting?.sessionId ?? ""}
        label={exporting?.customLabel || exporting?.deviceId || "session"}
      />
    </DragArea>
  );
}

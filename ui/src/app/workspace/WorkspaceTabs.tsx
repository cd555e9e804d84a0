// The tab strip above the active tab's panes: drag to reorder or to split,
// rename in place, context menu, close with confirmation.
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  pointerWithin,
  useDraggable,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { FolderOpen, X } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import { backendEvents, chooseSavePath, commandClient, queryKeys, useBackendEvent, useDevices } from "../../api";
import { ApiRequestTab } from "../../restapi/ApiRequestTab";
import { FilesTab } from "../../files/FilesTab";
import { CaptureViewer } from "../../captures/CaptureViewer";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuTrigger,
} from "../../components/ui/context-menu";
import { clearTerminal } from "../../frame/actions";
import { pageActionContext } from "../../frame/actionContext";
import { ScrollableTabStrip } from "../../components/ui/scrollable-tab-strip";
import { cn } from "../../lib/cn";
import { rejectionText } from "../../lib/errorText";
import { toastError } from "../../lib/toast";
import {
  appStore,
  focusedSessionId,
  isTerminalTab,
  tabGroup,
  labelsOf,
  sessionLabelFor,
  tabLayout,
  splitPaneAt,
  useAppStore,
  type PaneEdge,
  type PaneLayout,
  type WorkspaceTab,
} from "../../stores/appStore";
import { activeTransfersFor, filesStore, hasPendingTransfers, useFilesStore } from "../../stores/files";
import { deviceColorCss } from "../../stores/preferences";
import { ConfirmDialog } from "../../components/ui/confirm-dialog";
import { ExportScrollbackDialog, startLogName } from "../../terminal/SessionRecords";
import { TerminalPane } from "../../terminal/TerminalPane";
import { ResizableHandle, ResizablePanel, ResizablePanelGroup } from "../../components/ui/resizable";

/**
 * A record that closing would cut off: a terminal that has not ended, or a
 * files session that has not ended and may still be transferring.
 */
export const isLive = (t: WorkspaceTab) =>
  t.kind === "files" ? !t.ended && hasPendingTransfers(t.sessionId) : isTerminalTab(t) && !t.ended;

/** Ends each record's backend side by its kind; failures are ignored. */
async function closeRecords(records: readonly WorkspaceTab[]) {
  await Promise.all(
    records.map((r) => {
      if (r.kind === "files") {
        filesStore.getState().clearPane(r.sessionId);
        return commandClient.filesDisconnect(r.sessionId).catch(() => undefined);
      }
      if (r.kind === "capture") return commandClient.pcapClose(r.sessionId).catch(() => undefined);
      return isTerminalTab(r) ? commandClient.disconnectSession(r.sessionId).catch(() => undefined) : undefined;
    }),
  );
}

function PaneDropZones({ paneId }: { paneId: string }) {
  return (
    <>
      {(["left", "right", "top", "bottom"] as const).map((edge) => (
        <DropZone key={edge} paneId={paneId} edge={edge} />
      ))}
    </>
  );
}

function DropZone({ paneId, edge }: { paneId: string; edge: "left" | "right" | "top" | "bottom" }) {
  const { setNodeRef, isOver } = useDroppable({ id: `split|${paneId}|${edge}` });
  const place = {
    left: "left-0 top-0 h-full w-[22%]",
    right: "right-0 top-0 h-full w-[22%]",
    top: "left-0 top-0 h-[22%] w-full",
    bottom: "bottom-0 left-0 h-[22%] w-full",
  }[edge];
  return (
    <div
      ref={setNodeRef}
      data-testid={`pane-drop-${edge}`}
      className={cn("absolute z-20", place, isOver ? "bg-primary/30 ring-2 ring-primary" : "bg-primary/5")}
    />
  );
}

function PaneTree({
  node,
  active,
  focused,
  paneCount,
  dragging,
}: {
  node: PaneLayout;
  active: boolean;
  focused: string | null;
  paneCount: number;
  dragging: boolean;
}) {
  const record = useAppStore((s) =>
    node.type === "leaf" ? s.sessions.find((t) => t.sessionId === node.sessionId) : undefined,
  );
  const movePaneOut = useAppStore((s) => s.movePaneOut);
  // Panes of one device are told apart by their session labels.
  const label = useAppStore((s) => (node.type === "leaf" ? sessionLabelFor(s.sessions, node.sessionId).label : ""));
  if (node.type === "leaf") {
    if (!record) return null;
    if (record.kind === "files") {
      return <FilesTab sessionId={record.sessionId} deviceId={record.deviceId} ended={record.ended} active={active} />;
    }
    if (record.kind !== "terminal") return null;
    const isFocused = active && paneCount > 1 && focused === record.sessionId;
    return (
      <div
        className={cn("relative h-full w-full", isFocused && "ring-2 ring-inset ring-primary")}
        data-testid={isFocused ? "pane-focused" : undefined}
      >
        <TerminalPane
          sessionId={record.sessionId}
          deviceId={record.deviceId}
          label={label}
          ended={record.ended}
          active={active}
          multiPane={paneCount > 1}
          onMoveOut={record.splitWith !== undefined ? () => movePaneOut(record.sessionId) : undefined}
          terminal={record.terminal}
        />
        {dragging && active ? <PaneDropZones paneId={record.sessionId} /> : null}
      </div>
    );
  }
  return (
    <ResizablePanelGroup direction={node.dir === "row" ? "horizontal" : "vertical"}>
      {node.children.map((child, i) => {
        const id = child.type === "leaf" ? child.sessionId : (leafOf(child) ?? `pane-${i}`);
        return (
          <PanelPart key={id} id={id} index={i} first={i === 0}>
            <PaneTree node={child} active={active} focused={focused} paneCount={paneCount} dragging={dragging} />
          </PanelPart>
        );
      })}
    </ResizablePanelGroup>
  );
}

const leafOf = (node: PaneLayout): string | undefined =>
  node.type === "leaf" ? node.sessionId : node.children.length > 0 ? leafOf(node.children[0]!) : undefined;

function PanelPart({
  id,
  index,
  first,
  children,
}: {
  id: string;
  index: number;
  first: boolean;
  children: React.ReactNode;
}) {
  return (
    <>
      {first ? null : (
        <ResizableHandle
          data-testid="pane-resize-handle"
          className="w-px bg-border transition-colors hover:bg-primary/60 data-[resize-handle-state=drag]:bg-primary data-[panel-group-direction=vertical]:h-px data-[panel-group-direction=vertical]:w-full"
        />
      )}
      <ResizablePanel id={id} order={index} minSize={10}>
        {children}
      </ResizablePanel>
    </>
  );
}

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
  // Only SSH and file-transfer tabs name an inventory device.
  const ownsDevice = (tab.kind === "terminal" && tab.terminal !== "local") || tab.kind === "files";
  const device = ownsDevice ? devices.data?.find((d) => d.id === tab.deviceId) : undefined;
  const apiSessions = useQuery({
    queryKey: queryKeys.apiSessions,
    queryFn: () => commandClient.listApiSessions(),
    enabled: tab.kind === "api",
  });
  const apiSession = tab.kind === "api" ? apiSessions.data?.find((a) => a.id === tab.apiSessionId) : undefined;
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const drag = useDraggable({ id: tab.sessionId });
  const drop = useDroppable({ id: `tab|${tab.sessionId}` });
  const color = deviceColorCss(tab.kind === "api" ? apiSession?.color : device?.color);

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
          {tab.kind === "files" ? (
            <FolderOpen data-testid={`tab-files-glyph-${tab.sessionId}`} className="size-3.5 shrink-0" />
          ) : null}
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

/** What closing a files tab cancels; `count` null while the transfer listener is not ready. */
function FilesCloseText({ deviceId, count }: { deviceId: string; count: number | null }) {
  if (count === null) {
    return (
      <>
        Transfers to <span className="font-mono">{deviceId}</span> may still be in progress. Closing this tab cancels
        any that are; partly copied files are cleaned up.
      </>
    );
  }
  return (
    <>
      <strong>{count}</strong> {count === 1 ? "transfer is" : "transfers are"} still in progress to{" "}
      <span className="font-mono">{deviceId}</span>. Closing this tab cancels {count === 1 ? "it" : "them"}; partly
      copied files are cleaned up.
    </>
  );
}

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
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));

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
    void qc.invalidateQueries({ queryKey: tab.kind === "capture" ? queryKeys.pcapOpenCaptures : queryKeys.sessions });
  };
  const requestClose = (tab: WorkspaceTab) => {
    const group = tabGroup(sessions, tab.sessionId);
    if (tab.kind === "api") appStore.getState().removeSession(tab.sessionId);
    else if (tab.kind === "files") {
      if (isLive(tab)) setClosing(tab.sessionId);
      else void closeTab(tab);
    } else if (!warn || tab.kind === "capture" || group.every((t) => t.ended)) void closeTab(tab);
    else setClosing(tab.sessionId);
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
    if (all.some((t) => t.kind === "capture")) void qc.invalidateQueries({ queryKey: queryKeys.pcapOpenCaptures });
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

  const onDragStart = (e: DragStartEvent) => {
    const id = String(e.active.id);
    setDraggingId(id);
    const before = pressActive.current;
    if (before !== null && before !== id) appStore.getState().setActiveTab(before);
  };
  const onDragEnd = (e: DragEndEvent) => {
    const dragged = draggingId;
    setDraggingId(null);
    const over = e.over ? String(e.over.id) : null;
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
    <DndContext
      sensors={sensors}
      collisionDetection={pointerWithin}
      onDragStart={onDragStart}
      onDragEnd={onDragEnd}
      onDragCancel={() => setDraggingId(null)}
    >
      <div className="flex min-h-0 flex-1 flex-col" data-testid="workspace-tabs">
        <ScrollableTabStrip
          activeKey={activeTabId}
          role="tablist"
          testId="tab-strip"
          className="h-9 shrink-0 border-b bg-muted/30"
        >
          {topLevel.map((tab, i) => {
            const terminal = isTerminalTab(tab);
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
                {tab.kind === "api" ? (
                  <ApiRequestTab apiSessionId={tab.apiSessionId} tabId={tab.sessionId} active={isActive} />
                ) : tab.kind === "capture" ? (
                  <CaptureViewer captureId={tab.sessionId} active={isActive} />
                ) : (
                  <PaneTree
                    node={tabLayout(tab)}
                    active={isActive}
                    focused={isActive ? focused : null}
                    paneCount={tabGroup(sessions, tab.sessionId).length}
                    dragging={draggingId !== null}
                  />
                )}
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
        title={closingTab?.kind === "files" ? "Cancel transfers and close?" : "Close session?"}
        confirmLabel="Close"
        cancelLabel="Keep open"
        testId="close-tab-confirm"
        onConfirm={() => {
          const tab = closingTab;
          setClosing(null);
          if (tab) void closeTab(tab);
        }}
      >
        {closingTab?.kind === "files" ? (
          <FilesCloseText
            deviceId={closingTab.deviceId}
            count={listenerReady ? activeTransfersFor(closingTab.sessionId) : null}
          />
        ) : closingGroup.length > 1 ? (
          <>
            Closing this tab disconnects <strong>all</strong> panes for{" "}
            <span className="font-mono">{closingTab?.deviceId ?? "(unknown)"}</span>.
          </>
        ) : (
          <>
            The connection to <span className="font-mono">{closingTab?.deviceId ?? "(unknown)"}</span> is still open.
            Closing this tab disconnects its session.
          </>
        )}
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
    </DndContext>
  );
}

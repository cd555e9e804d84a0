// The dual-pane browser of one files session: this computer on the left, the
// device on the right, the transfer queue below, and the tab's dialogs.
import { useQueryClient } from "@tanstack/react-query";
import { FolderOpen, Upload } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  paneOperations,
  refreshListing,
  backendEvents,
  useBackendEvent,
  useLocalListing,
  useLocalRoots,
  useReconnectFilesSession,
  useRemoteListing,
  useWindowDrag,
  type FileEntry,
} from "../api";
import { Button } from "../components/ui/button";
import { ConfirmDeleteDialog } from "../components/ui/confirm-delete-dialog";
import { rejectionText } from "../lib/errorText";
import { joinPath } from "../lib/fileText";
import { toastError, toastInfo } from "../lib/toast";
import { appStore } from "../stores/appStore";
import { filesStore, useFilesStore, type FilesSide } from "../stores/files";
import { FileNameDialog, type NameDialogState } from "./FileNameDialog";
import { FilePane, type FilesDragPayload } from "./FilePane";
import { OverwriteDialog } from "./OverwriteDialog";
import { deleteQuestion, enqueuePlan, planTransfer, startTransfer, type TransferPlan } from "./transfers";
import { TransferQueue } from "./TransferQueue";
import { dropsAtDragEnd, windowDragOutcome, type Box } from "./windowDrop";
import { ResizableHandle, ResizablePanel, ResizablePanelGroup } from "../components/ui/resizable";

const ENDED_TRANSFER_TEXT = "Reconnect before transferring — this file transfer session is closed.";
const ENDED_UPLOAD_TEXT = "Reconnect before uploading — this file transfer session is closed.";

function boxOf(element: Element | null | undefined): Box | null {
  if (!element) return null;
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

interface DeleteState {
  side: FilesSide;
  folder: string;
  entries: FileEntry[];
}

export function FilesTab({
  sessionId,
  deviceId,
  ended,
  active,
}: {
  sessionId: string;
  deviceId: string;
  ended: boolean;
  active: boolean;
}) {
  const qc = useQueryClient();
  const pane = useFilesStore((s) => s.panes[sessionId]);
  const remoteCwd = pane?.remoteCwd ?? ".";
  const localCwd = pane?.localCwd ?? null;
  const remote = useRemoteListing(sessionId, remoteCwd, !ended && pane !== undefined);
  const local = useLocalListing(localCwd);
  const roots = useLocalRoots();
  const reconnect = useReconnectFilesSession();
  const [nameDialog, setNameDialog] = useState<NameDialogState>({ kind: "none" });
  const [deleting, setDeleting] = useState<DeleteState | null>(null);
  const [overwrite, setOverwrite] = useState<TransferPlan | null>(null);
  const drag = useRef<FilesDragPayload | null>(null);
  const [dragSide, setDragSide] = useState<FilesSide | null>(null);
  const [overSide, setOverSide] = useState<FilesSide | null>(null);
  // The accepting pane the window last saw the pointer over during a drag of rows.
  const windowOverSide = useRef<FilesSide | null>(null);
  // The paths of files from other programs dragged over the tab; null: none.
  const [osPaths, setOsPaths] = useState<string[] | null>(null);
  const tabRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    filesStore.getState().ensurePane(sessionId, ".");
  }, [sessionId]);
  useBackendEvent(backendEvents.filesClosed(sessionId), () => appStore.getState().markSessionEnded(sessionId));

  // The backend answers with the canonical folder; the pane keeps that one.
  useEffect(() => {
    const path = remote.data?.path;
    if (path !== undefined && path !== remoteCwd) filesStore.getState().setCwd(sessionId, "remote", path);
  }, [remote.data?.path, remoteCwd, sessionId]);
  useEffect(() => {
    const path = local.data?.path;
    if (path !== undefined && path !== localCwd) filesStore.getState().setCwd(sessionId, "local", path);
  }, [local.data?.path, localCwd, sessionId]);

  const folderOf = (side: FilesSide) => (side === "remote" ? remoteCwd : (local.data?.path ?? localCwd));

  const transfer = (from: FilesSide, paths: string[], endedText = ENDED_TRANSFER_TEXT) => {
    if (ended) {
      toastError(endedText);
      return;
    }
    if (overwrite) {
      toastInfo("Finish the current transfer prompt first");
      return;
    }
    const plan = planTransfer({
      sessionId,
      deviceLabel: deviceId,
      ended,
      from,
      paths,
      destFolder: folderOf(from === "local" ? "remote" : "local"),
    });
    if (!plan) return;
    void startTransfer(plan, qc).then((withConflicts) => {
      if (withConflicts) setOverwrite(withConflicts);
    });
  };

  const dropRows = (onto: FilesSide) => {
    const payload = drag.current;
    drag.current = null;
    windowOverSide.current = null;
    setDragSide(null);
    setOverSide(null);
    if (!payload || payload.sessionId !== sessionId || payload.side === onto) return;
    transfer(payload.side, payload.paths);
  };

  useWindowDrag(active, (event) => {
    const root = tabRef.current;
    const paneBox = (side: FilesSide) =>
      side === "remote" && ended ? null : boxOf(root?.querySelector(`[data-testid="files-pane-${side}"]`));
    const outcome = windowDragOutcome(event, {
      dragSide: drag.current?.side ?? null,
      tab: boxOf(root),
      panes: { local: paneBox("local"), remote: paneBox("remote") },
      devicePixelRatio: window.devicePixelRatio,
    });
    switch (outcome.kind) {
      case "ring":
        windowOverSide.current = outcome.side;
        setOverSide(outcome.side);
        return;
      case "dropRows":
        dropRows(outcome.onto);
        return;
      case "overlay":
        setOsPaths(outcome.paths);
        return;
      case "upload":
        setOsPaths(null);
        transfer("local", outcome.paths, ENDED_UPLOAD_TEXT);
        return;
    }
  });
  useEffect(() => {
    if (!active) setOsPaths(null);
  }, [active]);

  const nameDialogListing =
    nameDialog.kind === "none" ? undefined : (nameDialog.side === "remote" ? remote : local).data;
  const nameDialogTaken = nameDialogListing?.entries.map((e) => e.name) ?? [];

  const submitName = async (name: string) => {
    if (nameDialog.kind === "none") return;
    const side = nameDialog.side;
    const folder = folderOf(side);
    if (folder === null) return;
    const ops = paneOperations(side, sessionId);
    const target = joinPath(folder, name);
    try {
      if (nameDialog.kind === "newFolder") await ops.mkdir(target);
      else {
        const from = joinPath(folder, nameDialog.entry.name);
        if (from !== target) await ops.rename(from, target);
      }
    } catch (err) {
      const message = rejectionText(err);
      toastError(`${nameDialog.kind === "newFolder" ? "Couldn't create the folder" : "Couldn't rename"}: ${message}`);
      throw err;
    }
    refreshListing(side, sessionId, side === "remote" ? remoteCwd : localCwd, qc);
  };

  const confirmDelete = async () => {
    if (!deleting) return;
    const ops = paneOperations(deleting.side, sessionId);
    try {
      for (const e of deleting.entries) await ops.remove(joinPath(deleting.folder, e.name), e.kind === "dir");
    } catch (err) {
      toastError(`Couldn't delete: ${rejectionText(err)}`);
      throw err;
    } finally {
      refreshListing(deleting.side, sessionId, deleting.side === "remote" ? remoteCwd : localCwd, qc);
    }
  };

  const paneProps = (side: FilesSide) => {
    const listing = side === "remote" ? remote : local;
    const other: FilesSide = side === "remote" ? "local" : "remote";
    const disabled = side === "remote" && ended;
    return {
      side,
      sessionId,
      path: (side === "remote" ? remoteCwd : (localCwd ?? listing.data?.path)) ?? "",
      listing: listing.data,
      loading: listing.isFetching,
      error: listing.error ? rejectionText(listing.error) : undefined,
      sort: (side === "remote" ? pane?.remoteSort : pane?.localSort) ?? { key: "name" as const, asc: true },
      showHidden: (side === "remote" ? pane?.showHiddenRemote : pane?.showHiddenLocal) ?? false,
      active,
      disabled,
      transferDisabled: ended,
      roots: roots.data ?? [],
      onNavigate: (path: string) => filesStore.getState().setCwd(sessionId, side, path),
      onHome: () => filesStore.getState().setCwd(sessionId, side, null),
      onRefresh: () => void listing.refetch(),
      onToggleHidden: () => filesStore.getState().toggleHidden(sessionId, side),
      onSort: (key: "name" | "size" | "mtime") => filesStore.getState().toggleSort(sessionId, side, key),
      onNewFolder: () => setNameDialog({ kind: "newFolder", side }),
      onRename: (entry: FileEntry) => setNameDialog({ kind: "rename", side, entry }),
      onDelete: (entries: FileEntry[]) => {
        const folder = folderOf(side);
        if (folder !== null) setDeleting({ side, folder, entries });
      },
      onTransfer: (paths: string[]) => transfer(side, paths),
      canAcceptDrop: dragSide === other && !disabled,
      dropRingActive: overSide === side && dragSide === other,
      onDragChange: (payload: FilesDragPayload | null, dropEffect?: string) => {
        const ending = drag.current;
        if (!payload && ending && dropEffect !== undefined) {
          // A drop the window saw but neither drop event carried.
          if (dropsAtDragEnd(windowOverSide.current, ending.side, dropEffect)) {
            dropRows(ending.side === "local" ? "remote" : "local");
            return;
          }
        }
        windowOverSide.current = null;
        drag.current = payload;
        setDragSide(payload?.side ?? null);
        if (!payload) setOverSide(null);
      },
      onDropRows: () => dropRows(side),
      onDragOverChange: (over: boolean) => setOverSide(over ? side : null),
    };
  };

  const question = deleting
    ? deleteQuestion(
        deleting.entries.map((e) => ({ name: e.name, isDir: e.kind === "dir" })),
        deleting.side,
      )
    : { title: "", text: "" };

  return (
    <div
      ref={tabRef}
      className="relative flex h-full min-h-0 flex-col"
      data-testid="files-tab"
      data-session-id={sessionId}
    >
      <div className="flex shrink-0 items-center gap-2 border-b px-3 py-1.5 text-xs">
        <FolderOpen className="size-4 text-muted-foreground" />
        <span className="font-mono font-semibold">{deviceId}</span>
        <span className="text-muted-foreground">SFTP file transfer</span>
      </div>
      {ended ? (
        <div
          data-testid="files-ended-banner"
          className="flex shrink-0 items-center gap-3 border-b bg-amber-500/10 px-3 py-1.5 text-xs"
        >
          <span className="flex-1">
            The file transfer connection closed. Reconnecting keeps this tab and both folders.
          </span>
          <Button
            size="xs"
            variant="outline"
            data-testid="files-reconnect"
            disabled={reconnect.isPending}
            onClick={() => reconnect.mutate(sessionId)}
          >
            {reconnect.isPending ? "Reconnecting…" : "Reconnect"}
          </Button>
        </div>
      ) : null}
      <div className="min-h-0 flex-1">
        <ResizablePanelGroup direction="horizontal">
          <ResizablePanel minSize={20} order={0}>
            <FilePane {...paneProps("local")} title="Local" />
          </ResizablePanel>
          <ResizableHandle data-testid="files-resize-handle" className="w-px bg-border hover:bg-primary/60" />
          <ResizablePanel minSize={20} order={1}>
            <FilePane {...paneProps("remote")} title={deviceId} />
          </ResizablePanel>
        </ResizablePanelGroup>
      </div>
      <TransferQueue />
      {osPaths ? (
        <div
          data-testid="files-os-drop-overlay"
          className="pointer-events-none absolute inset-0 z-20 flex items-center justify-center bg-background/75 ring-2 ring-inset ring-primary"
        >
          <div className="flex max-w-[80%] flex-col items-center gap-1 rounded-md border bg-card px-6 py-4 shadow-lg">
            <Upload className="size-6 text-primary" />
            <div className="text-sm font-semibold">{`Drop to upload to ${deviceId}`}</div>
            <div className="max-w-full truncate font-mono text-xs text-muted-foreground">{remoteCwd}</div>
          </div>
        </div>
      ) : null}
      <FileNameDialog
        state={nameDialog}
        taken={nameDialogTaken}
        onClose={() => setNameDialog({ kind: "none" })}
        onSubmit={submitName}
      />
      <ConfirmDeleteDialog
        open={deleting !== null}
        onOpenChange={(o) => !o && setDeleting(null)}
        title={question.title}
        description={question.text}
        onConfirm={confirmDelete}
      />
      <OverwriteDialog
        plan={overwrite}
        destination={overwrite?.direction === "upload" ? deviceId : "this computer"}
        onCancel={() => setOverwrite(null)}
        onChoose={(policy) => {
          const plan = overwrite;
          setOverwrite(null);
          if (plan) void enqueuePlan(plan, policy, qc);
        }}
      />
    </div>
  );
}

// The Files view's sidebar: the inventory tree, where opening a device opens
// a file transfer tab instead of a terminal.
import { useQueryClient } from "@tanstack/react-query";
import { KeyRound, Plus, RefreshCw } from "lucide-react";
import { useDeferredValue, useMemo, useState, type ReactNode } from "react";
import { refreshInventory, useDevices, useOpenFilesSession, type Device } from "../api";
import { Button } from "../components/ui/button";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuTrigger,
} from "../components/ui/context-menu";
import { Input } from "../components/ui/input";
import { DeviceTree } from "../inventory/DeviceTree";
import { useAuthProfiles, useGroups } from "../inventory/hooks";
import { InventoryDialogHost, useExportSessions, useInventoryDialogs } from "../inventory/InventoryDialogs";
import { BatchStrip, ErrorStrip, Strip, useTurnBatch } from "../inventory/SidebarStrips";
import { filterDevices, promptProfiles } from "../inventory/tree";
import { cn } from "../lib/cn";
import { rejectionText } from "../lib/errorText";
import { toastError, toastSummary } from "../lib/toast";
import { useAppStore } from "../stores/appStore";
import type { SidebarParts } from "../components/ui/sidebar-parts";

const transfersWord = (n: number) => (n === 1 ? "file transfer" : "file transfers");

/** The toast after opening several devices' files sessions. */
export function bulkFilesSummary(
  opened: number,
  total: number,
  failures: readonly { deviceId: string; message: string }[],
  stopped: boolean,
): { tone: "error" | "info" | "success"; title: string; description?: string } {
  if (failures.length > 0) {
    const shown = failures.slice(0, 4).map((f) => `${f.deviceId}: ${f.message}`);
    if (failures.length > 4) shown.push(`…and ${failures.length - 4} more`);
    return {
      tone: "error",
      title: `Opened ${opened} of ${total} ${transfersWord(total)}`,
      description: shown.join(" · "),
    };
  }
  if (stopped) return { tone: "info", title: `Stopped — opened ${opened} of ${total} file transfers` };
  return { tone: "success", title: `Opened ${opened} ${transfersWord(opened)}` };
}

export function useFilesSidebar(): SidebarParts {
  const qc = useQueryClient();
  const devices = useDevices();
  const groups = useGroups();
  const profiles = useAuthProfiles();
  const sessions = useAppStore((s) => s.sessions);
  const activeDeviceId = useAppStore((s) => s.activeDeviceId);
  const setActiveDeviceId = useAppStore((s) => s.setActiveDeviceId);
  const openAuthProfileManager = useAppStore((s) => s.openAuthProfileManager);
  const openNewDeviceDialog = useAppStore((s) => s.openNewDeviceDialog);
  const dialogs = useInventoryDialogs();
  const { exportSessions, exporting } = useExportSessions();
  const open = useOpenFilesSession();
  const [search, setSearch] = useState("");
  const query = useDeferredValue(search);
  const [openError, setOpenError] = useState<string>();
  const { batch, run, requestStop } = useTurnBatch();

  const all = useMemo(() => devices.data ?? [], [devices.data]);
  const shown = useMemo(() => filterDevices(all, query), [all, query]);
  const counts = useMemo(() => {
    const m = new Map<string, number>();
    for (const t of sessions) if (t.kind === "files" && !t.ended) m.set(t.deviceId, (m.get(t.deviceId) ?? 0) + 1);
    return m;
  }, [sessions]);
  const prompts = useMemo(() => promptProfiles(profiles.data ?? []), [profiles.data]);

  const onConnectDevice = (device: Device) => {
    setOpenError(undefined);
    setActiveDeviceId(device.id);
    open.mutate(device.id, {
      onError: (e) => {
        setOpenError(rejectionText(e));
        toastError(`Couldn't open file transfer to "${device.id}"`, { description: rejectionText(e) });
      },
    });
  };

  const onConnectMany = async (list: Device[]) => {
    if (list.length === 0 || batch) return;
    setOpenError(undefined);
    const { done, failures, stopped } = await run(list, (d) => open.mutateAsync(d.id));
    const summary = bulkFilesSummary(done - failures.length, list.length, failures, stopped);
    toastSummary(summary);
  };

  const actions = (
    <>
      <Button
        variant="ghost"
        size="icon"
        aria-label="Refresh inventory"
        title="Refresh"
        onClick={() => refreshInventory(qc)}
      >
        <RefreshCw className={cn(devices.isFetching && "animate-spin")} />
      </Button>
      <Button
        variant="ghost"
        size="icon"
        aria-label="Add device"
        title="New device"
        onClick={() => openNewDeviceDialog()}
      >
        <Plus />
      </Button>
      <Button
        variant="ghost"
        size="icon"
        aria-label="Manage auth profiles"
        title="Manage auth profiles"
        onClick={openAuthProfileManager}
      >
        <KeyRound />
      </Button>
    </>
  );

  let content: ReactNode;
  if (devices.isPending) {
    content = <p className="px-4 py-8 text-center text-xs text-muted-foreground">Loading inventory...</p>;
  } else if (shown.length === 0) {
    content = <p className="px-4 py-8 text-center text-xs text-muted-foreground">No devices match your search.</p>;
  } else {
    content = (
      <DeviceTree
        devices={all}
        groups={query.trim() === "" ? (groups.data ?? []) : []}
        search={query}
        activeDeviceId={activeDeviceId}
        connectionCounts={counts}
        promptProfiles={prompts}
        connectLabel="Open file transfer"
        onSelectDevice={setActiveDeviceId}
        onConnectDevice={onConnectDevice}
        onConnectMany={(l) => void onConnectMany(l)}
        onExportSessions={() => void exportSessions()}
        onEditDevice={dialogs.onEditDevice}
        onEditSelection={dialogs.onEditSelection}
        onDeleteDevice={dialogs.onDeleteDevice}
        onAddDeviceInGroup={(path) => openNewDeviceDialog(path)}
        onAddSubgroup={dialogs.onAddSubgroup}
        onRenameGroup={dialogs.onRenameGroup}
        onDeleteGroup={dialogs.onDeleteGroup}
        onMoveDevice={dialogs.onMoveDevice}
      />
    );
  }

  return {
    actions,
    body: (
      <div className="flex h-full flex-col">
        <div className="p-2">
          <Input placeholder="Search devices..." value={search} onChange={(e) => setSearch(e.target.value)} />
        </div>
        {openError ? (
          <ErrorStrip
            message={openError}
            label="Dismiss file transfer error"
            onDismiss={() => setOpenError(undefined)}
          />
        ) : null}
        {open.isPending && !batch ? <Strip>Opening file transfer...</Strip> : null}
        {batch ? <BatchStrip batch={batch} verb="Opening" onStop={requestStop} /> : null}
        <ContextMenu>
          <ContextMenuTrigger asChild>
            <div className="min-h-0 flex-1">{content}</div>
          </ContextMenuTrigger>
          <ContextMenuContent>
            <ContextMenuItem onSelect={() => openNewDeviceDialog()}>New device...</ContextMenuItem>
            <ContextMenuItem onSelect={() => dialogs.openAddGroup()}>New group...</ContextMenuItem>
            <ContextMenuSeparator />
            <ContextMenuItem disabled={exporting} onSelect={() => void exportSessions()}>
              Export sessions...
            </ContextMenuItem>
          </ContextMenuContent>
        </ContextMenu>
        <InventoryDialogHost dialog={dialogs.dialog} onClose={dialogs.close} />
      </div>
    ),
  };
}

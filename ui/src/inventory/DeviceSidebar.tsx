// The SSH sidebar's content: header buttons, search, status strips, the tree
// and the inventory dialogs.
import { useQueryClient } from "@tanstack/react-query";
import { Import, KeyRound, Plus, RefreshCw } from "lucide-react";
import { useDeferredValue, useMemo, useState, type ReactNode } from "react";
import { refreshInventory, useConnectDevice, useConnectDevices, useDevices, type Device } from "../api";
import { Button } from "../components/ui/button";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuTrigger,
} from "../components/ui/context-menu";
import { Input } from "../components/ui/input";
import { cn } from "../lib/cn";
import { toastInfo } from "../lib/toast";
import { useAppStore } from "../stores/appStore";
import { DeviceTree } from "./DeviceTree";
import { useAuthProfiles, useGroups } from "./hooks";
import { InventoryDialogHost, useExportSessions, useInventoryDialogs } from "./InventoryDialogs";
import { BatchStrip, ErrorStrip, Strip, useTurnBatch } from "./SidebarStrips";
import { connectionCounts, filterDevices, promptProfiles } from "./tree";
import { rejectionText } from "../lib/errorText";

export function skippedText(ids: readonly string[]): string {
  if (ids.length === 1) return `${ids[0]} needs interactive sign-in — open it on its own.`;
  const shown = ids.slice(0, 3).join(", ") + (ids.length > 3 ? ` and ${ids.length - 3} more` : "");
  return `${ids.length} devices need interactive sign-in (${shown}) — open them individually.`;
}

export function useDeviceSidebar(): { headerActions: ReactNode; body: ReactNode } {
  const qc = useQueryClient();
  const devices = useDevices();
  const groups = useGroups();
  const profiles = useAuthProfiles();
  const sessions = useAppStore((s) => s.sessions);
  const activeDeviceId = useAppStore((s) => s.activeDeviceId);
  const setActiveDeviceId = useAppStore((s) => s.setActiveDeviceId);
  const openAuthProfileManager = useAppStore((s) => s.openAuthProfileManager);
  const openImport = useAppStore((s) => s.openImport);
  const openNewDeviceDialog = useAppStore((s) => s.openNewDeviceDialog);
  const dialogs = useInventoryDialogs();
  const { exportSessions, exporting } = useExportSessions();
  const [search, setSearch] = useState("");
  const query = useDeferredValue(search);
  const [connectError, setConnectError] = useState<string>();
  const [connecting, setConnecting] = useState(false);
  const { batch, track, requestStop } = useTurnBatch();

  const all = useMemo(() => devices.data ?? [], [devices.data]);
  const shown = useMemo(() => filterDevices(all, query), [all, query]);
  const counts = useMemo(() => connectionCounts(sessions), [sessions]);
  const prompts = useMemo(() => promptProfiles(profiles.data ?? []), [profiles.data]);
  const searching = query.trim() !== "";

  const connect = useConnectDevice();
  const connectMany = useConnectDevices();

  const onConnectDevice = (device: Device) => {
    setConnectError(undefined);
    setActiveDeviceId(device.id);
    setConnecting(true);
    connect.mutateAsync(device.id).then(
      () => setConnecting(false),
      (e: unknown) => {
        setConnecting(false);
        setConnectError(rejectionText(e));
      },
    );
  };

  const onConnectMany = async (list: Device[]) => {
    if (list.length === 0 || batch) return;
    const interactive = prompts.size === 0 ? [] : list.filter((d) => prompts.has(d.auth));
    const launchable = prompts.size === 0 ? list : list.filter((d) => !prompts.has(d.auth));
    if (interactive.length > 0)
      toastInfo("Skipped interactive sign-in", { description: skippedText(interactive.map((d) => d.id)) });
    if (launchable.length === 0) return;
    setConnectError(undefined);
    await track(launchable.length, (control) =>
      connectMany(
        launchable.map((d) => d.id),
        control,
      ),
    );
  };

  const headerActions = (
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
        data-testid="sidebar-add-device"
        onClick={() => openNewDeviceDialog()}
      >
        <Plus />
      </Button>
      <Button
        variant="ghost"
        size="icon"
        aria-label="Import connections"
        title="Import connections (SecureCRT, ssh_config, CSV, NetBox sync)"
        onClick={openImport}
      >
        <Import />
      </Button>
      <Button
        variant="ghost"
        size="icon"
        aria-label="Manage auth profiles"
        title="Manage auth profiles"
        data-testid="sidebar-auth-profiles-button"
        onClick={openAuthProfileManager}
      >
        <KeyRound />
      </Button>
    </>
  );

  let content: ReactNode;
  if (devices.isPending) {
    content = <p className="px-4 py-8 text-center text-xs text-muted-foreground">Loading inventory...</p>;
  } else if (shown.length === 0 && !(groups.data?.length && !searching)) {
    content = searching ? (
      <p className="px-4 py-8 text-center text-xs text-muted-foreground">No devices match your search.</p>
    ) : (
      <div className="flex flex-col items-center gap-2 px-4 py-8 text-center text-xs leading-5 text-muted-foreground">
        <p>No devices yet.</p>
        <p>
          Click <span className="font-medium text-foreground">+ New device</span> above to add your first host.
        </p>
        <Button size="sm" variant="outline" onClick={() => openNewDeviceDialog()}>
          + New device
        </Button>
      </div>
    );
  } else {
    content = (
      <DeviceTree
        devices={all}
        groups={groups.data ?? []}
        search={query}
        activeDeviceId={activeDeviceId}
        connectionCounts={counts}
        promptProfiles={prompts}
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

  const body = (
    <div className="flex h-full flex-col">
      <div className="p-2">
        <Input
          data-testid="device-search"
          placeholder="Search devices..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      {devices.error ? <Strip tone="error">{rejectionText(devices.error)}</Strip> : null}
      {connectError ? (
        <ErrorStrip message={connectError} label="Dismiss connect error" onDismiss={() => setConnectError(undefined)} />
      ) : null}
      {connecting ? <Strip>Connecting...</Strip> : null}
      {batch ? <BatchStrip batch={batch} verb="Connecting" onStop={requestStop} /> : null}
      <ContextMenu>
        <ContextMenuTrigger asChild>
          <div className="min-h-0 flex-1">{content}</div>
        </ContextMenuTrigger>
        <ContextMenuContent>
          <ContextMenuItem onSelect={() => openNewDeviceDialog()}>New device...</ContextMenuItem>
          <ContextMenuItem data-testid="tree-menu-new-group" onSelect={() => dialogs.openAddGroup()}>
            New group...
          </ContextMenuItem>
          <ContextMenuSeparator />
          <ContextMenuItem data-testid="tree-menu-export" disabled={exporting} onSelect={() => void exportSessions()}>
            Export sessions...
          </ContextMenuItem>
        </ContextMenuContent>
      </ContextMenu>
      <InventoryDialogHost dialog={dialogs.dialog} onClose={dialogs.close} />
    </div>
  );
  return { headerActions, body };
}

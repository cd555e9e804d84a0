// What every sidebar over the inventory tree shares, whatever opening a
// device means there: the inventory and its search, the header buttons, the
// tree's menus and the inventory dialogs.
import { useQueryClient } from "@tanstack/react-query";
import { Import, KeyRound, Plus, RefreshCw } from "lucide-react";
import { useDeferredValue, useMemo, useState, type ReactNode } from "react";
import { refreshInventory, useDevices } from "../api";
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
import { useAppStore } from "../stores/appStore";
import type { DeviceTreeProps } from "./DeviceTree";
import { useAuthProfiles, useGroups } from "./hooks";
import { InventoryDialogHost, useExportSessions, useInventoryDialogs } from "./InventoryDialogs";
import { filterDevices, promptProfiles } from "./tree";

/** The tree's props that do not depend on what opening a device does. */
export type InventoryTreeProps = Omit<
  DeviceTreeProps,
  "groups" | "connectionCounts" | "onConnectDevice" | "onConnectMany" | "connectLabel"
>;

/** The inventory, the search over it, and the tree's menus and dialogs. */
export function useInventorySidebar() {
  const devices = useDevices();
  const groups = useGroups();
  const profiles = useAuthProfiles();
  const activeDeviceId = useAppStore((s) => s.activeDeviceId);
  const setActiveDeviceId = useAppStore((s) => s.setActiveDeviceId);
  const openNewDeviceDialog = useAppStore((s) => s.openNewDeviceDialog);
  const dialogs = useInventoryDialogs();
  const { exportSessions, exporting } = useExportSessions();
  const [search, setSearch] = useState("");
  const query = useDeferredValue(search);

  const all = useMemo(() => devices.data ?? [], [devices.data]);
  const shown = useMemo(() => filterDevices(all, query), [all, query]);
  const prompts = useMemo(() => promptProfiles(profiles.data ?? []), [profiles.data]);

  const tree: InventoryTreeProps = {
    devices: all,
    search: query,
    activeDeviceId,
    promptProfiles: prompts,
    onSelectDevice: setActiveDeviceId,
    onExportSessions: () => void exportSessions(),
    onEditDevice: dialogs.onEditDevice,
    onEditSelection: dialogs.onEditSelection,
    onDeleteDevice: dialogs.onDeleteDevice,
    onAddDeviceInGroup: (path) => openNewDeviceDialog(path),
    onAddSubgroup: dialogs.onAddSubgroup,
    onRenameGroup: dialogs.onRenameGroup,
    onDeleteGroup: dialogs.onDeleteGroup,
    onMoveDevice: dialogs.onMoveDevice,
  };

  return {
    devices,
    groups: groups.data ?? [],
    search,
    setSearch,
    searching: query.trim() !== "",
    /** The devices the search matches. */
    shown,
    prompts,
    tree,
    dialogs,
    exporting,
    exportSessions,
  };
}

export type InventorySidebar = ReturnType<typeof useInventorySidebar>;

/** Refresh, new device, the import wizard where the sidebar offers it, and the auth profiles. */
export function InventoryHeaderButtons({ fetching, onImport }: { fetching: boolean; onImport?: () => void }) {
  const qc = useQueryClient();
  const openAuthProfileManager = useAppStore((s) => s.openAuthProfileManager);
  const openNewDeviceDialog = useAppStore((s) => s.openNewDeviceDialog);
  return (
    <>
      <Button
        variant="ghost"
        size="icon"
        aria-label="Refresh inventory"
        title="Refresh"
        onClick={() => refreshInventory(qc)}
      >
        <RefreshCw className={cn(fetching && "animate-spin")} />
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
      {onImport ? (
        <Button
          variant="ghost"
          size="icon"
          aria-label="Import connections"
          title="Import connections (SecureCRT, ssh_config, CSV, NetBox sync)"
          onClick={onImport}
        >
          <Import />
        </Button>
      ) : null}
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
}

/** A line in place of the tree. */
export function InventoryNote({ children }: { children: ReactNode }) {
  return <p className="px-4 py-8 text-center text-xs text-muted-foreground">{children}</p>;
}

/**
 * The search, the sidebar's own strips under it, then the tree (`children`,
 * once the inventory has loaded) with the menu for new devices, groups and
 * the export.
 */
export function InventorySidebarBody({
  inventory,
  strips,
  children,
}: {
  inventory: InventorySidebar;
  strips: ReactNode;
  children: ReactNode;
}) {
  const { devices, dialogs, exporting, exportSessions } = inventory;
  const openNewDeviceDialog = useAppStore((s) => s.openNewDeviceDialog);
  return (
    <div className="flex h-full flex-col">
      <div className="p-2">
        <Input
          data-testid="device-search"
          placeholder="Search devices..."
          value={inventory.search}
          onChange={(e) => inventory.setSearch(e.target.value)}
        />
      </div>
      {strips}
      <ContextMenu>
        <ContextMenuTrigger asChild>
          <div className="min-h-0 flex-1">
            {devices.isPending ? <InventoryNote>Loading inventory...</InventoryNote> : children}
          </div>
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
}

// The SSH sidebar's content: the inventory tree, where opening a device
// connects a terminal, with the strips of those connects.
import { useMemo, useState, type ReactNode } from "react";
import { useConnectDevice, useConnectDevices, type Device } from "../api";
import { Button } from "../components/ui/button";
import type { SidebarParts } from "../components/ui/sidebar-parts";
import { rejectionText } from "../lib/errorText";
import { toastInfo } from "../lib/toast";
import { useAppStore } from "../stores/appStore";
import { DeviceTree } from "./DeviceTree";
import { InventoryHeaderButtons, InventoryNote, InventorySidebarBody, useInventorySidebar } from "./InventorySidebar";
import { BatchStrip, ErrorStrip, Strip, useTurnBatch } from "./SidebarStrips";
import { connectionCounts } from "./tree";

export function skippedText(ids: readonly string[]): string {
  if (ids.length === 1) return `${ids[0]} needs interactive sign-in — open it on its own.`;
  const shown = ids.slice(0, 3).join(", ") + (ids.length > 3 ? ` and ${ids.length - 3} more` : "");
  return `${ids.length} devices need interactive sign-in (${shown}) — open them individually.`;
}

export function useDeviceSidebar(): SidebarParts {
  const inventory = useInventorySidebar();
  const sessions = useAppStore((s) => s.sessions);
  const setActiveDeviceId = useAppStore((s) => s.setActiveDeviceId);
  const openImport = useAppStore((s) => s.openImport);
  const openNewDeviceDialog = useAppStore((s) => s.openNewDeviceDialog);
  const [connectError, setConnectError] = useState<string>();
  const [connecting, setConnecting] = useState(false);
  const { batch, track, requestStop } = useTurnBatch();
  const { devices, prompts, searching } = inventory;
  const counts = useMemo(() => connectionCounts(sessions), [sessions]);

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

  let content: ReactNode;
  if (inventory.shown.length === 0 && !(inventory.groups.length && !searching)) {
    content = searching ? (
      <InventoryNote>No devices match your search.</InventoryNote>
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
        {...inventory.tree}
        groups={inventory.groups}
        connectionCounts={counts}
        onConnectDevice={onConnectDevice}
        onConnectMany={(l) => void onConnectMany(l)}
      />
    );
  }

  const strips = (
    <>
      {devices.error ? <Strip tone="error">{rejectionText(devices.error)}</Strip> : null}
      {connectError ? (
        <ErrorStrip message={connectError} label="Dismiss connect error" onDismiss={() => setConnectError(undefined)} />
      ) : null}
      {connecting ? <Strip>Connecting...</Strip> : null}
      {batch ? <BatchStrip batch={batch} verb="Connecting" onStop={requestStop} /> : null}
    </>
  );
  return {
    actions: <InventoryHeaderButtons fetching={devices.isFetching} onImport={openImport} />,
    body: (
      <InventorySidebarBody inventory={inventory} strips={strips}>
        {content}
      </InventorySidebarBody>
    ),
  };
}

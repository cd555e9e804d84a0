// The Files view's sidebar: the inventory tree, where opening a device opens
// a file transfer tab instead of a terminal.
import { useMemo, useState } from "react";
import { useOpenFilesSession, type Device } from "../api";
import type { SidebarParts } from "../components/ui/sidebar-parts";
import { DeviceTree } from "../inventory/DeviceTree";
import {
  InventoryHeaderButtons,
  InventoryNote,
  InventorySidebarBody,
  useInventorySidebar,
} from "../inventory/InventorySidebar";
import { BatchStrip, ErrorStrip, Strip, useTurnBatch } from "../inventory/SidebarStrips";
import { rejectionText } from "../lib/errorText";
import { bulkOpenSummary } from "../lib/runInTurn";
import { toastError, toastSummary } from "../lib/toast";
import { useAppStore } from "../stores/appStore";

const FILE_TRANSFERS = { one: "file transfer", many: "file transfers" };

export function useFilesSidebar(): SidebarParts {
  const inventory = useInventorySidebar();
  const sessions = useAppStore((s) => s.sessions);
  const setActiveDeviceId = useAppStore((s) => s.setActiveDeviceId);
  const open = useOpenFilesSession();
  const [openError, setOpenError] = useState<string>();
  const { batch, run, requestStop } = useTurnBatch();

  const counts = useMemo(() => {
    const m = new Map<string, number>();
    for (const t of sessions) if (t.kind === "files" && !t.ended) m.set(t.deviceId, (m.get(t.deviceId) ?? 0) + 1);
    return m;
  }, [sessions]);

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
    toastSummary(bulkOpenSummary(FILE_TRANSFERS, done - failures.length, list.length, failures, stopped));
  };

  const strips = (
    <>
      {openError ? (
        <ErrorStrip message={openError} label="Dismiss file transfer error" onDismiss={() => setOpenError(undefined)} />
      ) : null}
      {open.isPending && !batch ? <Strip>Opening file transfer...</Strip> : null}
      {batch ? <BatchStrip batch={batch} verb="Opening" onStop={requestStop} /> : null}
    </>
  );
  return {
    actions: <InventoryHeaderButtons fetching={inventory.devices.isFetching} />,
    body: (
      <InventorySidebarBody inventory={inventory} strips={strips}>
        {inventory.shown.length === 0 ? (
          <InventoryNote>No devices match your search.</InventoryNote>
        ) : (
          <DeviceTree
            {...inventory.tree}
            groups={inventory.searching ? [] : inventory.groups}
            connectionCounts={counts}
            connectLabel="Open file transfer"
            onConnectDevice={onConnectDevice}
            onConnectMany={(l) => void onConnectMany(l)}
          />
        )}
      </InventorySidebarBody>
    ),
  };
}

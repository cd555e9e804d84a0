// Which inventory dialog is open, the host that mounts it, and the export of the device list.
import { useState } from "react";
import { chooseSavePath, commandClient, type Device, useDevices } from "../api";
import { Button } from "../components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../components/ui/dialog";
import { ConfirmDeleteDialog } from "../components/ui/confirm-delete-dialog";
import { Field, FormError } from "../components/ui/field";
import { Input } from "../components/ui/input";
import { toastError, toastInfo, toastSuccess } from "../lib/toast";
import { useAppStore } from "../stores/appStore";
import { AuthProfileManager } from "./AuthProfiles";
import { BulkEditDialog } from "./BulkEdit";
import { EditDeviceDialog, NewDeviceDialog } from "./DeviceEditor";
import { exportFileName, groupPathError } from "./deviceForm";
import { useAddGroup, useDeleteDevice, useDeleteGroup, useMoveDevice, useRenameGroup } from "./hooks";
import { plural } from "./tree";
import { rejectionText } from "../lib/errorText";

export type InventoryDialog =
  | { kind: "none" }
  | { kind: "add"; group: string | null }
  | { kind: "addGroup"; parent: string | null }
  | { kind: "edit"; device: Device }
  | { kind: "bulkEdit"; devices: Device[] }
  | { kind: "delete"; device: Device }
  | { kind: "rename"; path: string }
  | { kind: "deleteGroup"; path: string };

export function useInventoryDialogs() {
  const [dialog, setDialog] = useState<InventoryDialog>({ kind: "none" });
  const move = useMoveDevice();
  return {
    dialog,
    close: () => setDialog({ kind: "none" }),
    openAddGroup: (parent?: string | null) => setDialog({ kind: "addGroup", parent: parent ?? null }),
    onEditDevice: (device: Device) => setDialog({ kind: "edit", device }),
    onEditSelection: (devices: Device[]) => {
      if (devices.length === 1) setDialog({ kind: "edit", device: devices[0]! });
      else if (devices.length > 1) setDialog({ kind: "bulkEdit", devices });
    },
    onDeleteDevice: (device: Device) => setDialog({ kind: "delete", device }),
    onAddSubgroup: (path: string) => setDialog({ kind: "addGroup", parent: path }),
    onRenameGroup: (path: string) => setDialog({ kind: "rename", path }),
    onDeleteGroup: (path: string) => setDialog({ kind: "deleteGroup", path }),
    onMoveDevice: (id: string, group: string | null) => move.mutate({ id, group }),
  };
}

function GroupPathDialog({
  title,
  description,
  label,
  placeholder,
  help,
  initial,
  submitLabel,
  runningLabel,
  testId,
  onSubmit,
  onClose,
}: {
  title: string;
  description: React.ReactNode;
  label: string;
  placeholder?: string;
  help: string;
  initial: string;
  submitLabel: string;
  runningLabel: string;
  testId: string;
  onSubmit(path: string): Promise<unknown>;
  onClose(): void;
}) {
  const [path, setPath] = useState(initial);
  const [checked, setChecked] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string>();
  const fieldError = checked ? groupPathError(path) : undefined;
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    setChecked(true);
    if (groupPathError(path)) return;
    setRunning(true);
    setError(undefined);
    onSubmit(path).then(onClose, (err) => {
      setRunning(false);
      setError(rejectionText(err));
    });
  };
  return (
    <Dialog open onOpenChange={(o) => !o && !running && onClose()}>
      <DialogContent data-testid={testId}>
        <form onSubmit={submit} className="flex flex-col gap-4" noValidate>
          <DialogHeader>
            <DialogTitle>{title}</DialogTitle>
            <DialogDescription>{description}</DialogDescription>
          </DialogHeader>
          <Field label={label} htmlFor={`${testId}-path`} help={help} error={fieldError}>
            <Input
              id={`${testId}-path`}
              data-testid={`${testId}-path`}
              autoFocus
              placeholder={placeholder}
              value={path}
              onChange={(e) => setPath(e.target.value)}
            />
          </Field>
          <FormError message={error} />
          <DialogFooter>
            <Button type="button" variant="outline" disabled={running} onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" data-testid={`${testId}-submit`} disabled={running}>
              {running ? runningLabel : submitLabel}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function parentOf(path: string): string | undefined {
  const at = path.lastIndexOf("/");
  return at < 0 ? undefined : path.slice(0, at);
}

export function InventoryDialogHost({ dialog, onClose }: { dialog: InventoryDialog; onClose(): void }) {
  const authOpen = useAppStore((s) => s.authProfileManagerOpen);
  const openAuth = useAppStore((s) => s.openAuthProfileManager);
  const closeAuth = useAppStore((s) => s.closeAuthProfileManager);
  const newDevice = useAppStore((s) => s.newDeviceDialog);
  const closeNewDevice = useAppStore((s) => s.closeNewDeviceDialog);
  const delDevice = useDeleteDevice();
  const addGroup = useAddGroup();
  const renameGroup = useRenameGroup();
  const deleteGroup = useDeleteGroup();
  const onOpenChange = (o: boolean) => !o && onClose();
  return (
    <>
      <NewDeviceDialog
        open={newDevice !== null}
        onOpenChange={(o) => !o && closeNewDevice()}
        defaultGroup={newDevice?.group ?? null}
      />
      {dialog.kind === "edit" ? <EditDeviceDialog open onOpenChange={onOpenChange} device={dialog.device} /> : null}
      {dialog.kind === "bulkEdit" ? <BulkEditDialog open onOpenChange={onOpenChange} devices={dialog.devices} /> : null}
      {dialog.kind === "delete" ? (
        <ConfirmDeleteDialog
          open
          onOpenChange={onOpenChange}
          title={`Delete ${dialog.device.id}?`}
          description="Removes the device from inventory. The auth profile is unaffected."
          onConfirm={() => delDevice.mutateAsync(dialog.device.id)}
        />
      ) : null}
      {dialog.kind === "deleteGroup" ? (
        <ConfirmDeleteDialog
          open
          onOpenChange={onOpenChange}
          title={`Delete group "${dialog.path}"?`}
          description={
            parentOf(dialog.path) !== undefined
              ? `Its connections and subgroups move up to "${parentOf(dialog.path)}". No devices are deleted.`
              : "Its connections and subgroups become ungrouped (move to the top level). No devices are deleted."
          }
          onConfirm={() => deleteGroup.mutateAsync(dialog.path)}
        />
      ) : null}
      {dialog.kind === "addGroup" ? (
        <GroupPathDialog
          testId="new-group-dialog"
          title={dialog.parent ? "New subgroup" : "New group"}
          description="Create an empty group. It appears in the sidebar immediately; drag connections into it or add a device with this group."
          label="Group path"
          placeholder="e.g. Lab/Junos"
          help="Use / to nest (e.g. Lab/Junos)."
          initial={dialog.parent ? `${dialog.parent}/` : ""}
          submitLabel="Create"
          runningLabel="Creating..."
          onSubmit={(p) => addGroup.mutateAsync(p)}
          onClose={onClose}
        />
      ) : null}
      {dialog.kind === "rename" ? (
        <GroupPathDialog
          testId="rename-group-dialog"
          title="Rename group"
          description={
            <>
              Renaming <span className="font-mono">{dialog.path}</span> updates every device whose group equals or
              starts with this path. Renaming into an existing group merges the devices.
            </>
          }
          label="New path"
          help="Use / to nest. Leave blank — never; use Edit Device to ungroup individual devices instead."
          initial={dialog.path}
          submitLabel="Rename"
          runningLabel="Renaming..."
          onSubmit={(p) => renameGroup.mutateAsync({ oldPath: dialog.path, newPath: p })}
          onClose={onClose}
        />
      ) : null}
      <AuthProfileManager open={authOpen} onOpenChange={(o) => (o ? openAuth() : closeAuth())} />
    </>
  );
}

export function useExportSessions() {
  const devices = useDevices();
  const [exporting, setExporting] = useState(false);
  const exportSessions = async () => {
    if (exporting) return;
    if (!devices.data || devices.data.length === 0) {
      toastInfo("No sessions to export");
      return;
    }
    setExporting(true);
    try {
      const path = await chooseSavePath({
        title: "Export sessions to CSV",
        defaultPath: exportFileName(new Date()),
        filters: [{ name: "CSV file", extensions: ["csv"] }],
      });
      if (!path) return;
      const r = await commandClient.exportConnections(path);
      toastSuccess("Sessions exported", {
        description: `${plural(r.count, "session", "sessions")} written to ${r.path}`,
      });
    } catch (e) {
      toastError("Export failed", { description: rejectionText(e) });
    } finally {
      setExporting(false);
    }
  };
  return { exportSessions, exporting };
}

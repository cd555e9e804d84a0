import type {
  AuthProfileInput,
  AuthProfileSummary,
  BackendAvailability,
  BulkDeviceUpdate,
  Device,
  DeviceInput,
  ExportResult,
  ImportPreview,
  ImportResult,
  ImportSource,
  KeyPathVerdict,
  NetBoxApplyPayload,
  NetBoxApplyResult,
  NetBoxSyncPreview,
  SecretTestResult,
} from "../types";
import { run, type Invoke } from "./run";

export const inventoryCommands = (invoke: Invoke) => ({
  listDevices: () => invoke<Device[]>("list_devices", {}),
  addDevice: (input: DeviceInput) => run(invoke, "add_device", { input }),
  updateDevice: (id: string, input: DeviceInput) => run(invoke, "update_device", { id, input }),
  bulkUpdateDevices: (updates: BulkDeviceUpdate[]) =>
    invoke<number>("bulk_update_devices", { updates }),
  deleteDevice: (id: string) => run(invoke, "delete_device", { id }),
  listGroups: () => invoke<string[]>("list_groups", {}),
  addGroup: (path: string) => run(invoke, "add_group", { path }),
  renameGroup: (oldPath: string, newPath: string) =>
    run(invoke, "rename_group", { oldPath, newPath }),
  deleteGroup: (path: string) => run(invoke, "delete_group", { path }),
  setDeviceGroup: (id: string, group: string | null) =>
    run(invoke, "set_device_group", { id, group }),
  listAuthProfiles: () => invoke<AuthProfileSummary[]>("list_auth_profiles", {}),
  addAuthProfile: (name: string, input: AuthProfileInput) =>
    run(invoke, "add_auth_profile", { name, input }),
  updateAuthProfile: (name: string, input: AuthProfileInput) =>
    run(invoke, "update_auth_profile", { name, input }),
  deleteAuthProfile: (name: string) => run(invoke, "delete_auth_profile", { name }),
  previewImport: (source: ImportSource, path: string) =>
    invoke<ImportPreview>("preview_import", { source, path }),
  importConnections: (devices: DeviceInput[]) =>
    invoke<ImportResult>("import_connections", { devices }),
  previewNetboxSync: (apiSessionId: string, activeOnly: boolean) =>
    invoke<NetBoxSyncPreview>("preview_netbox_sync", { apiSessionId, activeOnly }),
  applyNetboxSync: (payload: NetBoxApplyPayload) =>
    invoke<NetBoxApplyResult>("apply_netbox_sync", { payload }),
  exportConnections: (destination: string) =>
    invoke<ExportResult>("export_connections", { destination }),
  probeSshKeys: (paths: string[]) => invoke<KeyPathVerdict[]>("probe_ssh_keys", { paths }),
});

export const credentialCommands = (invoke: Invoke) => ({
  secretBackendAvailability: () =>
    invoke<Record<string, BackendAvailability>>("secret_backend_availability", {}),
  testSecretResolve: (profileName: string) =>
    invoke<SecretTestResult>("test_secret_resolve", { profileName }),
  enrollSecret: (profileName: string, value: string) =>
    run(invoke, "enroll_secret", { profileName, value }),
});

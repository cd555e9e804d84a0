// The inventory's mutations: each wraps one command, toasts its outcome and
// refetches the queries the change touches.
import { useMutation, useQuery, useQueryClient, type QueryKey } from "@tanstack/react-query";
import {
  commandClient,
  queryKeys,
  type AuthProfile,
  type BulkDeviceUpdate,
  type Device,
  type DeviceInput,
  type NetBoxApplyPayload,
} from "../api";
import { rejectionText } from "../lib/errorText";
import { toastError, toastSuccess } from "../lib/toast";

function useRefetch() {
  const qc = useQueryClient();
  return (...keys: QueryKey[]) => Promise.all(keys.map((queryKey) => qc.invalidateQueries({ queryKey })));
}

export function useGroups() {
  return useQuery({ queryKey: queryKeys.groups, queryFn: () => commandClient.listGroups() });
}

export function useAuthProfiles(enabled = true) {
  return useQuery({ queryKey: queryKeys.authProfiles, queryFn: () => commandClient.listAuthProfiles(), enabled });
}

export function useMonospaceFonts(enabled: boolean) {
  return useQuery({
    queryKey: queryKeys.monospaceFonts,
    queryFn: () => commandClient.listMonospaceFonts(),
    enabled,
    staleTime: Number.POSITIVE_INFINITY,
  });
}

export function useAddDevice() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: (input: DeviceInput) => commandClient.addDevice(input),
    onSuccess: (_, input) => {
      toastSuccess(`Device "${input.id}" added`);
      return refetch(queryKeys.devices);
    },
    onError: (e) => toastError(`Failed to add device: ${rejectionText(e)}`),
  });
}

export function useUpdateDevice() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: ({ id, input }: { id: string; input: DeviceInput }) => commandClient.updateDevice(id, input),
    onSuccess: (_, { id }) => {
      toastSuccess(`Device "${id}" updated`);
      return refetch(queryKeys.devices);
    },
    onError: (e) => toastError(`Failed to update device: ${rejectionText(e)}`),
  });
}

export function useDeleteDevice() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: (id: string) => commandClient.deleteDevice(id),
    onSuccess: (_, id) => {
      toastSuccess(`Device "${id}" deleted`);
      return refetch(queryKeys.devices);
    },
    onError: (e) => toastError(`Failed to delete device: ${rejectionText(e)}`),
  });
}

export function useMoveDevice() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: ({ id, group }: { id: string; group: string | null }) => commandClient.setDeviceGroup(id, group),
    onMutate: async ({ id, group }) => {
      await qc.cancelQueries({ queryKey: queryKeys.devices });
      const before = qc.getQueryData<Device[]>(queryKeys.devices);
      qc.setQueryData<Device[]>(queryKeys.devices, (list) => list?.map((d) => (d.id === id ? { ...d, group } : d)));
      return { before };
    },
    onError: (e, _, ctx) => {
      if (ctx?.before) qc.setQueryData(queryKeys.devices, ctx.before);
      toastError(`Failed to move device: ${rejectionText(e)}`);
    },
    onSettled: () => qc.invalidateQueries({ queryKey: queryKeys.devices }),
  });
}

export function useAddGroup() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: (path: string) => commandClient.addGroup(path),
    onSuccess: (_, path) => {
      toastSuccess(`Group "${path}" created`);
      return refetch(queryKeys.groups, queryKeys.devices);
    },
    onError: (e) => toastError(`Failed to create group: ${rejectionText(e)}`),
  });
}

export function useRenameGroup() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: ({ oldPath, newPath }: { oldPath: string; newPath: string }) =>
      commandClient.renameGroup(oldPath, newPath),
    onSuccess: (_, { oldPath, newPath }) => {
      toastSuccess(`Renamed group "${oldPath}" → "${newPath}"`);
      return refetch(queryKeys.devices, queryKeys.groups);
    },
    onError: (e) => toastError(`Failed to rename group: ${rejectionText(e)}`),
  });
}

export function useDeleteGroup() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: (path: string) => commandClient.deleteGroup(path),
    onSuccess: (_, path) => {
      toastSuccess(`Group "${path}" deleted`);
      return refetch(queryKeys.groups, queryKeys.devices);
    },
    onError: (e) => toastError(`Failed to delete group: ${rejectionText(e)}`),
  });
}

export function useBulkUpdateDevices() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: (updates: BulkDeviceUpdate[]) => commandClient.bulkUpdateDevices(updates),
    onSuccess: (n) => {
      toastSuccess(`${n} ${n === 1 ? "device" : "devices"} updated`);
      return refetch(queryKeys.devices);
    },
    onError: (e) => toastError(`Bulk edit failed: ${rejectionText(e)}`),
  });
}

export function useAddAuthProfile() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: ({ name, input }: { name: string; input: AuthProfile }) => commandClient.addAuthProfile(name, input),
    onSuccess: (_, { name }) => {
      toastSuccess(`Auth profile "${name}" created`);
      return refetch(queryKeys.authProfiles);
    },
    onError: (e) => toastError(`Failed to add auth profile: ${rejectionText(e)}`),
  });
}

export function useUpdateAuthProfile() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: ({ name, input }: { name: string; input: AuthProfile }) => commandClient.updateAuthProfile(name, input),
    onSuccess: (_, { name }) => {
      toastSuccess(`Auth profile "${name}" updated`);
      return refetch(queryKeys.authProfiles);
    },
    onError: (e) => toastError(`Failed to update auth profile: ${rejectionText(e)}`),
  });
}

export function useDeleteAuthProfile() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: (name: string) => commandClient.deleteAuthProfile(name),
    onSuccess: (_, name) => {
      toastSuccess(`Auth profile "${name}" deleted`);
      return refetch(queryKeys.authProfiles);
    },
  });
}

export function useEnrollSecret() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: ({ name, value }: { name: string; value: string }) => commandClient.enrollSecret(name, value),
    onSuccess: (_, { name }) => refetch(queryKeys.authProfileEnrolled(name)),
  });
}

export function useImportConnections() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: (devices: DeviceInput[]) => commandClient.importConnections(devices),
    onSuccess: ({ added }) => {
      toastSuccess(`Imported ${added} ${added === 1 ? "device" : "devices"}`);
      return refetch(queryKeys.devices, queryKeys.groups, queryKeys.authProfiles);
    },
    onError: (e) => toastError(`Import failed: ${rejectionText(e)}`),
  });
}

export function useApplyNetBoxSync() {
  const refetch = useRefetch();
  return useMutation({
    mutationFn: (payload: NetBoxApplyPayload) => commandClient.applyNetboxSync(payload),
    onSuccess: ({ added, updated, deleted }) => {
      toastSuccess(`NetBox sync applied — ${added} added, ${updated} updated, ${deleted} deleted`);
      return refetch(queryKeys.devices, queryKeys.groups);
    },
    onError: (e) => toastError(`NetBox sync failed: ${rejectionText(e)}`),
  });
}

// The queries several views share, each under its one query key.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { commandClient } from "./commands";
import { queryKeys } from "./queryKeys";

export function useDevices() {
  return useQuery({ queryKey: queryKeys.devices, queryFn: () => commandClient.listDevices() });
}

/** Fetches the inventory's devices and auth profiles again, as velmora.toml may have changed on disk. */
export function refreshInventory(queryClient: QueryClient): void {
  void queryClient.invalidateQueries({ queryKey: queryKeys.devices });
  void queryClient.invalidateQueries({ queryKey: queryKeys.authProfiles });
}

/** The agent chat's settings; `refetchOnMount` "always" for a view that edits them. */
export function useAgentChatSettings(refetchOnMount: boolean | "always" = true) {
  return useQuery({
    queryKey: queryKeys.agentChatSettings,
    queryFn: () => commandClient.getAgentChatSettings(),
    refetchOnMount,
  });
}

export function useCloudMe() {
  return useQuery({
    queryKey: queryKeys.cloudMe,
    queryFn: () => commandClient.cloudMe(),
    retry: false,
  });
}

// A view counts as enabled until the backend has said false, so a slow or
// failed answer never hides it.
const FEATURES = {
  terminal: { queryKey: queryKeys.terminalEnabled, ask: () => commandClient.terminalEnabled() },
  files: { queryKey: queryKeys.filesEnabled, ask: () => commandClient.filesEnabled() },
  pcap: { queryKey: queryKeys.pcapEnabled, ask: () => commandClient.pcapEnabled() },
} as const;

export type Feature = keyof typeof FEATURES;

export function useFeatureEnabled(feature: Feature): boolean {
  const { queryKey, ask } = FEATURES[feature];
  const { data } = useQuery({ queryKey, queryFn: ask, staleTime: Number.POSITIVE_INFINITY });
  return data !== false;
}

const LOCAL_STALE_MS = 15_000;
const LOCAL_POLL_MS = 60_000;

/** The local model settings, and while they are on, the statuses of the built-in server and the endpoints. */
export function useLocalModels() {
  const settings = useQuery({
    queryKey: queryKeys.localModelsSettings,
    queryFn: () => commandClient.getLocalModelsSettings(),
    staleTime: LOCAL_STALE_MS,
    retry: false,
  });
  const enabled = settings.data?.enabled === true;
  const polled = {
    enabled,
    staleTime: LOCAL_STALE_MS,
    refetchInterval: enabled ? LOCAL_POLL_MS : false,
    retry: false,
  } as const;
  const status = useQuery({
    queryKey: queryKeys.localModelsStatus,
    queryFn: () => commandClient.localModelsStatus(),
    ...polled,
  });
  const endpointStatus = useQuery({
    queryKey: queryKeys.localEndpointsStatus,
    queryFn: () => commandClient.localEndpointsStatus(),
    ...polled,
  });
  return { settings, enabled, status, endpointStatus };
}

// The file browser's backend reads and operations, and the page's one
// listener of transfer updates.
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { rejectionText } from "../lib/errorText";
import { toastError } from "../lib/toast";
import { appStore } from "../stores/appStore";
import { filesStore, isFinished, type FilesSide, type TransferTarget } from "../stores/files";
import { listen as pageListen, type Listen } from "./bridge";
import { commandClient } from "./commands";
import { backendEvents } from "./generated/events";
import type { TransferProgress } from "./generated/records";
import { queryClient as pageQueryClient } from "./queryClient";
import { queryKeys } from "./queryKeys";
import { listenTo } from "./subscribe";

const ROOTS_STALE_MS = 300_000;

export function useRemoteListing(sessionId: string, path: string, enabled: boolean) {
  return useQuery({
    queryKey: queryKeys.filesRemoteDir(sessionId, path),
    queryFn: () => commandClient.filesListDir(sessionId, path),
    enabled,
    staleTime: 0,
    refetchOnMount: "always",
    retry: false,
  });
}

export function useLocalListing(path: string | null) {
  return useQuery({
    queryKey: queryKeys.filesLocalDir(path),
    queryFn: () => commandClient.filesLocalListDir(path),
    staleTime: 0,
    refetchOnMount: "always",
    retry: false,
  });
}

export function useLocalRoots() {
  return useQuery({
    queryKey: queryKeys.filesLocalRoots,
    queryFn: () => commandClient.filesLocalRoots(),
    staleTime: ROOTS_STALE_MS,
  });
}

/** Refetches the listing that a transfer wrote into. */
export function refreshDestination(target: Pick<TransferTarget, "side" | "sessionId" | "destKey">, qc: QueryClient) {
  const queryKey =
    target.side === "remote"
      ? queryKeys.filesRemoteDir(target.sessionId, target.destKey)
      : queryKeys.filesLocalDir(target.destKey);
  void qc.invalidateQueries({ queryKey });
}

/** Refetches the listing a pane shows after an operation in it. */
export function refreshListing(side: FilesSide, sessionId: string, path: string | null, qc: QueryClient) {
  const queryKey = side === "remote" ? queryKeys.filesRemoteDir(sessionId, path ?? ".") : queryKeys.filesLocalDir(path);
  void qc.invalidateQueries({ queryKey });
}

function onTransferUpdate(update: TransferProgress, qc: QueryClient) {
  const store = filesStore.getState();
  store.applyTransferUpdate(update);
  const target = store.transferTargets[update.id];
  if (isFinished(update) && target) refreshDestination(target, qc);
}

/** Subscribes once to the transfer updates; ready once the subscription is in place, cleared when it fails. */
export function startTransferListener(listen: Listen = pageListen, qc: QueryClient = pageQueryClient): void {
  const store = filesStore.getState();
  if (store.transferListenerStarted) return;
  store.setTransferListenerStarted(true);
  listenTo(listen, backendEvents.filesTransferUpdate, (e) => onTransferUpdate(e.payload, qc)).then(
    () => filesStore.getState().setTransferListenerReady(true),
    () => {
      filesStore.getState().setTransferListenerReady(false);
      filesStore.getState().setTransferListenerStarted(false);
    },
  );
}

export function useOpenFilesSession() {
  return useMutation({
    mutationFn: (deviceId: string) => commandClient.filesConnect(deviceId),
    onSuccess: (info, deviceId) => {
      filesStore.getState().ensurePane(info.session_id, info.home);
      appStore.getState().openFilesTab(info.session_id, deviceId);
    },
  });
}

export function useReconnectFilesSession() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: (sessionId: string) => commandClient.filesReconnect(sessionId),
    onSuccess: ({ home }, sessionId) => {
      filesStore.getState().setRemoteHome(sessionId, home);
      appStore.getState().markSessionReconnected(sessionId);
      void qc.invalidateQueries({ queryKey: ["filesRemoteDir", sessionId] });
    },
    onError: (err) => toastError("Reconnect failed", { description: rejectionText(err) }),
  });
}

/** Closes a files session and its tab; its browser state goes with it. */
export async function disconnectFilesSession(sessionId: string, qc: QueryClient): Promise<void> {
  await commandClient.filesDisconnect(sessionId);
  filesStore.getState().clearPane(sessionId);
  appStore.getState().removeSession(sessionId);
  void qc.invalidateQueries({ queryKey: ["filesRemoteDir", sessionId] });
}

export function useDisconnectFilesSession() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: (sessionId: string) => disconnectFilesSession(sessionId, qc),
    onError: (err) => toastError("Couldn't close the file transfer session", { description: rejectionText(err) }),
  });
}

/** The operations of one pane, on the device or on this computer. */
export function paneOperations(side: FilesSide, sessionId: string) {
  return side === "remote"
    ? {
        mkdir: (path: string) => commandClient.filesMkdir(sessionId, path),
        rename: (from: string, to: string) => commandClient.filesRename(sessionId, from, to),
        remove: (path: string, recursive: boolean) => commandClient.filesDelete(sessionId, path, recursive),
      }
    : {
        mkdir: (path: string) => commandClient.filesLocalMkdir(path),
        rename: (from: string, to: string) => commandClient.filesLocalRename(from, to),
        remove: (path: string, recursive: boolean) => commandClient.filesLocalDelete(path, recursive),
      };
}

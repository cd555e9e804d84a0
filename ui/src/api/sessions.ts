// The session operations every view shares: open, close and reconnect
// terminals, each calling its backend command and then changing the tabs.
import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { rejectionText } from "../lib/errorText";
import { bulkOpenSummary, runInTurn, type TurnOutcome } from "../lib/runInTurn";
import { toastError, toastSummary } from "../lib/toast";
import { appStore, tabGroup } from "../stores/appStore";
import { commandClient } from "./commands";
import { queryKeys } from "./queryKeys";
import type { ConnectParams, OpenParams } from "./generated/records";

function useSessionsStale() {
  const qc = useQueryClient();
  return () => void qc.invalidateQueries({ queryKey: queryKeys.sessions });
}

export function useConnectDevice() {
  const stale = useSessionsStale();
  return useMutation({
    mutationFn: (deviceId: string) => commandClient.connectDevice(deviceId),
    onSuccess: (sessionId, deviceId) => {
      appStore.getState().addSession(sessionId, deviceId);
      stale();
    },
    onError: (err, deviceId) => toastError(`Connect to "${deviceId}" failed`, { description: rejectionText(err) }),
  });
}

const SESSIONS = { one: "session", many: "sessions" };

/**
 * Opens one session per device, one after another, each tab appearing as its
 * session opens; then the open-session list is stale and a toast sums up.
 */
export function useConnectDevices() {
  const qc = useQueryClient();
  return async (
    deviceIds: readonly string[],
    control: { onDone: (done: number) => void; stopRequested: () => boolean },
  ): Promise<TurnOutcome> => {
    const outcome = await runInTurn(
      deviceIds.map((id) => ({ id })),
      async ({ id }) => {
        const sessionId = await commandClient.connectDevice(id);
        appStore.getState().addSession(sessionId, id);
      },
      control,
    );
    void qc.invalidateQueries({ queryKey: queryKeys.sessions });
    const opened = outcome.done - outcome.failures.length;
    toastSummary(bulkOpenSummary(SESSIONS, opened, deviceIds.length, outcome.failures, outcome.stopped));
    return outcome;
  };
}

/** Disconnects every other pane of a tab that owns panes, then the session itself, then drops the record. */
export async function disconnectAndRemove(sessionId: string): Promise<void> {
  const { sessions } = appStore.getState();
  const record = sessions.find((t) => t.sessionId === sessionId);
  if (record && record.splitWith === undefined) {
    const others = tabGroup(sessions, sessionId).filter((t) => t.sessionId !== sessionId);
    await Promise.all(others.map((t) => commandClient.disconnectSession(t.sessionId).catch(() => undefined)));
  }
  await commandClient.disconnectSession(sessionId);
  appStore.getState().removeSession(sessionId);
}

export function useDisconnectSession() {
  const stale = useSessionsStale();
  return useMutation({
    mutationFn: disconnectAndRemove,
    onSuccess: stale,
    // A refused disconnect leaves the tab as it is, unreported.
    onError: () => undefined,
  });
}

export function useReconnectSession() {
  const stale = useSessionsStale();
  return useMutation({
    mutationFn: async ({ oldId, deviceId }: { oldId: string; deviceId: string }) => {
      await commandClient.disconnectSession(oldId).catch(() => undefined);
      return commandClient.connectDevice(deviceId);
    },
    onSuccess: (newId, { oldId }) => {
      appStore.getState().reconnectSession(oldId, newId);
      stale();
    },
    onError: (err, { deviceId }) =>
      toastError(`Reconnect to "${deviceId}" failed`, { description: rejectionText(err) }),
  });
}

export function useOpenLocalShell() {
  return useMutation({
    mutationFn: (params: OpenParams) => commandClient.openLocalShell(params),
    onSuccess: (opened) => appStore.getState().openShellTab(opened.session_id, opened.label),
    onError: (err) => toastError("Failed to open local shell", { description: rejectionText(err) }),
  });
}

/** Opens the machine's default shell (else the first one found) in a new tab. */
export async function openDefaultLocalShell(queryClient: QueryClient): Promise<void> {
  try {
    const shells = await queryClient.fetchQuery({
      queryKey: queryKeys.availableShells,
      queryFn: () => commandClient.listAvailableShells(),
      staleTime: 5 * 60_000,
    });
    const preferred = shells.find((s) => s.is_default) ?? shells[0];
    if (!preferred) {
      toastError("No shells found on this machine");
      return;
    }
    const opened = await commandClient.openLocalShell({
      program: preferred.program,
      label: preferred.label,
      args: preferred.args,
    });
    appStore.getState().openShellTab(opened.session_id, opened.label);
  } catch (err) {
    toastError("Failed to open local shell", { description: rejectionText(err) });
  }
}

export function useRestartLocalShell() {
  return useMutation({
    mutationFn: (sessionId: string) => commandClient.restartLocalShell(sessionId),
    onSuccess: (_r, sessionId) => appStore.getState().markSessionReconnected(sessionId),
    onError: (err) => toastError("Failed to restart shell", { description: rejectionText(err) }),
  });
}

// The line settings each console tab was opened with, so that Enter on an
// ended console opens the same cable again.
const consoleParams = new Map<string, ConnectParams>();

export function useConnectConsoleCable() {
  return useMutation({
    mutationFn: (params: ConnectParams) => commandClient.connectConsoleCable(params),
    onSuccess: (opened, params) => {
      consoleParams.set(opened.session_id, params);
      const store = appStore.getState();
      store.addSession(opened.session_id, `console-${opened.label}`, "console", opened.label);
      store.setSessionLabel(opened.session_id, opened.label);
    },
    onError: (err) => toastError("Failed to open console session", { description: rejectionText(err) }),
  });
}

/** Opens an ended console tab's cable again with its line settings; the tab keeps its place. */
export function useReconnectConsole() {
  return useMutation({
    mutationFn: async (oldId: string) => {
      const params = consoleParams.get(oldId);
      if (!params) throw new Error("the line settings of this console are not known; open it again from the sidebar");
      await commandClient.disconnectSession(oldId).catch(() => undefined);
      const opened = await commandClient.connectConsoleCable(params);
      return { opened, params };
    },
    onSuccess: ({ opened, params }, oldId) => {
      consoleParams.delete(oldId);
      consoleParams.set(opened.session_id, params);
      appStore.getState().reconnectSession(oldId, opened.session_id);
    },
    onError: (err) => toastError("Failed to open console session", { description: rejectionText(err) }),
  });
}

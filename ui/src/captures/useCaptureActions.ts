// What the capture sidebar does: start and stop a live capture, open a
// capture file, open the capture folder, close a capture. One operation at a
// time (`busy`); every failure ends in an error toast.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import {
  type CaptureSummary,
  chooseOpenPath,
  commandClient,
  type LiveCaptureStatus,
  queryKeys,
  backendEvents,
  useBackendEvent,
} from "../api";
import { rejectionText } from "../lib/errorText";
import { dismissToast, toastError, toastSuccess, toastWarning } from "../lib/toast";
import { appStore } from "../stores/appStore";
import {
  dismissEndedCapture,
  receiveCaptureStatus,
  setRecordingCapture,
  useLiveCapture,
  type EndedCapture,
} from "./liveCapture";
import { captureStartRequest } from "./captureFormat";

export interface CaptureActions {
  busy: boolean;
  /** The capture being recorded, or null. */
  recording: string | null;
  status: LiveCaptureStatus | null;
  /** The last capture that stopped by itself, with the reason. */
  ended: EndedCapture | null;
  dismissEnded(): void;
  start(input: { iface: string; filter: string; headersOnly: boolean }): Promise<void>;
  stop(): Promise<void>;
  openFile(): Promise<void>;
  openCapturesDir(): Promise<void>;
  show(capture: Pick<CaptureSummary, "capture_id" | "name">): void;
  close(capture: Pick<CaptureSummary, "capture_id">): Promise<void>;
}

const failure = (title: string, err: unknown) => toastError(title, { description: rejectionText(err) });
const startedToast = (captureId: string) => `capture-started-${captureId}`;

export function useCaptureActions(): CaptureActions {
  const qc = useQueryClient();
  const [busy, setBusy] = useState(false);
  const recording = useLiveCapture((s) => s.captureId);
  const status = useLiveCapture((s) => s.status);
  const ended = useLiveCapture((s) => s.ended);

  const refetchOpen = () => void qc.invalidateQueries({ queryKey: queryKeys.pcapOpenCaptures });
  const show = (capture: Pick<CaptureSummary, "capture_id" | "name">) => {
    refetchOpen();
    const store = appStore.getState();
    // The packet list and its bytes want the window's width more than the capture list does.
    if (!store.sidebarCollapsed) store.toggleSidebar();
    store.openPcapTab(capture.capture_id, capture.name);
  };
  useBackendEvent(recording === null ? null : backendEvents.pcapCaptureUpdate, (e) => {
    const endedId = receiveCaptureStatus(e.payload);
    if (endedId === null) return;
    // A capture that ended by itself was not recording after all.
    dismissToast(startedToast(endedId));
    // The backend still holds what the capture wrote before it ended: opened
    // when there are packets; otherwise the reason already shown says why.
    commandClient.pcapCaptureStop(endedId).then(show, () => undefined);
  });
  const whileBusy = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  return {
    busy,
    recording,
    status,
    ended,
    dismissEnded: dismissEndedCapture,
    start: (input) =>
      whileBusy(async () => {
        try {
          const id = await commandClient.pcapCaptureStart(captureStartRequest(input));
          setRecordingCapture(id);
          toastSuccess("Capture started", { description: `Recording on ${input.iface}.`, id: startedToast(id) });
        } catch (err) {
          failure("Could not start capture", err);
        }
      }),
    stop: () =>
      whileBusy(async () => {
        const id = recording;
        if (id === null) return;
        try {
          const summary = await commandClient.pcapCaptureStop(id);
          setRecordingCapture(null);
          show(summary);
        } catch (err) {
          setRecordingCapture(null);
          failure("Capture stopped, but could not be opened", err);
        }
      }),
    openFile: async () => {
      let path: string | null;
      try {
        path = await chooseOpenPath({
          title: "Open capture file",
          filters: [{ name: "Packet captures", extensions: ["pcap", "pcapng", "cap", "gz"] }],
        });
      } catch (err) {
        failure("Could not open capture", err);
        return;
      }
      if (!path) return;
      const chosen = path;
      await whileBusy(async () => {
        try {
          const summary = await commandClient.pcapOpenFile(chosen);
          show(summary);
          if (summary.index_truncated) {
            toastWarning("Capture partially indexed", {
              description:
                "This capture is larger than the indexing ceiling. Counts and analysis cover the indexed portion only.",
            });
          }
        } catch (err) {
          failure("Could not open capture", err);
        }
      });
    },
    openCapturesDir: async () => {
      try {
        await commandClient.pcapOpenCapturesDir();
      } catch (err) {
        failure("Could not open the capture folder", err);
      }
    },
    show,
    close: async (capture) => {
      await commandClient.pcapClose(capture.capture_id).catch(() => undefined);
      appStore.getState().removeSession(capture.capture_id);
      refetchOpen();
    },
  };
}

// The live capture the capture sidebar started and its latest status. Kept
// outside the sidebar: the backend goes on recording while another view is
// shown, and the sidebar must still be able to stop it when it comes back.
import { createStore, useStore } from "zustand";
import type { LiveCaptureStatus } from "../api/generated/records";

/** A capture that stopped by itself, and the backend's reason. */
export interface EndedCapture {
  captureId: string;
  reason: string;
}

export interface LiveCaptureState {
  /** The capture being recorded, or null. */
  captureId: string | null;
  /** The latest status received for that capture. */
  status: LiveCaptureStatus | null;
  /** The last capture that ended without being stopped, until the next start or a dismissal. */
  ended: EndedCapture | null;
}

export const liveCaptureStore = createStore<LiveCaptureState>(() => ({ captureId: null, status: null, ended: null }));

export const useLiveCapture = <T>(select: (s: LiveCaptureState) => T): T => useStore(liveCaptureStore, select);

/** Starts following `captureId`, or stops following any capture for null. */
export function setRecordingCapture(captureId: string | null): void {
  liveCaptureStore.setState((s) => ({ captureId, status: null, ended: captureId === null ? s.ended : null }));
}

export function dismissEndedCapture(): void {
  liveCaptureStore.setState({ ended: null });
}

/**
 * Keeps a status report when it is about the capture being recorded; others
 * are ignored. A report that the capture stopped by itself (an error, or a
 * limit it reached) ends the recording and keeps the reason; the result is
 * then that capture's id.
 */
export function receiveCaptureStatus(status: LiveCaptureStatus): string | null {
  const { captureId } = liveCaptureStore.getState();
  if (captureId === null || status.capture_id !== captureId) return null;
  const reason = status.error ?? status.reason;
  if (status.state === "stopped" && reason !== null) {
    liveCaptureStore.setState({ captureId: null, status: null, ended: { captureId, reason } });
    return captureId;
  }
  liveCaptureStore.setState({ status });
  return null;
}

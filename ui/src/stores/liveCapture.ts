// The live capture the capture sidebar started and its latest status. Kept
// outside the sidebar: the backend goes on recording while another view is
// shown, and the sidebar must still be able to stop it when it comes back.
import { createStore, useStore } from "zustand";
import type { LiveCaptureStatus } from "../api";

export interface LiveCaptureState {
  /** The capture being recorded, or null. */
  captureId: string | null;
  /** The latest status received for that capture. */
  status: LiveCaptureStatus | null;
}

export const liveCaptureStore = createStore<LiveCaptureState>(() => ({ captureId: null, status: null }));

export const useLiveCapture = <T>(select: (s: LiveCaptureState) => T): T => useStore(liveCaptureStore, select);

/** Starts following `captureId`, or stops following any capture for null. */
export function setRecordingCapture(captureId: string | null): void {
  liveCaptureStore.setState({ captureId, status: null });
}

/** Keeps a status report when it is about the capture being recorded; others are ignored. */
export function receiveCaptureStatus(status: LiveCaptureStatus): void {
  liveCaptureStore.setState((s) => (s.captureId !== null && status.capture_id === s.captureId ? { status } : s));
}

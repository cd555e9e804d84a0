import { afterEach, describe, expect, it } from "vitest";
import type { LiveCaptureStatus } from "../api";
import { liveCaptureStore, receiveCaptureStatus, setRecordingCapture } from "./liveCapture";

const update = (capture_id: string, file_bytes: number): LiveCaptureStatus => ({
  capture_id,
  state: "running",
  file_bytes,
  elapsed_secs: 3,
  packets: null,
  error: null,
});

describe("the recorded live capture", () => {
  afterEach(() => setRecordingCapture(null));

  it("keeps the latest status of its own capture and ignores the others", () => {
    receiveCaptureStatus(update("c1", 10));
    expect(liveCaptureStore.getState().status).toBeNull();
    setRecordingCapture("c1");
    receiveCaptureStatus(update("c1", 10));
    receiveCaptureStatus(update("c2", 99));
    expect(liveCaptureStore.getState().status).toEqual(update("c1", 10));
    receiveCaptureStatus(update("c1", 20));
    expect(liveCaptureStore.getState().status?.file_bytes).toBe(20);
    setRecordingCapture(null);
    expect(liveCaptureStore.getState()).toEqual({ captureId: null, status: null });
  });
});

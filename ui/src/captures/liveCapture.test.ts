import { afterEach, describe, expect, it } from "vitest";
import type { LiveCaptureStatus } from "../api/generated/records";
import { liveCaptureStore, receiveCaptureStatus, setRecordingCapture } from "./liveCapture";

const update = (
  capture_id: string,
  file_bytes: number,
  state = "running",
  error: string | null = null,
  reason: string | null = null,
): LiveCaptureStatus => ({
  capture_id,
  state,
  file_bytes,
  elapsed_secs: 3,
  packets: null,
  error,
  reason,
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
    expect(liveCaptureStore.getState()).toEqual({ captureId: null, status: null, ended: null });
  });

  it.each<[string, LiveCaptureStatus, string | null, boolean]>([
    ["a running report keeps recording", update("c1", 30), null, true],
    ["a stop without an error keeps recording until the stop's answer", update("c1", 30, "stopped"), null, true],
    ["another capture's failure changes nothing", update("c2", 0, "stopped", "dumpcap failed"), null, true],
    ["its own failure ends the recording with the reason", update("c1", 0, "stopped", "dumpcap failed"), "c1", false],
    [
      "a limit it reached ends the recording with the reason",
      update("c1", 40, "stopped", null, "the capture reached its time limit of 5 seconds"),
      "c1",
      false,
    ],
  ])("%s", (_name, report, endedId, stillRecording) => {
    setRecordingCapture("c1");
    expect(receiveCaptureStatus(report)).toBe(endedId);
    const s = liveCaptureStore.getState();
    expect(s.captureId).toBe(stillRecording ? "c1" : null);
    expect(s.ended).toEqual(endedId === null ? null : { captureId: endedId, reason: report.error ?? report.reason });
    if (endedId !== null) {
      // The reason stays until the next start.
      setRecordingCapture(null);
      expect(liveCaptureStore.getState().ended).not.toBeNull();
      setRecordingCapture("c3");
      expect(liveCaptureStore.getState().ended).toBeNull();
    }
  });
});

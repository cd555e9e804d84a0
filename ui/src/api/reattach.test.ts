import { beforeEach, describe, expect, it } from "vitest";
import { appStore } from "../stores/appStore";
import { filesStore } from "../stores/files";
import type { OpenWorkspace, TransferProgress } from "./generated/records";
import { reattachWorkspace, takeReplay, workspaceBusy } from "./reattach";

const transfer = (id: string, state: TransferProgress["state"]): TransferProgress => ({
  session_id: "f1",
  id,
  direction: "download",
  state,
  name: `${id}.bin`,
  bytes_done: 10,
  bytes_total: 100,
  files_done: 0,
  files_total: 1,
  rate_bps: null,
  skipped: 0,
  warnings: [],
  error: null,
});

const open: OpenWorkspace = {
  terminals: [
    { session_id: "s1", kind: "ssh", device_id: "core1", display_name: "core1", scrollback_b64: "aGk=" },
    { session_id: "c1", kind: "console", device_id: "", display_name: "usb0", scrollback_b64: "" },
    { session_id: "l1", kind: "local", device_id: "", display_name: "bash", scrollback_b64: "" },
  ],
  files: [{ session_id: "f1", device_id: "core1" }],
  transfers: [transfer("t1", "running")],
};

beforeEach(() => {
  appStore.getState().clearAllSessions();
  filesStore.setState({ transfers: new Map(), transferTargets: {}, panes: {} });
});

describe("a page loaded while the program runs", () => {
  it("reattaches every open session as its tab and every unfinished transfer as its row", () => {
    reattachWorkspace(open);
    const tabs = appStore
      .getState()
      .sessions.map((t) => [
        t.sessionId,
        t.deviceId,
        t.kind === "terminal" ? t.terminal : t.kind,
        t.customLabel ?? null,
      ]);
    expect(tabs).toEqual([
      ["s1", "core1", "ssh", null],
      ["c1", "console-usb0", "console", "usb0"],
      ["l1", "bash", "local", null],
      ["f1", "core1", "files", null],
    ]);
    expect([...filesStore.getState().transfers.keys()]).toEqual(["t1"]);
    expect(filesStore.getState().panes.f1?.remoteCwd).toBe(".");
    expect(takeReplay("s1")).toEqual(new TextEncoder().encode("hi"));
    expect(takeReplay("s1"), "handed out once").toBeUndefined();
    expect(takeReplay("c1"), "nothing shown yet").toBeUndefined();
  });

  it("leaves the tabs and rows it already has as they are", () => {
    appStore.getState().addSession("s1", "core1");
    filesStore.getState().applyTransferUpdate(transfer("t1", "done"));
    appStore.getState().setActiveTab("s1");
    reattachWorkspace(open);
    expect(appStore.getState().sessions.filter((t) => t.sessionId === "s1")).toHaveLength(1);
    expect(filesStore.getState().transfers.get("t1")?.state, "a newer update is kept").toBe("done");
    expect(appStore.getState().activeTabId).toBe("s1");
  });
});

describe("leaving the page", () => {
  it.each<[string, () => void, boolean]>([
    ["nothing open", () => undefined, false],
    ["a capture tab only", () => appStore.getState().openPcapTab("cap1", "x.pcapng"), false],
    ["a live terminal", () => appStore.getState().addSession("s9", "core1"), true],
    [
      "an ended terminal",
      () => {
        appStore.getState().addSession("s9", "core1");
        appStore.getState().markSessionEnded("s9");
      },
      false,
    ],
    ["a running transfer", () => filesStore.getState().applyTransferUpdate(transfer("t9", "running")), true],
    ["a finished transfer", () => filesStore.getState().applyTransferUpdate(transfer("t9", "done")), false],
  ])("with %s asks first: %s", (_, setUp, busy) => {
    setUp();
    expect(workspaceBusy()).toBe(busy);
  });
});

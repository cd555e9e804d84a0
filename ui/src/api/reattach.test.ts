import { beforeEach, describe, expect, it } from "vitest";
import { appStore } from "../stores/appStore";
import { filesStore } from "../stores/files";
import { leaf, type PaneLayout } from "../stores/layout";
import { parseWorkspaceMemory, workspaceMemoryOf, type WorkspaceMemory } from "../stores/workspaceMemory";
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

describe("the page's own arrangement of a reattached workspace", () => {
  const shells: OpenWorkspace = {
    terminals: ["a", "b", "c"].map((id) => ({
      session_id: id,
      kind: "local",
      device_id: "",
      display_name: "bash",
      scrollback_b64: "",
    })),
    files: [{ session_id: "f1", device_id: "core1" }],
    transfers: [],
  };
  const row = (...ids: string[]): PaneLayout => ({ type: "split", dir: "row", children: ids.map(leaf) });
  const arrangement = () =>
    appStore.getState().sessions.map((t) => [t.sessionId, t.splitWith ?? null, t.layout ?? null]);
  const memory = (splits: WorkspaceMemory["splits"], localFolders: WorkspaceMemory["localFolders"] = {}) => ({
    splits,
    localFolders,
  });

  it.each<[string, WorkspaceMemory, (string | PaneLayout | null)[][]]>([
    [
      "a kept split of open shells",
      memory({ a: row("a", "c") }),
      [
        ["a", null, row("a", "c")],
        ["b", null, null],
        ["c", "a", null],
        ["f1", null, null],
      ],
    ],
    [
      "a split whose other panes have ended",
      memory({ a: row("a", "gone") }),
      [
        ["a", null, null],
        ["b", null, null],
        ["c", null, null],
        ["f1", null, null],
      ],
    ],
    [
      "a split with a pane that has gone, and one with a files tab",
      memory({ b: row("b", "gone", "c", "f1") }),
      [
        ["a", null, null],
        ["b", null, row("b", "c")],
        ["c", "b", null],
        ["f1", null, null],
      ],
    ],
    [
      "two kept splits that want the same pane",
      memory({ a: row("a", "c"), b: row("b", "c") }),
      [
        ["a", null, row("a", "c")],
        ["b", null, null],
        ["c", "a", null],
        ["f1", null, null],
      ],
    ],
  ])("puts back %s", (_, kept, expected) => {
    reattachWorkspace(shells, kept);
    expect(arrangement()).toEqual(expected);
  });

  it("keeps the focus on the last reattached tab, inside the split it joined", () => {
    reattachWorkspace({ ...shells, files: [] }, memory({ a: row("a", "c") }));
    const s = appStore.getState();
    expect([s.activeTabId, s.activePaneId]).toEqual(["a", "c"]);
  });

  it("opens a reattached files tab in its kept local folder, others in the default one", () => {
    const two = { ...shells, files: [...shells.files, { session_id: "f2", device_id: "core2" }] };
    reattachWorkspace(two, memory({}, { f1: "/srv/configs" }));
    expect(filesStore.getState().panes.f1?.localCwd).toBe("/srv/configs");
    expect(filesStore.getState().panes.f2?.localCwd).toBeNull();
  });

  it("records the open splits and local folders, and reads back only what is well formed", () => {
    reattachWorkspace(shells, memory({ a: row("a", "c") }));
    filesStore.getState().setCwd("f1", "local", "/srv/configs");
    const now = workspaceMemoryOf(
      appStore.getState().sessions,
      (id) => filesStore.getState().panes[id]?.localCwd ?? null,
    );
    expect(now).toEqual(memory({ a: row("a", "c") }, { f1: "/srv/configs" }));
    expect(parseWorkspaceMemory(JSON.stringify(now))).toEqual(now);
    const damaged = {
      splits: {
        a: row("a", "c"),
        noOwner: row("x", "y"),
        twice: row("twice", "y", "y"),
        badDir: { type: "split", dir: "diagonal", children: [leaf("badDir")] },
        empty: { type: "split", dir: "row", children: [] },
      },
      localFolders: { f1: "/srv", f2: 7, f3: "" },
    };
    expect(parseWorkspaceMemory(JSON.stringify(damaged))).toEqual(memory({ a: row("a", "c") }, { f1: "/srv" }));
    for (const text of [null, "", "not json", "[]", '{"splits":[1]}'])
      expect(parseWorkspaceMemory(text), String(text)).toEqual(memory({}));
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

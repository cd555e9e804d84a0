// Each kind of workspace tab against the table that says what it does.
import type { ReactElement } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { TransferProgress } from "../../api/generated/records";
import { tab } from "../../test/tabs";

const backend = vi.hoisted(() => ({ calls: [] as string[] }));

vi.mock("../../api", async (actual) => {
  const real = await actual<typeof import("../../api")>();
  const record = (name: string) => async (id: string) => {
    backend.calls.push(`${name} ${id}`);
    throw new Error("gone already");
  };
  return {
    ...real,
    commandClient: {
      disconnectSession: record("disconnectSession"),
      filesDisconnect: record("filesDisconnect"),
      pcapClose: record("pcapClose"),
    },
  };
});

// The terminal widget's addons need a browser to load; drawing is not what these cases look at.
vi.mock("../../components/terminal/XtermView", () => ({ XtermView: () => null }));

const { queryKeys } = await import("../../api");
const { CaptureViewer } = await import("../../captures/CaptureViewer");
const { FilesTab } = await import("../../files/FilesTab");
const { ApiRequestTab } = await import("../../restapi/ApiRequestTab");
const { filesStore } = await import("../../stores/files");
const { PaneTree } = await import("./PaneTree");
const { TAB_KINDS, closeRecords, isLive, rulesOf } = await import("./tabKinds");
type WorkspaceTab = import("../../stores/appStore").WorkspaceTab;
type TabKindName = import("./tabKinds").TabKindName;

/** One tab of each kind; a kind missing here fails to compile. */
const oneOfEach: Record<TabKindName, WorkspaceTab> = {
  terminal: tab("t1", "lab"),
  files: tab("f1", "lab", { kind: "files" }),
  capture: tab("c1", "trace.pcapng", { kind: "capture" }),
  api: tab("a1", "meraki", { kind: "api", apiSessionId: "ctl-1" }),
};

const running = (session: string): TransferProgress => ({
  session_id: session,
  id: `x-${session}`,
  direction: "upload",
  state: "running",
  name: "big.bin",
  bytes_done: 0,
  bytes_total: null,
  files_done: 0,
  files_total: null,
  rate_bps: null,
  skipped: 0,
  warnings: [],
  error: null,
});

beforeEach(() => {
  backend.calls = [];
  filesStore.setState(filesStore.getInitialState(), true);
  filesStore.getState().setTransferListenerReady(true);
});

describe("tab kinds", () => {
  it("has rules for every kind of tab", () => {
    expect(Object.keys(TAB_KINDS).sort()).toEqual(Object.keys(oneOfEach).sort());
    for (const [kind, t] of Object.entries(oneOfEach)) {
      const rules = TAB_KINDS[kind as TabKindName];
      expect(rules, kind).toBeDefined();
      expect(rulesOf(t), kind).toBe(rules);
    }
  });

  // Each row: the tab, whether it is live, whether closing asks with the warning on and off,
  // whether it names an inventory device, and what closing ends on the backend.
  const cases: [
    name: string,
    t: WorkspaceTab,
    live: boolean,
    asks: [on: boolean, off: boolean],
    owns: boolean,
    ends: string[],
  ][] = [
    ["an SSH terminal", tab("t1", "lab"), true, [true, false], true, ["disconnectSession t1"]],
    ["a serial console", tab("t2", "cable", { kind: "console" }), true, [true, false], true, ["disconnectSession t2"]],
    ["a local shell", tab("t3", "bash", { kind: "local" }), true, [true, false], false, ["disconnectSession t3"]],
    ["an ended terminal", tab("t4", "lab", { ended: true }), false, [false, false], true, ["disconnectSession t4"]],
    ["an idle files tab", tab("f1", "lab", { kind: "files" }), false, [false, false], true, ["filesDisconnect f1"]],
    [
      "a files tab still sending",
      tab("f2", "lab", { kind: "files" }),
      true,
      [true, true],
      true,
      ["filesDisconnect f2"],
    ],
    [
      "an ended files tab",
      tab("f2", "lab", { kind: "files", ended: true }),
      false,
      [false, false],
      true,
      ["filesDisconnect f2"],
    ],
    ["a capture", tab("c1", "trace.pcapng", { kind: "capture" }), false, [false, false], false, ["pcapClose c1"]],
    ["an API request tab", tab("a1", "meraki", { kind: "api" }), false, [false, false], false, []],
  ];

  it.each(cases)(
    "%s: live, asks before closing, owns a device, ends on the backend",
    async (_, t, live, asks, owns, ends) => {
      filesStore.getState().applyTransferUpdate(running("f2"));
      const rules = rulesOf(t);
      expect(isLive(t)).toBe(live);
      expect([rules.close.asks(t, [t], true), rules.close.asks(t, [t], false)]).toEqual(asks);
      expect(rules.ownsDevice(t)).toBe(owns);
      await closeRecords([t]);
      expect(backend.calls).toEqual(ends);
    },
  );

  it("asks before closing a split terminal while any of its panes is open", () => {
    const panes = [tab("t1", "lab", { ended: true }), tab("t2", "lab", { splitWith: "t1" })];
    expect(rulesOf(panes[0]!).close.asks(panes[0]!, panes, true)).toBe(true);
    const ended = panes.map((p) => ({ ...p, ended: true }));
    expect(rulesOf(ended[0]!).close.asks(ended[0]!, ended, true)).toBe(false);
  });

  it("takes a files tab as live while the transfer listener is not ready", () => {
    filesStore.getState().setTransferListenerReady(false);
    expect(isLive(oneOfEach.files)).toBe(true);
  });

  it("forgets a closed files tab's pane", async () => {
    filesStore.getState().ensurePane("f1", "/home/ops");
    await closeRecords([oneOfEach.files]);
    expect(filesStore.getState().panes["f1"]).toBeUndefined();
  });

  const props = { active: true, focused: "t1", group: [oneOfEach.terminal], dragging: false };
  it.each<[TabKindName, unknown, Record<string, unknown>]>([
    ["terminal", PaneTree, { node: { type: "leaf", sessionId: "t1" }, paneCount: 1, active: true, focused: "t1" }],
    ["files", FilesTab, { sessionId: "f1", deviceId: "lab", active: true }],
    ["capture", CaptureViewer, { captureId: "c1", active: true }],
    ["api", ApiRequestTab, { apiSessionId: "ctl-1", tabId: "a1", active: true }],
  ])("the %s tab draws its own view", (kind, view, shown) => {
    const t = oneOfEach[kind];
    const drawn = rulesOf(t).view(t, props) as ReactElement<Record<string, unknown>>;
    expect(drawn.type).toBe(view);
    expect(drawn.props).toMatchObject(shown);
  });

  it.each<[TabKindName, { glyph: boolean; records: boolean; apiSession?: string; refreshes: unknown }]>([
    ["terminal", { glyph: false, records: true, refreshes: queryKeys.sessions }],
    ["files", { glyph: true, records: false, refreshes: queryKeys.sessions }],
    ["capture", { glyph: false, records: false, refreshes: queryKeys.pcapOpenCaptures }],
    ["api", { glyph: false, records: false, apiSession: "ctl-1", refreshes: null }],
  ])("the %s tab's strip entry and what closing it reads again", (kind, want) => {
    const t = oneOfEach[kind];
    const { label, close } = rulesOf(t);
    expect(label.glyph?.(t) !== undefined).toBe(want.glyph);
    expect(label.terminalRecords).toBe(want.records);
    expect(label.apiSession?.(t)).toBe(want.apiSession);
    expect(close.refreshes).toEqual(want.refreshes);
  });
});

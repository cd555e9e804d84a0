import { describe, expect, it } from "vitest";
import { memoryStorage } from "../test/storage";
import { createAppStore, focusedSessionId, sessionLabelFor, type WorkspaceTab } from "./appStore";
import { insertSubtree, leaf, neighbourAfterRemoval, removeLeaf, type PaneLayout } from "./layout";

function setupStore(...ids: string[]) {
  const store = createAppStore(memoryStorage({}));
  const s = () => store.getState();
  for (const id of ids) s().addSession(id, `dev-${id}`);
  return { store, s };
}
const setup = (...ids: string[]) => setupStore(...ids).s;

const row = (...children: PaneLayout[]): PaneLayout => ({ type: "split", dir: "row", children });
const col = (...children: PaneLayout[]): PaneLayout => ({ type: "split", dir: "col", children });
const ids = (tabs: readonly WorkspaceTab[]) => tabs.map((t) => t.sessionId);

describe("layout routines", () => {
  it("inserts next to a pane, flat among same-direction neighbours, nested otherwise", () => {
    const ab = insertSubtree(leaf("A"), "A", leaf("B"), "row", false);
    expect(ab).toEqual(row(leaf("A"), leaf("B")));
    expect(insertSubtree(ab, "A", leaf("D"), "row", false)).toEqual(row(leaf("A"), leaf("D"), leaf("B")));
    expect(insertSubtree(ab, "B", leaf("T"), "col", true)).toEqual(row(leaf("A"), col(leaf("T"), leaf("B"))));
  });

  it("removes leaves, keeping one-child splits and dropping empty ones", () => {
    expect(removeLeaf(row(leaf("A"), leaf("B")), "B")).toEqual(row(leaf("A")));
    expect(removeLeaf(row(col(leaf("A")), leaf("B")), "A")).toEqual(row(leaf("B")));
    expect(removeLeaf(leaf("A"), "A")).toBeNull();
  });

  it.each<[string, string | null]>([
    ["B", "A"],
    ["A", "B"],
    ["C", "B"],
  ])("the neighbour of %s is %s", (removed, expected) => {
    expect(neighbourAfterRemoval(row(leaf("A"), leaf("B"), leaf("C")), removed)).toBe(expected);
  });
});

describe("workspace model", () => {
  it("labels three records of r1 with a custom middle one as r1, core, r1 (2)", () => {
    const s = setup();
    ["x", "y", "z"].forEach((id) => s().addSession(id, "r1"));
    s().setSessionLabel("y", "core");
    expect(["x", "y", "z"].map((id) => sessionLabelFor(s().sessions, id).label)).toEqual(["r1", "core", "r1 (2)"]);
    expect(sessionLabelFor(s().sessions, "nope")).toEqual({ label: "nope", resolved: false });
    s().setSessionLabel("y", "");
    expect(s().sessions[1]!.customLabel).toBeNull();
  });

  it.each<[string, string[], string, string | null]>([
    ["the active middle of five", ["a", "b", "c", "d", "e"], "c", "d"],
    ["the last", ["a", "b", "c"], "c", "b"],
    ["the only one", ["a"], "a", null],
  ])("closing %s activates the right neighbour", (_name, tabs, closed, next) => {
    const s = setup(...tabs);
    s().setActiveTab(closed);
    s().removeSession(closed);
    expect(s().activeTabId).toBe(next);
    expect(ids(s().sessions)).not.toContain(closed);
  });

  it("merges tabs into one row, keeps the order and moves a whole split tab", () => {
    const s = setup("A", "B", "D", "X");
    s().setActiveTab("A");
    s().movePaneInto("B", "A", "row", false);
    s().movePaneInto("D", "A", "row", false);
    const a = () => s().sessions.find((t) => t.sessionId === "A")!;
    expect(a().layout).toEqual(row(leaf("A"), leaf("D"), leaf("B")));
    expect(ids(s().sessions)).toEqual(["A", "B", "D", "X"]);
    expect(s().activeTabId).toBe("A");
    s().setActiveTab("A");
    s().movePaneInto("A", "X", "col", true);
    const x = s().sessions.find((t) => t.sessionId === "X")!;
    expect(x.layout).toEqual(col(row(leaf("A"), leaf("D"), leaf("B")), leaf("X")));
    expect(
      s()
        .sessions.filter((t) => t.splitWith === "X")
        .map((t) => t.sessionId),
    ).toEqual(["A", "B", "D"]);
    expect(a().layout).toBeUndefined();
    expect([s().activeTabId, s().activePaneId]).toEqual(["X", "A"]);
  });

  it.each<[string, (st: ReturnType<ReturnType<typeof setup>>) => void]>([
    ["onto its own pane", (st) => st.movePaneInto("A", "A", "row", false)],
    ["an unknown tab", (st) => st.movePaneInto("nope", "A", "row", false)],
    ["a terminal onto a file-transfer tab", (st) => st.movePaneInto("A", "F", "row", false)],
    ["a file-transfer tab onto a terminal", (st) => st.movePaneInto("F", "A", "row", false)],
    ["a split pane as the dragged tab", (st) => st.movePaneInto("L", "A", "row", false)],
    ["a capture tab onto a terminal", (st) => st.movePaneInto("P", "A", "row", false)],
    ["a terminal onto a capture tab", (st) => st.movePaneInto("A", "P", "row", false)],
  ])("ignores dropping %s", (_name, act) => {
    const { store, s } = setupStore("A", "M");
    s().openShellTab("L", "bash");
    s().movePaneInto("L", "M", "col", false);
    store.setState({ sessions: [...s().sessions, { sessionId: "F", deviceId: "f", ended: false, kind: "files" }] });
    s().openPcapTab("P", "capture.pcap");
    s().setActiveTab("A");
    const before = s().sessions;
    act(s());
    expect(s().sessions).toBe(before);
  });

  it("removing the last-but-one pane leaves a one-child split; the neighbour becomes active", () => {
    const s = setup("A", "B");
    s().movePaneInto("B", "A", "row", false);
    expect([s().activeTabId, s().activePaneId]).toEqual(["A", "B"]);
    s().removeSession("B");
    expect(s().sessions.find((t) => t.sessionId === "A")!.layout).toEqual(row(leaf("A")));
    expect(s().activePaneId).toBe("A");
    expect(s().lastPaneByTab["A"]).toBe("A");
  });

  it("moves a pane out as the active tab, even when it sits before its owner", () => {
    const s = setup("B", "A");
    s().setActiveTab("B");
    s().movePaneInto("B", "A", "row", true);
    expect(focusedSessionId(s())).toBe("B");
    s().movePaneOut("B");
    expect([s().activeTabId, s().activePaneId]).toEqual(["B", "B"]);
    expect(s().sessions.find((t) => t.sessionId === "B")!.splitWith).toBeUndefined();
    expect(s().sessions.find((t) => t.sessionId === "A")!.layout).toEqual(row(leaf("A")));
    expect(s().lastPaneByTab["A"]).toBe("A");
  });

  it("reconnects a pane in place, keeping its layout slot and pane memory", () => {
    const s = setup("A", "B");
    s().movePaneInto("B", "A", "row", false);
    s().markSessionEnded("B");
    s().reconnectSession("B", "B2");
    const b2 = s().sessions.find((t) => t.sessionId === "B2")!;
    expect(b2).toMatchObject({ ended: false, splitWith: "A" });
    expect(s().sessions.find((t) => t.sessionId === "A")!.layout).toEqual(row(leaf("A"), leaf("B2")));
    expect([s().activePaneId, s().lastPaneByTab["A"]]).toEqual(["B2", "B2"]);
    s().reconnectSession("A", "A2");
    expect(s().sessions.find((t) => t.sessionId === "B2")!.splitWith).toBe("A2");
    expect(s().activeTabId).toBe("A2");
  });

  it("reorders by drag and ignores unknown or equal ids", () => {
    const s = setup("a", "b", "c");
    s().moveSession("c", "a");
    expect(ids(s().sessions)).toEqual(["c", "a", "b"]);
    s().moveSession("a", "c");
    expect(ids(s().sessions)).toEqual(["a", "c", "b"]);
    const before = s().sessions;
    s().moveSession("a", "a");
    s().moveSession("a", "zz");
    expect(s().sessions).toBe(before);
  });

  it("marks ended and live, opens shells and clears everything", () => {
    const s = setup("a");
    s().openShellTab("sh", "bash");
    expect(s().sessions[1]).toMatchObject({
      sessionId: "sh",
      deviceId: "bash",
      kind: "terminal",
      terminal: "local",
      ended: false,
    });
    s().markSessionEnded("sh");
    expect(s().sessions[1]!.ended).toBe(true);
    s().markSessionReconnected("sh");
    expect(s().sessions[1]!.ended).toBe(false);
    s().clearAllSessions();
    expect([s().sessions, s().activeTabId, s().activePaneId, s().lastPaneByTab]).toEqual([[], null, null, {}]);
  });

  it("sets the active pane only within the active tab", () => {
    const s = setup("A", "B", "C");
    s().movePaneInto("B", "A", "row", false);
    s().setActiveTab("A");
    s().setActivePane("C");
    expect(s().activePaneId).not.toBe("C");
    s().setActivePane("B");
    expect([s().activePaneId, s().lastPaneByTab["A"]]).toEqual(["B", "B"]);
    s().setActiveTab("C");
    s().setActiveTab("A");
    expect(focusedSessionId(s())).toBe("B");
  });

  it("opens a capture once: a second open of the same capture only activates its tab", () => {
    const s = setup("A");
    s().openPcapTab("cap-1", "web.pcap");
    expect(s().sessions.at(-1)).toEqual({ sessionId: "cap-1", deviceId: "web.pcap", ended: false, kind: "capture" });
    s().setActiveTab("A");
    s().openPcapTab("cap-1", "web.pcap");
    expect(ids(s().sessions)).toEqual(["A", "cap-1"]);
    expect([s().activeTabId, s().activePaneId]).toEqual(["cap-1", "cap-1"]);
    s().openPcapTab("cap-2", "web.pcap");
    expect(ids(s().sessions)).toEqual(["A", "cap-1", "cap-2"]);
    expect(s().activeTabId).toBe("cap-2");
  });
});

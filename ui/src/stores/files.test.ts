import { describe, expect, it } from "vitest";
import type { TransferProgress, TransferState } from "../api/generated/records";
import { createFilesStore, hasPendingTransfers, MAX_TRANSFERS, withTransferUpdate } from "./files";

const progress = (id: string, state: TransferState, session = "s1"): TransferProgress => ({
  session_id: session,
  id,
  direction: "upload",
  state,
  name: `${id}.bin`,
  bytes_done: 0,
  bytes_total: null,
  files_done: 0,
  files_total: null,
  rate_bps: null,
  skipped: 0,
  warnings: [],
  error: null,
});

const target = { side: "remote" as const, sessionId: "s1", destKey: "/home", deviceLabel: "lab" };

function table(states: readonly TransferState[]) {
  return new Map(states.map((st, i) => [`t${i}`, progress(`t${i}`, st)]));
}

describe("withTransferUpdate", () => {
  const full = (finished: readonly number[]) =>
    table(Array.from({ length: MAX_TRANSFERS }, (_, i) => (finished.includes(i) ? "done" : "running")));

  it.each<[string, readonly number[], string, number, string[]]>([
    ["replaces an entry in place", [], "t5", MAX_TRANSFERS, []],
    ["evicts the oldest finished entry", [3, 7], "new", MAX_TRANSFERS, ["t3"]],
    ["grows past the cap when nothing is finished", [], "new", MAX_TRANSFERS + 1, []],
  ])("%s", (_, finished, id, size, gone) => {
    const before = full(finished);
    const targets = Object.fromEntries([...before.keys()].map((k) => [k, target]));
    const after = withTransferUpdate(before, targets, progress(id, "running"));
    expect(after.transfers.size).toBe(size);
    expect(after.transfers.get(id)?.state).toBe("running");
    for (const g of gone) {
      expect(after.transfers.has(g)).toBe(false);
      expect(after.transferTargets[g]).toBeUndefined();
    }
    if (id === "t5") expect([...after.transfers.keys()].indexOf("t5")).toBe(5);
  });

  it("never evicts the entry it updates, even when it is the only finished one", () => {
    const before = full([]);
    const after = withTransferUpdate(before, {}, progress("new", "done"));
    expect(after.transfers.size).toBe(MAX_TRANSFERS + 1);
    expect(after.transfers.get("new")?.state).toBe("done");
  });
});

describe("files store", () => {
  it("keeps pane state per session: folders, sort toggles, hidden toggles", () => {
    const store = createFilesStore();
    const s = () => store.getState();
    s().ensurePane("a", "/home/u");
    s().ensurePane("a", "/elsewhere");
    expect(s().panes.a).toMatchObject({ remoteCwd: "/home/u", remoteHome: "/home/u", localCwd: null });
    s().setCwd("a", "remote", "/tmp");
    s().setCwd("a", "local", "/var");
    expect(s().panes.a).toMatchObject({ remoteCwd: "/tmp", localCwd: "/var" });
    s().setRemoteHome("a", "/root");
    s().setCwd("a", "remote", null);
    expect(s().panes.a?.remoteCwd).toBe("/root");

    const sorts: [string, { key: string; asc: boolean }][] = [
      ["name", { key: "name", asc: false }],
      ["size", { key: "size", asc: true }],
      ["size", { key: "size", asc: false }],
      ["mtime", { key: "mtime", asc: true }],
    ];
    for (const [key, expected] of sorts) {
      s().toggleSort("a", "remote", key as "name");
      expect(s().panes.a?.remoteSort).toEqual(expected);
    }
    expect(s().panes.a?.localSort).toEqual({ key: "name", asc: true });
    s().toggleHidden("a", "local");
    expect([s().panes.a?.showHiddenLocal, s().panes.a?.showHiddenRemote]).toEqual([true, false]);
    s().clearPane("a");
    expect(s().panes.a).toBeUndefined();
  });

  it("counts queued and running transfers per session and clears finished ones with their targets", () => {
    const store = createFilesStore();
    const s = () => store.getState();
    const rows: [string, TransferState, string][] = [
      ["q", "queued", "s1"],
      ["r", "running", "s1"],
      ["d", "done", "s1"],
      ["e", "error", "s2"],
      ["c", "cancelled", "s2"],
      ["r2", "running", "s2"],
    ];
    for (const [id, state, session] of rows) s().applyTransferUpdate(progress(id, state, session));
    s().recordTransferTargets(["q", "d", "pending"], target);
    expect([s().activeTransferCount(), s().activeTransferCount("s1"), s().activeTransferCount("s2")]).toEqual([
      3, 2, 1,
    ]);
    s().clearFinishedTransfers();
    expect([...s().transfers.keys()]).toEqual(["q", "r", "r2"]);
    expect(Object.keys(s().transferTargets).sort()).toEqual(["pending", "q"]);
  });

  it.each<[string, boolean, TransferState | null, boolean]>([
    ["the listener is not ready", false, null, true],
    ["nothing is queued", true, "done", false],
    ["a transfer is queued", true, "queued", true],
    ["a transfer is running", true, "running", true],
  ])("has pending transfers when %s", (_, ready, state, pending) => {
    const store = createFilesStore();
    store.getState().setTransferListenerReady(ready);
    if (state) store.getState().applyTransferUpdate(progress("x", state));
    expect(hasPendingTransfers("s1", store.getState())).toBe(pending);
    expect(hasPendingTransfers("other", store.getState())).toBe(!ready);
  });
});

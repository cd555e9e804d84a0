import { describe, expect, it } from "vitest";
import { clickRow, noSelection, selectedNames } from "./selection";
import { deleteQuestion, overwriteText, overwriteTitle, planTransfer } from "./transfers";

describe("planTransfer", () => {
  const base = { sessionId: "s", deviceLabel: "lab", ended: false, destFolder: "/dest" };
  it.each<[string, Partial<Parameters<typeof planTransfer>[0]>, object | null]>([
    [
      "uploads from the local pane into the remote folder",
      { from: "local", paths: ["/a/x", "/a/y"] },
      {
        direction: "upload",
        destSide: "remote",
        destKey: "/dest",
        items: [
          { source_path: "/a/x", dest_dir: "/dest" },
          { source_path: "/a/y", dest_dir: "/dest" },
        ],
      },
    ],
    [
      "downloads from the remote pane into the local folder",
      { from: "remote", paths: ["/r/z"] },
      { direction: "download", destSide: "local", items: [{ source_path: "/r/z", dest_dir: "/dest" }] },
    ],
    ["plans nothing without paths", { from: "local", paths: [] }, null],
    ["plans nothing for an ended session", { from: "local", paths: ["/a"], ended: true }, null],
    ["plans nothing without a destination folder", { from: "remote", paths: ["/a"], destFolder: null }, null],
    ["plans nothing for an empty destination folder", { from: "remote", paths: ["/a"], destFolder: "" }, null],
  ])("%s", (_, input, expected) => {
    const plan = planTransfer({ ...base, from: "local", paths: [], ...input });
    if (expected === null) expect(plan).toBeNull();
    else expect(plan).toMatchObject(expected);
  });
});

describe("question texts", () => {
  it.each<[number, string, string, string]>([
    [1, "lab", "1 item already exists", "This name is already in use on lab. Choose once for the whole transfer."],
    [
      2,
      "this computer",
      "2 items already exist",
      "These names are already in use on this computer. Choose once for the whole transfer.",
    ],
  ])("overwrite for %s", (n, dest, title, text) => {
    expect(overwriteTitle(n)).toBe(title);
    expect(overwriteText(n, dest)).toBe(text);
  });

  const f = (name: string) => ({ name, isDir: false });
  const d = (name: string) => ({ name, isDir: true });
  it.each<[string, Parameters<typeof deleteQuestion>[0], "local" | "remote", string, string]>([
    [
      "one file",
      [f("a.txt")],
      "remote",
      'Delete "a.txt"?',
      'Permanently deletes "a.txt" on the device. This cannot be undone.',
    ],
    [
      "one folder",
      [d("logs")],
      "local",
      'Delete "logs"?',
      'Permanently deletes the folder "logs" and all its contents on this computer. This cannot be undone.',
    ],
    [
      "two files",
      [f("a"), f("b")],
      "local",
      "Delete 2 items?",
      "Permanently deletes 2 items on this computer. This cannot be undone.",
    ],
    [
      "two of three are folders",
      [d("a"), f("b"), d("c")],
      "remote",
      "Delete 3 items?",
      "Permanently deletes 3 items on the device. 2 of them are folders and will be deleted with all their contents. This cannot be undone.",
    ],
    [
      "one of two is a folder",
      [d("a"), f("b")],
      "remote",
      "Delete 2 items?",
      "Permanently deletes 2 items on the device. 1 of them is a folder and will be deleted with all their contents. This cannot be undone.",
    ],
  ])("delete of %s", (_, entries, side, title, text) => {
    expect(deleteQuestion(entries, side)).toEqual({ title, text });
  });
});

describe("row selection", () => {
  const shown = ["a", "b", "c", "d", "e"];
  const sel = (names: string[], anchor: string | null) => ({ names: new Set(names), anchor });
  it.each<[string, ReturnType<typeof sel>, string, { shift: boolean; toggle: boolean }, string[], string | null]>([
    ["a click selects one row", sel(["a", "b"], "a"), "c", { shift: false, toggle: false }, ["c"], "c"],
    [
      "shift selects the range from the anchor",
      sel(["b"], "b"),
      "d",
      { shift: true, toggle: false },
      ["b", "c", "d"],
      "b",
    ],
    ["shift works upwards", sel(["d"], "d"), "b", { shift: true, toggle: false }, ["b", "c", "d"], "d"],
    ["shift without an anchor selects one", sel([], null), "c", { shift: true, toggle: false }, ["c"], "c"],
    ["toggle adds a row and anchors it", sel(["a"], "a"), "c", { shift: false, toggle: true }, ["a", "c"], "c"],
    ["toggle removes a selected row", sel(["a", "c"], "a"), "c", { shift: false, toggle: true }, ["a"], "c"],
  ])("%s", (_, before, name, mod, names, anchor) => {
    const after = clickRow(before, shown, name, mod);
    expect(selectedNames(after, shown)).toEqual(names);
    expect(after.anchor).toBe(anchor);
  });

  it("keeps only the rows still shown", () => {
    expect(selectedNames(sel(["a", "gone", "c"], "a"), shown)).toEqual(["a", "c"]);
    expect(selectedNames(noSelection, shown)).toEqual([]);
  });
});

import { describe, expect, it } from "vitest";
import type { WindowDragEvent } from "../api";
import { cssPoint, dropsAtDragEnd, windowDragOutcome, type TabLayout } from "./windowDrop";

// A tab at (100, 50) to (900, 650) in CSS pixels, local pane on the left half.
const tab = { left: 100, top: 50, right: 900, bottom: 650 };
const panes = {
  local: { left: 100, top: 80, right: 500, bottom: 500 },
  remote: { left: 500, top: 80, right: 900, bottom: 500 },
};
const layout = (dragSide: TabLayout["dragSide"], devicePixelRatio = 2): TabLayout => ({
  dragSide,
  tab,
  panes,
  devicePixelRatio,
});
const at = (type: "enter" | "over" | "drop", x: number, y: number, paths: string[] = []): WindowDragEvent => ({
  type,
  paths,
  position: { x, y },
});
const files = ["/home/u/a.txt", "/home/u/b c.bin"];

describe("the window's drag notifications on a files tab", () => {
  it.each([
    // Files from other programs (no drag of rows): positions are physical, the ratio 2.
    [
      "files over the tab show the overlay",
      layout(null),
      at("enter", 1000, 1000, files),
      { kind: "overlay", paths: files },
    ],
    [
      "the ratio divides the position",
      layout(null, 1),
      at("over", 1000, 1000, files),
      { kind: "overlay", paths: null },
    ],
    ["files outside the tab hide it", layout(null), at("over", 150, 90, files), { kind: "overlay", paths: null }],
    ["a drag without paths shows nothing", layout(null), at("over", 1000, 1000), { kind: "overlay", paths: null }],
    ["leaving hides the overlay", layout(null), { type: "leave" }, { kind: "overlay", paths: null }],
    ["a drop on the tab uploads", layout(null), at("drop", 1700, 1200, files), { kind: "upload", paths: files }],
    ["a drop beside the tab does not", layout(null), at("drop", 1900, 1200, files), { kind: "overlay", paths: null }],
    ["an empty drop does not", layout(null), at("drop", 1000, 1000), { kind: "overlay", paths: null }],
    // A drag of rows from the local pane: only the remote pane accepts.
    ["rows over the other pane light it", layout("local"), at("over", 1200, 400), { kind: "ring", side: "remote" }],
    ["rows over their own pane light nothing", layout("local"), at("over", 400, 400), { kind: "ring", side: null }],
    [
      "rows dropped on the other pane drop there",
      layout("local"),
      at("drop", 1200, 400),
      { kind: "dropRows", onto: "remote" },
    ],
    [
      "remote rows dropped on the local pane",
      layout("remote"),
      at("drop", 400, 400),
      { kind: "dropRows", onto: "local" },
    ],
    [
      "rows dropped on their own pane are no transfer",
      layout("local"),
      at("drop", 400, 400),
      { kind: "ring", side: null },
    ],
    ["rows dropped below the panes are none", layout("local"), at("drop", 1200, 1200), { kind: "ring", side: null }],
    [
      "paths during a drag of rows are no upload",
      layout("local"),
      at("drop", 1200, 400, files),
      { kind: "dropRows", onto: "remote" },
    ],
    ["leaving turns the ring off", layout("remote"), { type: "leave" }, { kind: "ring", side: null }],
  ] as const)("%s", (_, l, event, outcome) => {
    expect(windowDragOutcome(event as WindowDragEvent, l)).toEqual(outcome);
  });

  it("tests nothing against a tab that is not laid out", () => {
    expect(windowDragOutcome(at("drop", 1000, 1000, files), { ...layout(null), tab: null })).toEqual({
      kind: "overlay",
      paths: null,
    });
  });

  it.each([
    [2, { x: 50, y: 25 }],
    [1.25, { x: 80, y: 40 }],
    [0, { x: 100, y: 50 }],
    [Number.NaN, { x: 100, y: 50 }],
  ])("divides by the device pixel ratio %d", (ratio, point) => {
    expect(cssPoint({ x: 100, y: 50 }, ratio)).toEqual(point);
  });

  it.each([
    ["remote", "local", "copy", true],
    ["remote", "local", "none", false],
    [null, "local", "copy", false],
    ["local", "local", "copy", false],
  ] as const)("a drag end seen over %s from %s with effect %s drops: %s", (ring, from, effect, drops) => {
    expect(dropsAtDragEnd(ring, from, effect)).toBe(drops);
  });
});

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { DiffResult } from "../api";
import {
  captureRowText,
  captureSessions,
  captureTimeText,
  capturedText,
  clearDeleted,
  diffRows,
  isIdentical,
  preselectedSession,
  ranText,
} from "./commandCaptures";
import { tab } from "../test/tabs";

describe("capture sessions", () => {
  const sessions = [
    tab("s1", "core1"),
    tab("s2", "core1"),
    tab("s3", "edge", { ended: true }),
    tab("s4", "local", { kind: "local", customLabel: "bash here" }),
    tab("f1", "core1", { kind: "files" }),
    tab("p1", "cap", { kind: "capture" }),
    tab("s5", "core1"),
  ];

  it("offers live terminal tabs, local shells included, under the whole-list labels", () => {
    expect(captureSessions(sessions)).toEqual([
      { id: "s1", label: "core1 · terminal" },
      { id: "s2", label: "core1 · terminal (2)" },
      { id: "s4", label: "bash here" },
      { id: "s5", label: "core1 · terminal (3)" },
    ]);
  });

  it.each<[string | null, string | null]>([
    ["s2", "s2"],
    ["s3", null],
    ["f1", null],
    ["gone", null],
    [null, null],
  ])("a preselection of %j selects %j", (id, selected) => {
    expect(preselectedSession(sessions, id)).toBe(selected);
  });
});

describe("capture texts", () => {
  const c = { device_id: "core sw/1", command: "show run", captured_at: "2025-03-14T09:26:53.123456789Z" };
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = "Europe/Berlin";
  });
  afterAll(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });
  it("shows a capture's time to the second in local time", () => {
    const cases: [string, string][] = [
      ["2025-03-14T09:26:53.123456789Z", "2025-03-14 10:26:53"],
      ["2025-07-01T23:59:59Z", "2025-07-02 01:59:59"],
      ["2025-07-01T10:00:00.5+02:00", "2025-07-01 10:00:00"],
      ["unknown", "unknown"],
      ["2025-03-14 09:26:53", "2025-03-14 09:26:53"],
    ];
    for (const [at, text] of cases) expect(captureTimeText(at), at).toBe(text);
  });
  it("row, capture and run toasts", () => {
    expect(captureRowText(c)).toBe("core sw/1 · show run · 2025-03-14 10:26:53");
    expect(capturedText(c)).toBe('Captured "show run" from core sw/1');
    expect([0, 1, 2].map((n) => ranText("daily", n))).toEqual([
      'Ran "daily" — 0 captures',
      'Ran "daily" — 1 capture',
      'Ran "daily" — 2 captures',
    ]);
  });

  it("a deleted capture empties only the slot that held it", () => {
    expect([clearDeleted("a", "a"), clearDeleted("b", "a"), clearDeleted("", "a")]).toEqual(["", "b", ""]);
  });
});

describe("diff rows", () => {
  it("marks inserts, deletes and equal lines, keeping the text's spaces", () => {
    const result: DiffResult = {
      lines: [
        { op: "equal", text: "one" },
        { op: "delete", text: " two" },
        { op: "insert", text: "  2" },
        { op: "equal", text: "" },
      ],
      added: 1,
      removed: 1,
    };
    expect(diffRows(result)).toEqual([
      { op: "equal", text: "  one" },
      { op: "delete", text: "-  two" },
      { op: "insert", text: "+   2" },
      { op: "equal", text: "  " },
    ]);
    expect(isIdentical(result)).toBe(false);
  });

  it.each<[number, number, boolean]>([
    [0, 0, true],
    [1, 0, false],
    [0, 1, false],
  ])("added %d removed %d identical %s", (added, removed, identical) => {
    expect(isIdentical({ lines: [], added, removed })).toBe(identical);
  });
});

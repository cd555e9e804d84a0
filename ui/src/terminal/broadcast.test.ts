import { describe, expect, it } from "vitest";
import { broadcastCandidates } from "./BroadcastBar";
import { tab } from "../test/tabs";

describe("broadcastCandidates", () => {
  it("offers live SSH and console tabs with whole-list labels, never shells, ended or other tabs", () => {
    const sessions = [
      tab("s1", "r1"),
      tab("s2", "r1"),
      tab("s3", "r2"),
      tab("c1", "console-FTDI", { kind: "console", customLabel: "FTDI" }),
      tab("l1", "bash", { kind: "local" }),
      tab("e1", "r3", { ended: true }),
      tab("f1", "r1", { kind: "files" }),
    ];
    expect(broadcastCandidates(sessions).map((c) => [c.tab.sessionId, c.label])).toEqual([
      // A files tab of r1 is open too, so the terminals say what they are.
      ["s1", "r1 · terminal"],
      ["s2", "r1 · terminal (2)"],
      ["s3", "r2"],
      ["c1", "FTDI"],
    ]);
  });
});

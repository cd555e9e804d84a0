import { describe, expect, it } from "vitest";
import { runInTurn } from "./runInTurn";

describe("runInTurn", () => {
  const items = [{ id: "a" }, { id: "b" }, { id: "c" }];
  it.each([
    { name: "all pass", fail: [], stopAfter: 99, want: { done: 3, failed: [], stopped: false, ran: ["a", "b", "c"] } },
    {
      name: "a failure goes on",
      fail: ["b"],
      stopAfter: 99,
      want: { done: 3, failed: ["b"], stopped: false, ran: ["a", "b", "c"] },
    },
    { name: "a stop ends the run", fail: [], stopAfter: 1, want: { done: 1, failed: [], stopped: true, ran: ["a"] } },
  ])("$name", async ({ fail, stopAfter, want }) => {
    const ran: string[] = [];
    const progress: number[] = [];
    const out = await runInTurn(
      items,
      async (d) => {
        ran.push(d.id);
        if (fail.includes(d.id)) throw new Error(`no route to ${d.id}`);
      },
      { stopRequested: () => ran.length >= stopAfter, onDone: (n) => progress.push(n) },
    );
    expect(ran).toEqual(want.ran);
    expect(out.done).toBe(want.done);
    expect(out.stopped).toBe(want.stopped);
    expect(out.failures.map((f) => f.deviceId)).toEqual(want.failed);
    expect(out.failures.every((f) => f.message.includes(f.deviceId))).toBe(true);
    expect(progress).toEqual(want.ran.map((_, i) => i + 1));
  });
});

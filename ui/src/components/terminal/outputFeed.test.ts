import { describe, expect, it } from "vitest";
import { OutputFeed, takeBatch, type OutputData } from "./outputFeed";

const bytes = (...b: number[]) => Uint8Array.from(b);

describe("takeBatch", () => {
  it.each<[string, OutputData[], number, OutputData | null, number]>([
    ["nothing from an empty queue", [], 10, null, 0],
    ["one item as it is", [bytes(1, 2)], 10, bytes(1, 2), 0],
    ["bytes joined in order", [bytes(1), bytes(2, 3), bytes(4)], 10, bytes(1, 2, 3, 4), 0],
    ["texts joined in order", ["ab", "c", "de"], 10, "abcde", 0],
    ["up to the bound", [bytes(1, 2), bytes(3, 4), bytes(5, 6)], 4, bytes(1, 2, 3, 4), 1],
    ["a longer item whole", [bytes(1, 2, 3, 4, 5), bytes(6)], 4, bytes(1, 2, 3, 4, 5), 1],
    ["bytes up to the first text", [bytes(1), bytes(2), "x", bytes(3)], 10, bytes(1, 2), 2],
    ["text up to the first bytes", ["x", "y", bytes(1)], 10, "xy", 1],
  ])("takes %s", (_name, queue, max, expected, left) => {
    expect(takeBatch(queue, max)).toEqual(expected);
    expect(queue).toHaveLength(left);
  });
});

describe("OutputFeed", () => {
  /** A widget whose writes complete when the test says so. */
  function widget() {
    const writes: OutputData[] = [];
    const pending: (() => void)[] = [];
    return {
      writes,
      target: {
        write(data: OutputData, done: () => void) {
          writes.push(data);
          pending.push(done);
        },
      },
      finish() {
        pending.shift()!();
      },
      get waiting() {
        return pending.length;
      },
    };
  }

  it("writes at once when idle, then one joined write after each callback, in order", () => {
    const w = widget();
    const feed = new OutputFeed(w.target);
    feed.push(bytes(1));
    expect(w.writes).toEqual([bytes(1)]);
    feed.push(bytes(2));
    feed.push(bytes(3));
    feed.push("t");
    feed.push("u");
    expect(w.writes).toHaveLength(1);
    w.finish();
    expect(w.writes).toEqual([bytes(1), bytes(2, 3)]);
    w.finish();
    expect(w.writes).toEqual([bytes(1), bytes(2, 3), "tu"]);
    w.finish();
    expect(w.waiting).toBe(0);
    feed.push(new Uint8Array(0));
    feed.push("");
    expect(w.writes).toHaveLength(3);
    feed.push(bytes(4));
    expect(w.writes.at(-1)).toEqual(bytes(4));
    expect(w.waiting).toBe(1);
  });

  it("drops what would wait beyond its bound while the widget is busy, and takes output again once it has caught up", () => {
    const w = widget();
    const feed = new OutputFeed(w.target, 4);
    feed.push(bytes(1)); // written at once: nothing waits
    feed.push(bytes(2, 3));
    feed.push(bytes(4, 5));
    feed.push(bytes(6)); // would make five waiting
    w.finish();
    expect(w.writes).toEqual([bytes(1), bytes(2, 3, 4, 5)]);
    feed.push(bytes(7, 8, 9, 10));
    w.finish();
    w.finish();
    expect(w.writes).toEqual([bytes(1), bytes(2, 3, 4, 5), bytes(7, 8, 9, 10)]);
  });
});

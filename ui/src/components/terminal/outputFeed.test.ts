import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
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
    const feed = new OutputFeed(w.target, { streamBatch: 2 });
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

  it("tells when everything pushed before asking has been parsed, dropped output counted as done", () => {
    const w = widget();
    const feed = new OutputFeed(w.target, { streamBatch: 1, maxWaiting: 3 });
    const told: string[] = [];
    feed.whenParsed(() => told.push("idle"));
    expect(told).toEqual(["idle"]);
    feed.push(bytes(1));
    feed.whenParsed(() => told.push("first"));
    feed.push(bytes(2, 3));
    feed.push(bytes(4, 5)); // beyond the bound: dropped
    feed.whenParsed(() => told.push("second"));
    expect(told).toEqual(["idle"]);
    w.finish();
    expect(told).toEqual(["idle", "first"]);
    w.finish();
    expect(told).toEqual(["idle", "first", "second"]);
    feed.push(bytes(6));
    feed.whenParsed(() => told.push("after the end"));
    feed.end();
    w.finish();
    expect(told).toEqual(["idle", "first", "second"]);
  });

  it("drops what would wait beyond its bound while the widget is busy, takes output again once it has caught up, and counts both", () => {
    const w = widget();
    const feed = new OutputFeed(w.target, { maxWaiting: 4, streamBatch: 1 });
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
    expect({ taken: feed.taken, dropped: feed.dropped }).toEqual({ taken: 9, dropped: 1 });
  });

  describe("a stream", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("gathers what came during a write until a stream's batch has gathered or the hold has passed, in order", () => {
      const w = widget();
      const feed = new OutputFeed(w.target, { streamBatch: 4, holdMs: 30, maxBatch: 6, streamAfterMs: 50 });
      feed.push(bytes(1));
      vi.advanceTimersByTime(50);
      feed.push(bytes(2));
      w.finish();
      // Less than a batch waits.
      expect(w.writes).toEqual([bytes(1)]);
      feed.push(bytes(3, 4));
      expect(w.writes).toHaveLength(1);
      // A batch's worth goes at once, without the hold.
      feed.push(bytes(5));
      expect(w.writes).toEqual([bytes(1), bytes(2, 3, 4, 5)]);
      feed.push(bytes(6));
      w.finish();
      vi.advanceTimersByTime(29);
      expect(w.writes).toHaveLength(2);
      vi.advanceTimersByTime(1);
      expect(w.writes).toEqual([bytes(1), bytes(2, 3, 4, 5), bytes(6)]);
      // Found waiting at the callback, a batch goes at once, up to the bound.
      feed.push(bytes(7, 8, 9));
      feed.push(bytes(10, 11, 12));
      feed.push(bytes(13));
      w.finish();
      expect(w.writes.at(-1)).toEqual(bytes(7, 8, 9, 10, 11, 12));
      // What is left is less than a batch and waits for the hold.
      w.finish();
      expect(w.writes).toHaveLength(4);
      vi.advanceTimersByTime(30);
      expect(w.writes.at(-1)).toEqual(bytes(13));
      // A write that keeps the widget busy long is no pause: what comes meanwhile is held too.
      vi.advanceTimersByTime(500);
      feed.push(bytes(14));
      w.finish();
      expect(w.writes.at(-1)).toEqual(bytes(13));
      vi.advanceTimersByTime(30);
      expect(w.writes.at(-1)).toEqual(bytes(14));
      w.finish();
      // Caught up: the next output, such as a key's echo, is written at once.
      feed.push(bytes(15));
      expect(w.writes.at(-1)).toEqual(bytes(15));
      expect(vi.getTimerCount()).toBe(0);
    });

    it("writes at once what comes before output has kept the widget busy for a stream's time, whatever its size", () => {
      const w = widget();
      const feed = new OutputFeed(w.target, { streamBatch: 100, holdMs: 30, streamAfterMs: 50, streamGapMs: 100 });
      feed.push(bytes(1));
      feed.push(bytes(2));
      vi.advanceTimersByTime(49);
      w.finish();
      expect(w.writes).toEqual([bytes(1), bytes(2)]);
      feed.push(bytes(3));
      vi.advanceTimersByTime(1);
      w.finish();
      // Output for 50 ms without a pause: now a stream, held.
      expect(w.writes).toHaveLength(2);
      vi.advanceTimersByTime(30);
      expect(w.writes.at(-1)).toEqual(bytes(3));
      w.finish();
      // Still a stream after a shorter idle time; 100 ms idle ends it.
      vi.advanceTimersByTime(50);
      feed.push(bytes(4));
      feed.push(bytes(5));
      w.finish();
      expect(w.writes.slice(-2)).toEqual([bytes(3), bytes(4)]);
      vi.advanceTimersByTime(30);
      expect(w.writes.at(-1)).toEqual(bytes(5));
      w.finish();
      vi.advanceTimersByTime(100);
      feed.push(bytes(6));
      feed.push(bytes(7));
      w.finish();
      expect(w.writes.slice(-2)).toEqual([bytes(6), bytes(7)]);
    });

    it("writes nothing more once ended, not even what was held", () => {
      const w = widget();
      const feed = new OutputFeed(w.target, { streamBatch: 4, holdMs: 30, streamAfterMs: 0 });
      feed.push(bytes(1));
      feed.push(bytes(2));
      w.finish();
      feed.end();
      feed.push(bytes(3));
      vi.advanceTimersByTime(100);
      expect(w.writes).toEqual([bytes(1)]);
      expect(vi.getTimerCount()).toBe(0);
    });
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ALL_SENT, DrawnReporter } from "./drawnOutput";

describe("DrawnReporter", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function reporter() {
    const sent: number[] = [];
    return { sent, r: new DrawnReporter((end) => sent.push(end), { bytes: 100, ms: 50 }) };
  }

  it("reports once enough is drawn, else the latest mark a moment after the first", () => {
    const { sent, r } = reporter();
    r.drawnUpTo(10);
    r.drawnUpTo(40);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(50);
    expect(sent).toEqual([40]);
    r.drawnUpTo(90);
    r.drawnUpTo(140);
    expect(sent).toEqual([40, 140]);
    vi.advanceTimersByTime(50);
    expect(sent).toEqual([40, 140]);
    // Nothing new drawn, nothing sent.
    r.drawnUpTo(140);
    vi.advanceTimersByTime(50);
    expect(sent).toEqual([40, 140]);
  });

  it("announces the page with a mark past anything sent, which leaves its own count alone", () => {
    const { sent, r } = reporter();
    r.announce();
    expect(sent).toEqual([ALL_SENT]);
    r.drawnUpTo(150);
    expect(sent).toEqual([ALL_SENT, 150]);
  });

  it("reports a mark that went back at once, and nothing after it is stopped", () => {
    const { sent, r } = reporter();
    r.drawnUpTo(500);
    r.drawnUpTo(20);
    expect(sent).toEqual([500, 20]);
    r.drawnUpTo(30);
    r.stop();
    vi.advanceTimersByTime(50);
    r.drawnUpTo(1000);
    expect(sent).toEqual([500, 20]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFilterChecker } from "./filterCheck";

/** A validation whose answer the test gives. */
function pendingCalls() {
  const calls: { expr: string; ok(): void; fail(text: string): void }[] = [];
  const validate = vi.fn(
    (expr: string) =>
      new Promise<void>((resolve, reject) => {
        calls.push({ expr, ok: resolve, fail: (text) => reject(new Error(text)) });
      }),
  );
  return { calls, validate };
}

const text = (e: unknown) => (e as Error).message;

describe("the display filter check", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends one check 200 ms after the last keystroke and reports its error", async () => {
    const { calls, validate } = pendingCalls();
    const report = vi.fn();
    const checker = createFilterChecker(validate, report, text);
    for (const typed of ["t", "tc", "tcp", "tcp.", "tcp.x"]) {
      checker.change(typed);
      await vi.advanceTimersByTimeAsync(150);
    }
    expect(validate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(50);
    expect(calls.map((c) => c.expr)).toEqual(["tcp.x"]);
    calls[0]!.fail("unknown field tcp.x (at character 1)");
    await vi.runAllTimersAsync();
    expect(report).toHaveBeenLastCalledWith("unknown field tcp.x (at character 1)");
  });

  it("clears at once for a blank text, without a check", async () => {
    const { validate } = pendingCalls();
    const report = vi.fn();
    const checker = createFilterChecker(validate, report, text);
    checker.change("  ");
    expect(report).toHaveBeenCalledWith(null);
    await vi.runAllTimersAsync();
    expect(validate).not.toHaveBeenCalled();
  });

  it("drops an answer that arrives after a newer change", async () => {
    const { calls, validate } = pendingCalls();
    const report = vi.fn();
    const checker = createFilterChecker(validate, report, text);
    checker.change("ip.src ==");
    await vi.advanceTimersByTimeAsync(200);
    checker.change("ip.src == 10.0.0.1");
    calls[0]!.fail("expected a value (at character 10)");
    await vi.advanceTimersByTimeAsync(200);
    calls[1]!.ok();
    await vi.runAllTimersAsync();
    expect(report.mock.calls).toEqual([[null]]);
  });

  it("checks at once on demand, unless the text was already found valid", async () => {
    const { calls, validate } = pendingCalls();
    const report = vi.fn();
    const checker = createFilterChecker(validate, report, text);
    checker.change("tcp");
    await vi.advanceTimersByTimeAsync(200);
    calls[0]!.ok();
    await vi.runAllTimersAsync();
    await expect(checker.checkNow("tcp")).resolves.toBe(true);
    expect(validate).toHaveBeenCalledTimes(1);

    checker.change("tcp and");
    const now = checker.checkNow("tcp and");
    calls[1]!.fail("expected an expression (at character 8)");
    await expect(now).resolves.toBe(false);
    await vi.runAllTimersAsync();
    // The pending check was replaced, not sent as well.
    expect(validate).toHaveBeenCalledTimes(2);
    expect(report).toHaveBeenLastCalledWith("expected an expression (at character 8)");
    await expect(checker.checkNow("")).resolves.toBe(true);
  });

  it("reports nothing once disposed", async () => {
    const { calls, validate } = pendingCalls();
    const report = vi.fn();
    const checker = createFilterChecker(validate, report, text);
    checker.change("tcp and");
    await vi.advanceTimersByTimeAsync(200);
    checker.dispose();
    calls[0]!.fail("expected an expression (at character 8)");
    await vi.runAllTimersAsync();
    expect(report).not.toHaveBeenCalled();
  });
});

// Watching promises from tests. A call is tracked as soon as it is made, so
// that a rejection that happens before the test looks is still handled.
import { vi } from "vitest";

export interface Tracked {
  state: "pending" | "resolved" | "rejected";
  value?: unknown;
  reason?: unknown;
}

export function track(promise: Promise<unknown>): Tracked {
  const t: Tracked = { state: "pending" };
  promise.then(
    (value) => {
      t.state = "resolved";
      t.value = value;
    },
    (reason: unknown) => {
      t.state = "rejected";
      t.reason = reason;
    },
  );
  return t;
}

/** Waits until `done` answers true, at most 5 s; throws naming `what` when it never does. */
export async function until(done: () => boolean, what: string): Promise<void> {
  await vi.waitFor(
    () => {
      if (!done()) throw new Error(`still waiting for ${what}`);
    },
    { timeout: 5000, interval: 5 },
  );
}

/** Waits until the tracked call has settled, either way. */
export function settled(t: Tracked): Promise<void> {
  return until(() => t.state !== "pending", "the call to settle");
}

/** The tracked call's result once it settled; throws when it did not resolve. */
export async function resolved(t: Tracked): Promise<unknown> {
  await settled(t);
  if (t.state !== "resolved") throw new Error(`expected the call to resolve, it is ${t.state}`);
  return t.value;
}

/** The message of the tracked call's rejection once it settled. */
export async function rejected(t: Tracked): Promise<string> {
  await settled(t);
  if (t.state !== "rejected") throw new Error(`expected the call to reject, it is ${t.state}`);
  return t.reason instanceof Error ? t.reason.message : String(t.reason);
}

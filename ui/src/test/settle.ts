// Watching promises from tests. A call is tracked as soon as it is made, so
// that a rejection that happens before the test looks is still handled.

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

/** Lets every queued callback run. */
export function flush(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** The tracked call's result after a flush; throws when it did not resolve. */
export async function resolved(t: Tracked): Promise<unknown> {
  await flush();
  if (t.state !== "resolved") throw new Error(`expected the call to resolve, it is ${t.state}`);
  return t.value;
}

/** The message of the tracked call's rejection after a flush. */
export async function rejected(t: Tracked): Promise<string> {
  await flush();
  if (t.state !== "rejected") throw new Error(`expected the call to reject, it is ${t.state}`);
  return t.reason instanceof Error ? t.reason.message : String(t.reason);
}

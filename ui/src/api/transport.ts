// What every carrier between the page and the backend provides. The page
// never sees which one it runs on.

/** The argument object of a command: lowerCamelCase keys, JSON values. */
export type CommandArgs = Record<string, unknown>;

export interface Transport {
  /** Resolves with the command's JSON result, rejects with its error text. */
  invoke(cmd: string, args: CommandArgs): Promise<unknown>;
}

/** Where a transport hands the backend events it receives. */
export type EventSink = (event: string, payload: unknown) => void;

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Turns one reply, `{ok: VALUE}` or `{err: TEXT}`, into the call's result.
 * Throws an Error whose message is the backend's text, unchanged.
 */
export function settleReply(cmd: string, reply: unknown): unknown {
  if (isRecord(reply)) {
    if ("err" in reply) {
      const err = reply.err;
      throw new Error(typeof err === "string" ? err : JSON.stringify(err));
    }
    if ("ok" in reply) return reply.ok;
  }
  throw new Error(`malformed reply from the backend to ${cmd}`);
}

/** A transport that cannot reach the backend; every call fails with `text`. */
export function unavailableTransport(text: string): Transport {
  return { invoke: () => Promise.reject(new Error(text)) };
}

// Questions that connections ask the user, one at a time in arrival order.
// The backend waits per host and port, so a newer question for the same
// host and port takes the place of the older one instead of queueing twice.

export interface HostPort {
  host: string;
  port: number;
}

const same = (a: HostPort, b: HostPort) => a.host === b.host && a.port === b.port;

export function enqueuePrompt<T extends HostPort>(queue: readonly T[], prompt: T): T[] {
  const at = queue.findIndex((q) => same(q, prompt));
  if (at < 0) return [...queue, prompt];
  const next = [...queue];
  next[at] = prompt;
  return next;
}

/** The queue without the prompt that was answered. */
export function answerPrompt<T extends HostPort>(queue: readonly T[], answered: HostPort): T[] {
  return queue.filter((q) => !same(q, answered));
}

// Output on its way into the terminal widget. Chunks wait here while the
// widget parses; each write hands it everything that waits (up to a bound),
// and the next write waits for the widget's callback. The page thus reads the
// backend's frames at once, whatever the widget's pace, and the widget parses
// few large writes instead of many small ones.

export type OutputData = string | Uint8Array;

/** The most one write carries, in bytes or characters: a larger one would hold the page in one long task. */
export const MAX_BATCH = 64 * 1024;

/**
 * Takes the front of `queue` as one piece: consecutive items of the same kind
 * (text or bytes), joined, up to `max` in length (a single longer item goes
 * whole). Null when the queue is empty.
 */
export function takeBatch(queue: OutputData[], max: number = MAX_BATCH): OutputData | null {
  const first = queue[0];
  if (first === undefined) return null;
  const text = typeof first === "string";
  let count = 1;
  let length = first.length;
  for (; count < queue.length; count++) {
    const item = queue[count]!;
    if ((typeof item === "string") !== text || length + item.length > max) break;
    length += item.length;
  }
  const items = queue.splice(0, count);
  if (count === 1) return first;
  if (text) return (items as string[]).join("");
  const out = new Uint8Array(length);
  let at = 0;
  for (const item of items as Uint8Array[]) {
    out.set(item, at);
    at += item.length;
  }
  return out;
}

/** The part of the widget a feed writes to. */
export interface WriteTarget {
  write(data: OutputData, done: () => void): void;
}

/**
 * The most that may wait, as the widget's own write buffer bounds it: output
 * that comes faster than the widget parses for this long is dropped rather
 * than held until the page runs out of memory.
 */
export const MAX_WAITING = 50_000_000;

export class OutputFeed {
  private readonly queue: OutputData[] = [];
  private waiting = 0;
  private writing = false;

  constructor(
    private readonly target: WriteTarget,
    private readonly maxWaiting: number = MAX_WAITING,
  ) {}

  push(data: OutputData): void {
    if (data.length === 0) return;
    if (this.waiting + data.length > this.maxWaiting) {
      console.warn("terminal output dropped: the terminal cannot keep up");
      return;
    }
    this.queue.push(data);
    this.waiting += data.length;
    if (!this.writing) this.next();
  }

  private readonly next = (): void => {
    const batch = takeBatch(this.queue);
    this.writing = batch !== null;
    if (batch === null) return;
    this.waiting -= batch.length;
    this.target.write(batch, this.next);
  };
}

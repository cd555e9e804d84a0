// Output on its way into the terminal widget. Chunks wait here while the
// widget parses; each write hands it everything that waits (up to a bound),
// and the next write waits for the widget's callback. The page thus reads the
// backend's frames at once, whatever the widget's pace.
//
// The widget parses one write in one go and draws its screen at the next
// animation frame after it; each drawing costs about as much as parsing a
// few hundred kilobytes where the screen is drawn without a GPU. Output that
// arrives while a write is parsed is therefore taken as a stream: it waits
// until a large write's worth has gathered, or a short while has passed, so
// that a stream is drawn a few times per megabyte rather than once per
// message. Output that finds the widget idle (a key's echo) is written at
// once, and so is all output until it has kept the widget busy for a while:
// a program's screen update in a few pieces is not held back.

export type OutputData = string | Uint8Array;

/** The most one write carries, in bytes or characters: a larger one would hold the page in one long task. */
export const MAX_BATCH = 512 * 1024;

/** What a stream gathers before the next write. */
export const STREAM_BATCH = 256 * 1024;

/** The longest a stream's output waits to gather. */
export const STREAM_HOLD_MS = 30;

/** How long output keeps the widget busy before it counts as a stream. */
export const STREAM_AFTER_MS = 50;

/** The widget idle this long ends a stream. */
export const STREAM_GAP_MS = 100;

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

export interface FeedLimits {
  maxWaiting: number;
  maxBatch: number;
  streamBatch: number;
  holdMs: number;
  streamAfterMs: number;
  streamGapMs: number;
}

const LIMITS: FeedLimits = {
  maxWaiting: MAX_WAITING,
  maxBatch: MAX_BATCH,
  streamBatch: STREAM_BATCH,
  holdMs: STREAM_HOLD_MS,
  streamAfterMs: STREAM_AFTER_MS,
  streamGapMs: STREAM_GAP_MS,
};

export class OutputFeed {
  /** What the feed has taken and what it has dropped so far, in bytes or characters; the benchmark reads them. */
  taken = 0;
  dropped = 0;
  private readonly queue: OutputData[] = [];
  private readonly limits: FeedLimits;
  private waiting = 0;
  private writing = false;
  private hold: ReturnType<typeof setTimeout> | undefined;
  /** When the widget's busy time began, and when it last went idle. */
  private since = 0;
  private idleSince = -Infinity;
  private ended = false;
  /** What the widget has parsed, in the units of `taken`, and the batch it parses now. */
  private parsed = 0;
  private inFlight = 0;
  private readonly marks: { at: number; done: () => void }[] = [];

  constructor(
    private readonly target: WriteTarget,
    limits: Partial<FeedLimits> = {},
  ) {
    this.limits = { ...LIMITS, ...limits };
  }

  push(data: OutputData): void {
    if (data.length === 0 || this.ended) return;
    const now = performance.now();
    const idle = !this.writing && this.hold === undefined;
    if (idle && now - this.idleSince >= this.limits.streamGapMs) this.since = now;
    if (this.waiting + data.length > this.limits.maxWaiting) {
      this.dropped += data.length;
      console.warn("terminal output dropped: the terminal cannot keep up");
      return;
    }
    this.taken += data.length;
    this.queue.push(data);
    this.waiting += data.length;
    if (this.writing) return;
    if (this.hold === undefined || this.waiting >= this.limits.streamBatch) this.write();
  }

  /** Calls `done` once the widget has parsed everything pushed so far (what was dropped counts as done). */
  whenParsed(done: () => void): void {
    if (this.ended) return;
    if (this.parsed >= this.taken) done();
    else this.marks.push({ at: this.taken, done });
  }

  /** Drops what waits and writes nothing more. */
  end(): void {
    this.ended = true;
    clearTimeout(this.hold);
    this.hold = undefined;
    this.queue.length = 0;
    this.waiting = 0;
    this.marks.length = 0;
  }

  private write(): void {
    clearTimeout(this.hold);
    this.hold = undefined;
    const batch = takeBatch(this.queue, this.limits.maxBatch);
    if (batch === null) return;
    this.writing = true;
    this.waiting -= batch.length;
    this.inFlight = batch.length;
    this.target.write(batch, this.written);
  }

  private readonly written = (): void => {
    this.writing = false;
    if (this.ended) return;
    this.parsed += this.inFlight;
    this.inFlight = 0;
    while (this.marks.length > 0 && this.marks[0]!.at <= this.parsed) this.marks.shift()!.done();
    if (this.ended) return;
    if (this.queue.length === 0) {
      this.idleSince = performance.now();
      return;
    }
    const stream = performance.now() - this.since >= this.limits.streamAfterMs;
    if (!stream || this.waiting >= this.limits.streamBatch) this.write();
    else this.hold = setTimeout(() => this.write(), this.limits.holdMs);
  };
}

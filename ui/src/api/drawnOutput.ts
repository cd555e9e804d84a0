// Tells the program how far this page has drawn each session's output. The
// program stops reading a session while a page that reports falls too far
// behind, so a flood waits for the screen, the way a terminal's own pace
// makes a program wait, and the answer to an interrupt is soon on screen.
import { newId } from "../stores/preferences";
import { commandClient } from "./commands";

/** This page among the pages that show the program's sessions (the window, served pages). */
export const pageId = newId();

/** A report goes once this much more is drawn, or this long after the first unreported chunk. */
export const REPORT_BYTES = 64 * 1024;
export const REPORT_MS = 100;

/**
 * A mark past any the program has sent: "everything sent so far is drawn". A
 * terminal reports it when it opens, so that the program paces the session
 * for this page from its first output on (what it showed before is drawn).
 */
export const ALL_SENT = Number.MAX_SAFE_INTEGER;

export type SendDrawn = (end: number) => void;

/** One session's reports: the mark of the last chunk drawn, sent in batches. */
export class DrawnReporter {
  private drawn = 0;
  private reported = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private stopped = false;

  constructor(
    private readonly send: SendDrawn,
    private readonly limits = { bytes: REPORT_BYTES, ms: REPORT_MS },
  ) {}

  /** The page has drawn everything up to the chunk marked `end`. */
  drawnUpTo(end: number): void {
    if (this.stopped || end === this.drawn) return;
    this.drawn = end;
    // A mark that went back is a count begun anew: reported at once.
    if (end < this.reported || end - this.reported >= this.limits.bytes) this.report();
    else this.timer ??= setTimeout(() => this.report(), this.limits.ms);
  }

  /** Says that the page shows the session, with everything sent so far drawn. */
  announce(): void {
    if (!this.stopped) this.send(ALL_SENT);
  }

  stop(): void {
    this.stopped = true;
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private report(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.stopped || this.drawn === this.reported) return;
    this.reported = this.drawn;
    this.send(this.drawn);
  }
}

/** A reporter that sends to the program under this page's id. */
export function drawnReporter(sessionId: string): DrawnReporter {
  return new DrawnReporter((end) => {
    // The session may have ended meanwhile; nothing waits on the answer.
    commandClient.terminalOutputDrawn(sessionId, pageId, end).catch(() => undefined);
  });
}

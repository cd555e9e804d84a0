// A served page's socket also closes while its program still runs: the
// browser froze or discarded the tab, or the machine slept. The page then
// asks its program again, at the same address with the same token, and when
// it answers loads itself again, which brings the sessions back from it.
// Only a program that does not answer is gone.
import { readKey, writeKey, type KeyValueStore } from "../stores/storage";
import type { SocketLike } from "./socket";

/** The tab's session storage key holding when the page last reloaded to reconnect (ms since the epoch). */
export const RECONNECT_RELOAD_KEY = "velmora.reconnectReloadAt";
/** A close this soon after such a reload is not followed by another: the program keeps dropping the page. */
export const RELOAD_GUARD_MS = 60_000;
/** How long after the close the page keeps asking. */
export const ASK_FOR_MS = 10_000;
/** How long one attempt waits for the socket to open or fail. */
export const ANSWER_WITHIN_MS = 2_000;
const FIRST_PAUSE_MS = 250;
const LONGEST_PAUSE_MS = 2_000;

export interface ReconnectHost {
  /** A new socket to the program, opened as the page opens its own. */
  open(): SocketLike;
  /** Loads the page again. */
  reload(): void;
  /** The tab's session storage, or null where it cannot be reached. */
  storage: KeyValueStore | null;
  /** Tells the page that its program is gone. */
  gone(): void;
}

let reloading = false;

/** Whether the page is leaving to reconnect, which needs no question about the sessions it shows. */
export function reloadingToReconnect(): boolean {
  return reloading;
}

function reloadedRecently(storage: KeyValueStore | null, now: number): boolean {
  const at = Number(readKey(RECONNECT_RELOAD_KEY, storage) ?? NaN);
  return Number.isFinite(at) && at <= now && now - at < RELOAD_GUARD_MS;
}

/** Opens one socket and reports whether it opened within `waitMs`; the socket is closed either way. */
function ask(open: () => SocketLike, waitMs: number, done: (answered: boolean) => void): void {
  let socket: SocketLike | undefined;
  let finished = false;
  const finish = (answered: boolean) => {
    if (finished) return;
    finished = true;
    clearTimeout(timer);
    if (socket) {
      socket.onopen = null;
      socket.onclose = null;
      try {
        socket.close();
      } catch {
        // A socket that cannot be closed is gone already.
      }
    }
    done(answered);
  };
  const timer = setTimeout(() => finish(false), waitMs);
  try {
    socket = open();
  } catch {
    finish(false);
    return;
  }
  socket.onopen = () => finish(true);
  socket.onclose = () => finish(false);
}

/**
 * What follows the close of the page's socket: a reload when the program still
 * answers within `ASK_FOR_MS`, else `gone`. A page that reloaded for this
 * reason less than `RELOAD_GUARD_MS` ago is told at once that its program is
 * gone, and one that cannot note such a reload does not reload.
 */
export function recoverAfterClose(host: ReconnectHost): void {
  const start = Date.now();
  if (reloadedRecently(host.storage, start)) return host.gone();
  const deadline = start + ASK_FOR_MS;
  let pause = FIRST_PAUSE_MS;
  const attempt = () => {
    ask(host.open, Math.min(ANSWER_WITHIN_MS, deadline - Date.now()), (answered) => {
      if (answered) {
        if (!writeKey(RECONNECT_RELOAD_KEY, String(Date.now()), host.storage)) return host.gone();
        reloading = true;
        host.reload();
        return;
      }
      if (deadline - Date.now() <= pause) return host.gone();
      setTimeout(attempt, pause);
      pause = Math.min(2 * pause, LONGEST_PAUSE_MS);
    });
  };
  attempt();
}

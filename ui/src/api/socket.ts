// The WebSocket transport used when the page is served by `velmora --serve`.
// Frames are JSON text: {"id":N,"cmd":"name","args":{...}} from the page,
// {"id":N,"ok":VALUE} or {"id":N,"err":"TEXT"} back, and
// {"event":"NAME","payload":VALUE} for events. Messages that waited behind a
// slow page come together as one frame holding an array of them, in order.
import { isRecord, settleReply, type EventSink, type Transport } from "./transport";

/** The part of a WebSocket that the page uses. */
export interface SocketLike {
  send(data: string): void;
  close(): void;
  onopen: ((ev: Event) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  onclose: ((ev: CloseEvent) => void) | null;
}

export const CLOSED_TEXT = "the connection to the backend is closed";

/** The page's own event, sent once when the socket to the backend has closed and the program is gone. */
export const BACKEND_GONE_EVENT = "ui:backend-gone";

export function closedBeforeReplyText(cmd: string): string {
  return `the connection to the backend closed before ${cmd} was answered`;
}

/**
 * The socket address for a page served at `host` whose address ends in
 * `#token=T`, or null when the page carries no token.
 */
export function socketUrl(location: { host: string; hash: string }): string | null {
  const fragment = location.hash.startsWith("#") ? location.hash.slice(1) : location.hash;
  for (const part of fragment.split("&")) {
    if (!part.startsWith("token=")) continue;
    let token: string;
    try {
      // Not URLSearchParams: it would read a "+" in the token as a blank.
      token = decodeURIComponent(part.slice("token=".length));
    } catch {
      return null;
    }
    return token === "" ? null : `ws://${location.host}/ipc?token=${encodeURIComponent(token)}`;
  }
  return null;
}

interface Pending {
  cmd: string;
  resolve(value: unknown): void;
  reject(reason: Error): void;
}

/**
 * `closed` runs once when the socket closes, after every waiting call has
 * failed; by default the page hears at once that its program is gone.
 */
export function createSocketTransport(
  open: () => SocketLike,
  sink: EventSink,
  closed: () => void = () => sink(BACKEND_GONE_EVENT, null),
): Transport {
  let state: "connecting" | "open" | "closed" = "connecting";
  let lastId = 0;
  const pending = new Map<number, Pending>();
  // Frames of calls made before the socket opened, in call order.
  let queue: { id: number; frame: string }[] = [];

  const closeAll = () => {
    if (state === "closed") return;
    state = "closed";
    queue = [];
    const calls = [...pending.values()];
    pending.clear();
    for (const call of calls) call.reject(new Error(closedBeforeReplyText(call.cmd)));
  };

  const send = (id: number, frame: string) => {
    try {
      socket?.send(frame);
    } catch (err) {
      const call = pending.get(id);
      pending.delete(id);
      call?.reject(err instanceof Error ? err : new Error(String(err)));
    }
  };

  const receive = (data: unknown) => {
    if (typeof data !== "string") return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      console.warn("ignoring a backend frame that is not JSON");
      return;
    }
    if (Array.isArray(message)) {
      for (const one of message) {
        // The socket may close while an earlier message of the frame is handled.
        if (state === "closed") return;
        handle(one);
      }
    } else {
      handle(message);
    }
  };

  const handle = (message: unknown) => {
    if (!isRecord(message)) return;
    if (typeof message.id === "number") {
      const call = pending.get(message.id);
      // An id we are not waiting for (already answered, or never sent).
      if (!call) return;
      pending.delete(message.id);
      try {
        call.resolve(settleReply(call.cmd, message));
      } catch (err) {
        call.reject(err as Error);
      }
    } else if (typeof message.event === "string") {
      sink(message.event, message.payload === undefined ? null : message.payload);
    }
  };

  let socket: SocketLike | undefined;
  try {
    socket = open();
    socket.onopen = () => {
      if (state !== "connecting") return;
      state = "open";
      const frames = queue;
      queue = [];
      for (const { id, frame } of frames) send(id, frame);
    };
    socket.onmessage = (ev) => {
      if (state !== "closed") receive(ev.data);
    };
    socket.onclose = () => {
      if (state === "closed") return;
      closeAll();
      closed();
    };
  } catch (err) {
    console.error("cannot open the backend connection", err);
    state = "closed";
  }

  return {
    invoke(cmd, args) {
      if (state === "closed") return Promise.reject(new Error(CLOSED_TEXT));
      let frame: string;
      const id = ++lastId;
      try {
        frame = JSON.stringify({ id, cmd, args });
      } catch (err) {
        return Promise.reject(err instanceof Error ? err : new Error(String(err)));
      }
      return new Promise((resolve, reject) => {
        pending.set(id, { cmd, resolve, reject });
        if (state === "open") send(id, frame);
        else queue.push({ id, frame });
      });
    },
  };
}

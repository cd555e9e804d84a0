// invoke, listen and emit: the page's only way to the backend. Views do not
// import this module; they use the command wrappers and the subscription
// helpers of this folder.
import { EventHub, type EventHandler, type Unlisten } from "./events";
import type { KeyValueStore } from "../stores/storage";
import { recoverAfterClose } from "./reconnect";
import { BACKEND_GONE_EVENT, createSocketTransport, socketUrl, type SocketLike } from "./socket";
import { unavailableTransport, type CommandArgs, type EventSink, type Transport } from "./transport";
import { createWebKitTransport, hasWebKitBridge, type WebKitHost } from "./webkit";

export type Invoke = <T = unknown>(cmd: string, args?: CommandArgs) => Promise<T>;
export type Listen = <T = unknown>(event: string, handler: EventHandler<T>) => Promise<Unlisten>;
export type Emit = (event: string, payload?: unknown) => Promise<void>;

export interface Bridge {
  invoke: Invoke;
  listen: Listen;
  emit: Emit;
}

export const NO_TOKEN_TEXT = "the page address carries no access token (#token=...), so the backend cannot be reached";

/** The window properties that decide and build the transport. */
export interface PageHost extends WebKitHost {
  location: { host: string; hash: string; reload(): void };
  WebSocket?: new (url: string) => SocketLike;
  sessionStorage?: KeyValueStore;
}

function tabStorage(host: PageHost): KeyValueStore | null {
  try {
    return host.sessionStorage ?? null;
  } catch {
    // Reading the property itself throws when storage is blocked.
    return null;
  }
}

/**
 * The desktop shell's message handler when present, else the WebSocket,
 * which when it closes is opened again to see whether the program is still
 * there.
 */
export function connectPage(host: PageHost, sink: EventSink): Transport {
  if (hasWebKitBridge(host)) return createWebKitTransport(host, sink);
  const url = socketUrl(host.location);
  if (url === null) return unavailableTransport(NO_TOKEN_TEXT);
  const Socket = host.WebSocket;
  if (!Socket) return unavailableTransport("this page has no WebSocket support");
  const open = () => new Socket(url);
  return createSocketTransport(open, sink, () =>
    recoverAfterClose({
      open,
      reload: () => host.location.reload(),
      storage: tabStorage(host),
      gone: () => sink(BACKEND_GONE_EVENT, null),
    }),
  );
}

/**
 * The transport is made on first use, by a call or a subscription, so that
 * events reach the page even before it sends its first command.
 */
export function createBridge(connect: (sink: EventSink) => Transport): Bridge {
  const hub = new EventHub();
  let transport: Transport | undefined;
  const ensure = () => (transport ??= connect((event, payload) => hub.dispatch(event, payload)));
  return {
    invoke<T>(cmd: string, args: CommandArgs = {}) {
      try {
        return ensure().invoke(cmd, args) as Promise<T>;
      } catch (err) {
        return Promise.reject(err);
      }
    },
    async listen<T>(event: string, handler: EventHandler<T>) {
      ensure();
      return hub.on(event, handler);
    },
    async emit(event: string, payload: unknown = null) {
      hub.dispatch(event, payload);
    },
  };
}

let pageBridge: Bridge | undefined;
const page = () => (pageBridge ??= createBridge((sink) => connectPage(window as unknown as PageHost, sink)));

/** Calls a backend command by its snake_case name with one argument object. */
export function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  return page().invoke<T>(cmd, args);
}

/** Subscribes to an event; completes with the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return page().listen<T>(event, handler);
}

/** Sends an event to the page's own subscribers. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return page().emit(event, payload);
}

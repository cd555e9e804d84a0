// The desktop shell's transport: WebKitGTK's script message handler with
// replies for commands, and a global function that the shell calls through
// script evaluation for events. See README.md for the contract.
import { settleReply, type EventSink, type Transport } from "./transport";

export const MESSAGE_HANDLER = "velmora";
export const EMIT_FUNCTION = "__velmora_emit";

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

export interface WebKitHost {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  [EMIT_FUNCTION]?: (event: string, payload: unknown) => void;
}

function handlerOf(host: WebKitHost): MessageHandler | undefined {
  const handler = host.webkit?.messageHandlers?.[MESSAGE_HANDLER];
  return typeof handler?.postMessage === "function" ? handler : undefined;
}

export function hasWebKitBridge(host: WebKitHost): boolean {
  return handlerOf(host) !== undefined;
}

/** Whether the page runs in a browser (served by `velmora --serve`) rather than the desktop window. */
export const isServedPage = (): boolean =>
  typeof window !== "undefined" && !hasWebKitBridge(window as unknown as WebKitHost);

export function createWebKitTransport(host: WebKitHost, sink: EventSink): Transport {
  const handler = handlerOf(host);
  if (!handler) throw new Error(`no "${MESSAGE_HANDLER}" script message handler`);
  host[EMIT_FUNCTION] = (event: string, payload: unknown) => {
    if (typeof event === "string") sink(event, payload === undefined ? null : payload);
  };
  return {
    async invoke(cmd, args) {
      const reply = await handler.postMessage({ cmd, args });
      return settleReply(cmd, reply);
    },
  };
}

import { describe, expect, it } from "vitest";
import { rejected, resolved, track } from "../test/settle";
import { EMIT_FUNCTION, createWebKitTransport, hasWebKitBridge, type WebKitHost } from "./webkit";

function fakeShell(answer: (message: unknown) => Promise<unknown>) {
  const posted: unknown[] = [];
  const host: WebKitHost = {
    webkit: {
      messageHandlers: {
        velmora: {
          postMessage(message: unknown) {
            posted.push(message);
            return answer(message);
          },
        },
      },
    },
  };
  const events: [string, unknown][] = [];
  const transport = createWebKitTransport(host, (event, payload) => events.push([event, payload]));
  return { host, posted, events, transport };
}

describe("WebKit transport", () => {
  it.each([
    { host: {}, present: false },
    { host: { webkit: {} }, present: false },
    { host: { webkit: { messageHandlers: {} } }, present: false },
    { host: { webkit: { messageHandlers: { other: { postMessage: async () => null } } } }, present: false },
    { host: { webkit: { messageHandlers: { velmora: {} } } }, present: false },
    { host: { webkit: { messageHandlers: { velmora: { postMessage: async () => null } } } }, present: true },
  ])("finds the shell's message handler: $present", ({ host, present }) => {
    expect(hasWebKitBridge(host as WebKitHost)).toBe(present);
  });

  it("posts each call as {cmd, args} and settles it from the reply", async () => {
    const replies: Record<string, unknown> = {
      list_devices: { ok: [{ id: "r1" }] },
      confirm_quit: { ok: null },
      disconnect_session: { err: "no session with id s-9" },
      network_state: "connected",
      list_groups: null,
    };
    const { posted, transport } = fakeShell(async (m) => replies[(m as { cmd: string }).cmd]);

    const devices = track(transport.invoke("list_devices", {}));
    const quit = track(transport.invoke("confirm_quit", {}));
    const disconnect = track(transport.invoke("disconnect_session", { sessionId: "s-9" }));
    const bare = track(transport.invoke("network_state", {}));
    const none = track(transport.invoke("list_groups", {}));

    expect(posted).toEqual([
      { cmd: "list_devices", args: {} },
      { cmd: "confirm_quit", args: {} },
      { cmd: "disconnect_session", args: { sessionId: "s-9" } },
      { cmd: "network_state", args: {} },
      { cmd: "list_groups", args: {} },
    ]);
    expect(await resolved(devices)).toEqual([{ id: "r1" }]);
    expect(await resolved(quit)).toBeNull();
    expect(await rejected(disconnect)).toBe("no session with id s-9");
    // A reply that is not {ok} or {err} is the shell's fault, not a result.
    expect(await rejected(bare)).toBe("malformed reply from the backend to network_state");
    expect(await rejected(none)).toBe("malformed reply from the backend to list_groups");
  });

  it("passes a refused message on unchanged", async () => {
    const { transport } = fakeShell(() => Promise.reject(new Error("handler failed")));
    expect(await rejected(track(transport.invoke("list_devices", {})))).toBe("handler failed");
  });

  it("installs the global event function that the shell calls", () => {
    const { host, events } = fakeShell(async () => ({ ok: null }));
    const emitFn = host[EMIT_FUNCTION];
    expect(typeof emitFn).toBe("function");
    emitFn!("network:state-changed", { state: "disconnected" });
    emitFn!("app:confirm-quit", undefined);
    emitFn!(42 as unknown as string, "not an event");
    expect(events).toEqual([
      ["network:state-changed", { state: "disconnected" }],
      ["app:confirm-quit", null],
    ]);
  });
});

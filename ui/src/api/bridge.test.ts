import { afterEach, describe, expect, it, vi } from "vitest";
import { rejected, resolved, track } from "../test/settle";
import { NO_TOKEN_TEXT, connectPage, createBridge, type PageHost } from "./bridge";
import type { BackendEvent } from "./events";
import type { SocketLike } from "./socket";
import type { EventSink, Transport } from "./transport";

class RecordingSocket implements SocketLike {
  static opened: string[] = [];
  sent: string[] = [];
  onopen: ((ev: Event) => void) | null = null;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onclose: ((ev: CloseEvent) => void) | null = null;
  constructor(url: string) {
    RecordingSocket.opened.push(url);
  }
  send(data: string) {
    this.sent.push(data);
  }
  close() {}
}

const location = (host: string, hash: string) => ({ host, hash, reload: vi.fn() });

afterEach(() => {
  RecordingSocket.opened = [];
  vi.restoreAllMocks();
});

describe("choice of transport", () => {
  it("uses the shell's message handler when there is one", async () => {
    const postMessage = vi.fn(async () => ({ ok: 3 }));
    const host: PageHost = {
      location: location("127.0.0.1:1", "#token=t"),
      WebSocket: RecordingSocket,
      webkit: { messageHandlers: { velmora: { postMessage } } },
    };
    const transport = connectPage(host, () => {});
    expect(await resolved(track(transport.invoke("bulk_update_devices", { updates: [] })))).toBe(3);
    expect(postMessage).toHaveBeenCalledWith({ cmd: "bulk_update_devices", args: { updates: [] } });
    expect(RecordingSocket.opened).toEqual([]);
  });

  it("opens the token's socket on the page's own host otherwise", () => {
    connectPage({ location: location("127.0.0.1:4711", "#token=s3cret"), WebSocket: RecordingSocket }, () => {});
    expect(RecordingSocket.opened).toEqual(["ws://127.0.0.1:4711/ipc?token=s3cret"]);
  });

  it.each([
    { hash: "", WebSocket: RecordingSocket, text: NO_TOKEN_TEXT },
    { hash: "#token=t", WebSocket: undefined, text: "this page has no WebSocket support" },
  ])("fails every call when the backend cannot be reached: $text", async ({ hash, WebSocket, text }) => {
    const transport = connectPage({ location: location("127.0.0.1:1", hash), WebSocket }, () => {});
    expect(await rejected(track(transport.invoke("list_devices", {})))).toBe(text);
    expect(RecordingSocket.opened).toEqual([]);
  });
});

describe("bridge", () => {
  function fakeBridge() {
    let sink: EventSink = () => {};
    const invoke = vi.fn(async (cmd: string, args: unknown) => ({ cmd, args }));
    const connect = vi.fn((s: EventSink): Transport => {
      sink = s;
      return { invoke };
    });
    const bridge = createBridge(connect);
    return { bridge, connect, invoke, backend: (event: string, payload: unknown) => sink(event, payload) };
  }

  it("connects once, on the first call or subscription", async () => {
    const { bridge, connect } = fakeBridge();
    expect(connect).not.toHaveBeenCalled();
    await bridge.listen("menu:about", () => {});
    await bridge.invoke("list_devices");
    await bridge.invoke("list_groups", {});
    expect(connect).toHaveBeenCalledTimes(1);
  });

  it("sends an empty argument object when a call has none", async () => {
    const { bridge, invoke } = fakeBridge();
    await bridge.invoke("list_devices");
    expect(invoke).toHaveBeenCalledWith("list_devices", {});
  });

  it("rejects a call when the transport cannot be made", async () => {
    const bridge = createBridge(() => {
      throw new Error("no transport");
    });
    expect(await rejected(track(bridge.invoke("list_devices")))).toBe("no transport");
  });

  it("delivers each event to the handlers of its name until they unsubscribe", async () => {
    const { bridge, backend } = fakeBridge();
    const seen: string[] = [];
    const record = (tag: string) => (e: BackendEvent) => seen.push(`${tag} ${e.event} ${JSON.stringify(e.payload)}`);
    const stopA = await bridge.listen("pty:s1:output", record("a"));
    const stopB = await bridge.listen("pty:s1:output", record("b"));
    await bridge.listen("pty:s2:output", record("c"));

    backend("pty:s1:output", { data_b64: "aA" });
    stopA();
    stopA();
    backend("pty:s1:output", { data_b64: "aQ" });
    stopB();
    backend("pty:s1:output", { data_b64: "ag" });
    backend("pty:s2:output", null);

    expect(seen).toEqual([
      'a pty:s1:output {"data_b64":"aA"}',
      'b pty:s1:output {"data_b64":"aA"}',
      'b pty:s1:output {"data_b64":"aQ"}',
      "c pty:s2:output null",
    ]);
  });

  it("removes one subscription of a handler subscribed twice", async () => {
    const { bridge, backend } = fakeBridge();
    const handler = vi.fn();
    const first = await bridge.listen("menu:about", handler);
    await bridge.listen("menu:about", handler);
    first();
    backend("menu:about", null);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("gives the page's own events to its subscribers without the backend", async () => {
    const { bridge, invoke } = fakeBridge();
    const got: BackendEvent[] = [];
    await bridge.listen("ui:clear-terminal:s1", (e) => got.push(e));
    await bridge.emit("ui:clear-terminal:s1");
    await bridge.emit("ui:focus-terminal:s1", { x: 1 });
    expect(got).toEqual([{ event: "ui:clear-terminal:s1", payload: null }]);
    expect(invoke).not.toHaveBeenCalled();
  });

  it("keeps delivering to the other handlers when one throws", async () => {
    const { bridge, backend } = fakeBridge();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    await bridge.listen("menu:sort-tabs", () => {
      throw new Error("view failed");
    });
    await bridge.listen("menu:sort-tabs", after);
    backend("menu:sort-tabs", null);
    expect(after).toHaveBeenCalledTimes(1);
  });
});

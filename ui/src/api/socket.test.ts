import { describe, expect, it, vi } from "vitest";
import { rejected, resolved, track } from "../test/settle";
import {
  BACKEND_GONE_EVENT,
  CLOSED_TEXT,
  closedBeforeReplyText,
  createSocketTransport,
  socketUrl,
  type SocketLike,
} from "./socket";

class FakeSocket implements SocketLike {
  sent: string[] = [];
  failSends = false;
  onopen: ((ev: Event) => void) | null = null;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onclose: ((ev: CloseEvent) => void) | null = null;

  send(data: string) {
    if (this.failSends) throw new Error("socket is not open");
    this.sent.push(data);
  }
  open() {
    this.onopen?.(new Event("open"));
  }
  receive(frame: unknown) {
    const data = typeof frame === "string" || frame instanceof ArrayBuffer ? frame : JSON.stringify(frame);
    this.onmessage?.({ data } as MessageEvent);
  }
  close() {
    this.onclose?.({ code: 1006, reason: "" } as CloseEvent);
  }
  frames() {
    return this.sent.map((s) => JSON.parse(s) as { id: number; cmd: string; args: unknown });
  }
}

function setup() {
  const socket = new FakeSocket();
  const events: [string, unknown][] = [];
  const transport = createSocketTransport(
    () => socket,
    (event, payload) => events.push([event, payload]),
  );
  return { socket, events, transport };
}

describe("socket address", () => {
  it.each([
    ["127.0.0.1:4711", "#token=abc123", "ws://127.0.0.1:4711/ipc?token=abc123"],
    ["localhost:9000", "#token=abc123", "ws://localhost:9000/ipc?token=abc123"],
    ["127.0.0.1:1", "#view=x&token=t2", "ws://127.0.0.1:1/ipc?token=t2"],
    // A "+" is part of the token, not a blank; escapes are decoded once and re-encoded.
    ["127.0.0.1:1", "#token=a+b%2Fc", "ws://127.0.0.1:1/ipc?token=a%2Bb%2Fc"],
    ["127.0.0.1:1", "", null],
    ["127.0.0.1:1", "#token=", null],
    ["127.0.0.1:1", "#tokens=abc", null],
    ["127.0.0.1:1", "#token=%E0%A4%A", null],
  ])("host %s, hash %j gives %s", (host, hash, expected) => {
    expect(socketUrl({ host, hash })).toBe(expected);
  });
});

describe("socket transport", () => {
  it("queues calls until the socket opens, then sends them in call order", async () => {
    const { socket, transport } = setup();
    const first = track(transport.invoke("list_devices", {}));
    const second = track(transport.invoke("connect_device", { deviceId: "r1" }));
    expect(socket.sent).toEqual([]);

    socket.open();
    expect(socket.sent).toEqual([
      '{"id":1,"cmd":"list_devices","args":{}}',
      '{"id":2,"cmd":"connect_device","args":{"deviceId":"r1"}}',
    ]);
    const third = track(transport.invoke("list_groups", {}));
    expect(socket.frames()[2]).toEqual({ id: 3, cmd: "list_groups", args: {} });

    socket.receive({ id: 2, ok: "s-1" });
    expect(await resolved(second)).toBe("s-1");
    expect(first.state).toBe("pending");
    socket.receive({ id: 1, ok: [] });
    socket.receive({ id: 3, ok: ["core"] });
    expect(await resolved(first)).toEqual([]);
    expect(await resolved(third)).toEqual(["core"]);
  });

  it("settles each call from the reply with its id, whatever the order", async () => {
    const cases: { cmd: string; reply: Record<string, unknown>; resolves?: unknown; rejects?: string }[] = [
      { cmd: "list_devices", reply: { ok: [{ id: "r1", port: 22 }] }, resolves: [{ id: "r1", port: 22 }] },
      { cmd: "confirm_quit", reply: { ok: null }, resolves: null },
      { cmd: "terminal_enabled", reply: { ok: false }, resolves: false },
      { cmd: "disconnect_session", reply: { err: "no session with id x" }, rejects: "no session with id x" },
      // An error text wins over a result sent beside it.
      { cmd: "files_delete", reply: { ok: 1, err: "permission denied" }, rejects: "permission denied" },
      { cmd: "pcap_rows", reply: { err: { code: 5 } }, rejects: '{"code":5}' },
      { cmd: "list_groups", reply: {}, rejects: "malformed reply from the backend to list_groups" },
    ];
    const { socket, transport } = setup();
    socket.open();
    const calls = cases.map((c) => track(transport.invoke(c.cmd, {})));
    const ids = socket.frames().map((f) => f.id);
    for (let i = cases.length - 1; i >= 0; i--) socket.receive({ id: ids[i], ...cases[i]!.reply });

    for (const [i, c] of cases.entries()) {
      if (c.rejects !== undefined) {
        expect(await rejected(calls[i]!), c.cmd).toBe(c.rejects);
      } else {
        expect(await resolved(calls[i]!), c.cmd).toEqual(c.resolves);
      }
    }
  });

  it("ignores replies it is not waiting for and frames it cannot read", async () => {
    const { socket, events, transport } = setup();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    socket.open();
    const call = track(transport.invoke("list_devices", {}));
    const marker = track(transport.invoke("list_groups", {}));
    socket.receive({ id: 99, ok: "stray" });
    socket.receive("not json");
    socket.receive(new ArrayBuffer(4));
    socket.receive([1, 2]);
    socket.receive("null");
    socket.receive({ id: "1", ok: "id as text" });
    // A reply read after them all has settled its call: they have been read too.
    socket.receive({ id: 2, ok: "marker" });
    expect(await resolved(marker)).toBe("marker");
    expect(call.state).toBe("pending");

    socket.receive({ id: 1, ok: ["r1"] });
    socket.receive({ id: 1, err: "late duplicate" });
    expect(await resolved(call)).toEqual(["r1"]);
    expect(events).toEqual([]);
    warn.mockRestore();
  });

  it("hands events to the sink, between replies", async () => {
    const { socket, events, transport } = setup();
    socket.open();
    const call = track(transport.invoke("connect_device", { deviceId: "r1" }));
    socket.receive({ event: "host-key:confirm", payload: { host: "r1", port: 22 } });
    socket.receive({ event: "menu:about" });
    socket.receive({ event: 7, payload: "ignored" });
    socket.receive({ id: 1, ok: "s-1" });
    socket.receive({ event: "pty:s-1:output", payload: { session_id: "s-1", data_b64: "aGk=" } });

    expect(await resolved(call)).toBe("s-1");
    expect(events).toEqual([
      ["host-key:confirm", { host: "r1", port: 22 }],
      ["menu:about", null],
      ["pty:s-1:output", { session_id: "s-1", data_b64: "aGk=" }],
    ]);
  });

  it("reads a frame holding several messages in their order, skipping the ones it cannot read", async () => {
    const { socket, events, transport } = setup();
    socket.open();
    const first = track(transport.invoke("list_devices", {}));
    const second = track(transport.invoke("list_groups", {}));
    socket.receive([
      { event: "pty:s-1:output", payload: { session_id: "s-1", data_b64: "YQ" } },
      { id: 2, ok: ["g"] },
      7,
      [{ event: "nested" }],
      { event: "pty:s-1:output", payload: { session_id: "s-1", data_b64: "Yg" } },
      { id: 1, err: "inventory locked" },
    ]);
    socket.receive([]);

    expect(await resolved(second)).toEqual(["g"]);
    expect(await rejected(first)).toContain("inventory locked");
    expect(events).toEqual([
      ["pty:s-1:output", { session_id: "s-1", data_b64: "YQ" }],
      ["pty:s-1:output", { session_id: "s-1", data_b64: "Yg" }],
    ]);
  });

  it("rejects every unanswered call when the socket closes, and later calls at once", async () => {
    const { socket, events, transport } = setup();
    socket.open();
    const answered = track(transport.invoke("list_devices", {}));
    const waiting = track(transport.invoke("connect_device", { deviceId: "r1" }));
    socket.receive({ id: 1, ok: [] });
    socket.close();

    expect(await resolved(answered)).toEqual([]);
    expect(await rejected(waiting)).toBe(closedBeforeReplyText("connect_device"));

    const sentBefore = socket.sent.length;
    expect(await rejected(track(transport.invoke("list_groups", {})))).toBe(CLOSED_TEXT);
    expect(socket.sent.length).toBe(sentBefore);
    // Nothing that still arrives is delivered.
    socket.receive({ id: 2, ok: "too late" });
    socket.receive({ event: "menu:about" });
    // The page hears once that its backend is gone.
    socket.close();
    expect(events).toEqual([[BACKEND_GONE_EVENT, null]]);
  });

  it("rejects queued calls when the socket closes before it opens", async () => {
    const { socket, transport } = setup();
    const a = track(transport.invoke("list_devices", {}));
    const b = track(transport.invoke("network_state", {}));
    socket.close();
    socket.open();
    expect(await rejected(a)).toBe(closedBeforeReplyText("list_devices"));
    expect(await rejected(b)).toBe(closedBeforeReplyText("network_state"));
    expect(socket.sent).toEqual([]);
  });

  it("fails only the call whose frame cannot be written or sent", async () => {
    const { socket, transport } = setup();
    socket.open();
    const unwritable = track(transport.invoke("resize_pty", { cols: 10n }));
    expect(await rejected(unwritable)).toMatch(/BigInt/);

    socket.failSends = true;
    expect(await rejected(track(transport.invoke("list_devices", {})))).toBe("socket is not open");
    socket.failSends = false;

    const fine = track(transport.invoke("list_groups", {}));
    const frame = socket.frames().at(-1)!;
    expect(frame.cmd).toBe("list_groups");
    socket.receive({ id: frame.id, ok: [] });
    expect(await resolved(fine)).toEqual([]);
  });

  it("fails every call when the socket cannot be made", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const transport = createSocketTransport(
      () => {
        throw new SyntaxError("bad address");
      },
      () => {},
    );
    expect(await rejected(track(transport.invoke("list_devices", {})))).toBe(CLOSED_TEXT);
    error.mockRestore();
  });
});

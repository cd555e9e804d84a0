// A page socket of the test's own, spoken from Node without a browser: the
// frames the page sends (`{id, cmd, args}`) and the replies and events it
// gets back. Text frames only, as the backend speaks them.
import crypto from "node:crypto";
import net from "node:net";

/** Opens `/ipc` of the backend at `pageUrl` (its address with `#token=`). */
export function openPageSocket(pageUrl) {
  const { hostname, port, hash } = new URL(pageUrl);
  const key = crypto.randomBytes(16).toString("base64");
  const socket = net.connect(Number(port), hostname);
  const pending = new Map();
  const listeners = new Set();
  let nextId = 1;
  let buffer = Buffer.alloc(0);
  let upgraded = false;
  let fragments = [];

  const deliver = (text) => {
    const message = JSON.parse(text);
    for (const one of Array.isArray(message) ? message : [message]) {
      if (typeof one.id === "number") {
        pending.get(one.id)?.(one);
        pending.delete(one.id);
      } else if (typeof one.event === "string") {
        for (const listener of listeners) listener(one.event, one.payload);
      }
    }
  };

  const sendFrame = (opcode, payload) => {
    const mask = crypto.randomBytes(4);
    const length = payload.length;
    const head =
      length < 126
        ? Buffer.from([0x80 | opcode, 0x80 | length])
        : length < 65536
          ? Buffer.from([0x80 | opcode, 0x80 | 126, length >> 8, length & 0xff])
          : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 127]), bigLength(length)]);
    const body = Buffer.from(payload);
    for (let i = 0; i < body.length; i++) body[i] ^= mask[i % 4];
    socket.write(Buffer.concat([head, mask, body]));
  };

  const parse = () => {
    for (;;) {
      if (buffer.length < 2) return;
      const opcode = buffer[0] & 0x0f;
      const fin = (buffer[0] & 0x80) !== 0;
      let length = buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (buffer.length < 4) return;
        length = buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (buffer.length < 10) return;
        length = Number(buffer.readBigUInt64BE(2));
        offset = 10;
      }
      if (buffer.length < offset + length) return;
      const payload = buffer.subarray(offset, offset + length);
      buffer = buffer.subarray(offset + length);
      if (opcode === 0x9) sendFrame(0xa, payload);
      else if (opcode === 0x8) socket.end();
      else if (opcode === 0x1 || opcode === 0x0) {
        fragments.push(Buffer.from(payload));
        if (fin) {
          const text = Buffer.concat(fragments).toString("utf8");
          fragments = [];
          deliver(text);
        }
      }
    }
  };

  const opened = new Promise((resolve, reject) => {
    socket.once("error", reject);
    socket.on("connect", () => {
      socket.write(
        [
          `GET /ipc?${hash.slice(1)} HTTP/1.1`,
          `Host: ${hostname}:${port}`,
          "Upgrade: websocket",
          "Connection: Upgrade",
          `Sec-WebSocket-Key: ${key}`,
          "Sec-WebSocket-Version: 13",
          "",
          "",
        ].join("\r\n"),
      );
    });
    socket.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!upgraded) {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const head = buffer.subarray(0, end).toString("latin1");
        buffer = buffer.subarray(end + 4);
        if (!/^HTTP\/1\.1 101/.test(head)) {
          reject(new Error(`the page socket was refused: ${head.split("\r\n")[0]}`));
          socket.destroy();
          return;
        }
        upgraded = true;
        resolve();
      }
      parse();
    });
  });
  const closed = new Promise((resolve) => socket.once("close", resolve));
  // A call the program can no longer answer ends with that said, not never.
  void closed.then(() => {
    for (const [id, resolve] of pending) resolve({ id, err: "the page socket closed before the reply", closed: true });
    pending.clear();
  });

  return {
    opened,
    closed,
    /**
     * Sends one command and resolves with its reply frame (`{id, ...}`), or
     * with `{id, err, closed: true}` when the socket closes first.
     */
    call(cmd, args = {}) {
      const id = nextId++;
      const reply = new Promise((resolve) => pending.set(id, resolve));
      sendFrame(0x1, JSON.stringify({ id, cmd, args }));
      return reply;
    },
    /** Calls `listener(name, payload)` for every event; returns its remover. */
    listen(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    close() {
      socket.destroy();
    },
  };
}

function bigLength(length) {
  const out = Buffer.alloc(8);
  out.writeBigUInt64BE(BigInt(length));
  return out;
}

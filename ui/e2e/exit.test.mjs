// Ending the program while its sessions stream: a termination signal, an
// interrupt or the quit command ends it with status 0, with its session logs
// written through the last line the session showed (or past it, where a
// logger that fell behind marked what it dropped) and its files untouched, for
// SSH sessions, local shells and serial consoles alike; an upload running
// then leaves no partial file on the device.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, startBackend, startSshLab, waitFor } from "./harness.mjs";
import { openPageSocket } from "./pageSocket.mjs";

after(closeBrowser);

// Far more than any session shows before the program is ended.
const FLOOD = "seq 1 1000000000";
// What each session shows before the end comes: well past its buffers.
const STREAMED = 512 * 1024;

/** socat links a pseudo-terminal at `link`; its far end floods it as a chatty console would. */
async function startFloodingCable(link) {
  const child = spawn("socat", [`pty,raw,echo=0,link=${link}`, `SYSTEM:${FLOOD}`], { stdio: "ignore" });
  await waitFor(
    () => fs.existsSync(link),
    (ok) => ok,
    `socat's link ${link}`,
  );
  return () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  };
}

function replyValue(reply, what) {
  assert.ok(reply && "ok" in reply, `${what}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

/** The last whole number line of a flood's text. */
function lastWholeLine(text) {
  const lines = text.split(/\r?\n/);
  lines.pop();
  for (let i = lines.length - 1; i >= 0; i--) if (/^\d+$/.test(lines[i])) return lines[i];
  return null;
}

/**
 * Whether a time-stamped session log accounts for the flood line `shown`: it
 * holds it, or it holds a "logger fell behind" marker and runs past it (a
 * logger that falls behind drops messages and says so).
 */
function logAccountsFor(written, shown) {
  if (new RegExp(`\\] ${shown}\\r?\\n`).test(written)) return true;
  if (!written.includes("[velmora-log: dropped ")) return false;
  return [...written.matchAll(/\] (\d+)\r?\n/g)].some((m) => Number(m[1]) > Number(shown));
}

const endings = [
  { how: "SIGTERM", kinds: ["ssh"] },
  { how: "SIGTERM", kinds: ["local"] },
  { how: "SIGTERM", kinds: ["console"] },
  { how: "SIGINT", kinds: ["ssh", "local", "console"] },
  { how: "quit", kinds: ["ssh", "local", "console"] },
  { how: "SIGTERM", kinds: ["upload"] },
];

// Far more than the upload sends before the program is ended; sparse, so it costs no disk here.
const UPLOAD_SIZE = 8 * 1024 * 1024 * 1024;

describe("ending the program while sessions stream", { skip: SKIP_REASON, timeout: 900_000 }, () => {
  let dir;
  let lab;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-exit-"));
    lab = await startSshLab(dir);
  });

  after(async () => {
    await lab?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  for (const { how, kinds } of endings) {
    it(`${how} ends it with status 0 while ${kinds.join(", ")} stream`, async () => {
      const inventoryText = lab.inventory([{ id: "lab" }]);
      const backend = await startBackend({}, { inventory: inventoryText });
      const stops = [];
      try {
        const ws = openPageSocket(backend.url);
        await ws.opened;
        const seen = new Map();
        // The lab's host key is new to this home: trusted as the user would.
        ws.listen((name, payload) => {
          if (name !== "host-key:confirm") return;
          void ws.call("verify_host_key", { args: { host: payload.host, port: payload.port, trust: true } });
        });
        ws.listen((name, payload) => {
          const m = /^pty:(.+):output$/.exec(name);
          if (!m) return;
          seen.set(m[1], (seen.get(m[1]) ?? "") + Buffer.from(payload.data_b64, "base64").toString("latin1"));
        });
        const sessions = [];
        for (const kind of kinds) {
          let id;
          if (kind === "upload") {
            const source = path.join(dir, `big-${how}.bin`);
            fs.closeSync(fs.openSync(source, "w"));
            fs.truncateSync(source, UPLOAD_SIZE);
            const target = path.join(dir, `device-folder-${how}`);
            fs.mkdirSync(target, { recursive: true });
            const running = new Promise((resolve) =>
              ws.listen((name, update) => {
                if (name === "files:transfer:update" && update.state === "running" && update.bytes_done > 0) {
                  resolve(update);
                }
              }),
            );
            const files = replyValue(await ws.call("files_connect", { deviceId: "lab" }), "files_connect");
            const items = [{ source_path: source, dest_dir: target }];
            const args = { session_id: files.session_id, direction: "upload", items, policy: "overwrite" };
            replyValue(await ws.call("files_enqueue", { args }), "files_enqueue");
            await running;
            sessions.push({ kind, target });
            continue;
          }
          if (kind === "ssh") {
            id = replyValue(await ws.call("connect_device", { deviceId: "lab" }), "connect_device");
          } else if (kind === "local") {
            id = replyValue(
              await ws.call("open_local_shell", { params: { program: "sh", label: "sh" } }),
              "open_local_shell",
            ).session_id;
          } else {
            const link = path.join(dir, `cable-${how}-${kinds.length}`);
            stops.push(await startFloodingCable(link));
            const args = { port_path: link, baud: 115200, vendor: "linux" };
            id = replyValue(await ws.call("connect_console_cable", { args }), "connect_console_cable").session_id;
          }
          assert.equal(typeof id, "string", `${kind} session id`);
          const log = path.join(dir, `${kind}-${how}-${kinds.length}.log`);
          replyValue(
            await ws.call("start_session_log", { args: { session_id: id, destination: log } }),
            "start_session_log",
          );
          if (kind !== "console") {
            const input = Buffer.from(`${FLOOD}\n`).toString("base64").replace(/=+$/, "");
            replyValue(await ws.call("send_input", { sessionId: id, dataB64: input }), "send_input");
          }
          sessions.push({ kind, id, log });
        }
        const terminals = sessions.filter(({ kind }) => kind !== "upload");
        await waitFor(
          () => terminals.map(({ id }) => (seen.get(id) ?? "").length),
          (sizes) => sizes.every((n) => n >= STREAMED),
          "each session streaming",
          { tries: 600 },
        );
        const settingsBefore = backend.readConfig();

        let ended;
        if (how === "quit") {
          // The page server stops first on the way out: the reply may not come.
          const quitting = ws.call("confirm_quit", {});
          await backend.exited;
          const reply = await quitting;
          if (!reply.closed) replyValue(reply, "confirm_quit");
          ended = await backend.stop("SIGKILL", { keep: true });
        } else {
          ended = await backend.stop(how, { keep: true });
        }
        const log = backend.log();
        assert.ok(ended.endedOnItsOwn, `${how} alone did not end it:\n${log}`);
        assert.deepEqual([ended.code, ended.signal], [0, null], `the program's end:\n${log}`);
        assert.doesNotMatch(log, /AddressSanitizer|runtime error:|terminate called/, "a fault at the end");
        assert.equal(backend.readInventory(), inventoryText, "the inventory is as it was");
        assert.equal(backend.readConfig(), settingsBefore, "the settings are as they were");

        for (const { target } of sessions.filter(({ kind }) => kind === "upload")) {
          assert.deepEqual(fs.readdirSync(target), [], "the cancelled upload left nothing in the device's folder");
        }
        for (const { kind, id, log: file } of terminals) {
          const shown = lastWholeLine(seen.get(id) ?? "");
          assert.ok(shown, `${kind}: the page saw the flood`);
          const written = fs.readFileSync(file, "latin1");
          // Each line of the log carries its time stamp.
          assert.ok(
            logAccountsFor(written, shown),
            `${kind}: the log holds the last line the page was shown (${shown}); it ends ${JSON.stringify(written.slice(-80))}`,
          );
        }
        ws.close();
      } finally {
        for (const stop of stops) stop();
        await backend.stop("SIGKILL");
      }
    });
  }
});

// Measures, by hand, how fast the terminal pane shows a 50 MB stream of remote
// output over SSH (a real sshd on loopback, the real `velmora --serve`, headless
// Chromium) and the longest main-thread stall of the page while it streams.
//
// Its anchor, in the same Chromium and run after run beside it: a bare page
// with the same xterm.js build, options, add-ons and renderer, the same grid
// and font, fed the same bytes (what `seq` prints through a pty) straight
// from a WebSocket that this process serves on loopback, measured the same way.
//
//   VELMORA_BIN=build/release/src/app/velmora node ui/bench/terminal_stream.mjs [runs]
//
// Each run also records what arrived: the bytes the pane's output feed took
// (and any it dropped) against the bytes the pty shows for the stream, and
// the skips the backend's output forwarder reported in its log; a run that
// lost output timed less work than its anchor did.
//
// Output: one line per run and the medians; with VELMORA_BENCH_JSON set, the
// medians as JSON in that file for scripts/bench-summary. Measure with an
// optimised build.
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { SKIP_REASON, closeBrowser, openPage, startBackend, startSshLab, waitFor } from "../e2e/harness.mjs";

if (SKIP_REASON) {
  console.error(SKIP_REASON);
  process.exit(2);
}

const RUNS = Number(process.argv[2] ?? 3);
const LAST = 6_400_000;
// The bytes `seq 1 6400000` prints: 9 one-digit numbers, 90 two-digit ones, ... each with its line feed.
const BYTES = (() => {
  let total = 0;
  for (let digits = 1, low = 1; low <= LAST; digits++, low *= 10)
    total += (Math.min(LAST, low * 10 - 1) - low + 1) * (digits + 1);
  return total;
})();
// What the pty shows of the stream: each line feed becomes CR LF.
const PTY_BYTES = BYTES + LAST;
const POLL_MS = 200;
// The marker is looked for in the buffer's last lines: only a prompt follows it.
const TAIL_LINES = 200;
const ANCHOR_FRAME = 64 * 1024;

const modules = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "node_modules", "@xterm");
const ASSETS = {
  "/xterm.css": ["xterm/css/xterm.css", "text/css"],
  "/xterm.js": ["xterm/lib/xterm.js", "text/javascript"],
  "/addon-fit.js": ["addon-fit/lib/addon-fit.js", "text/javascript"],
  "/addon-search.js": ["addon-search/lib/addon-search.js", "text/javascript"],
  "/addon-unicode11.js": ["addon-unicode11/lib/addon-unicode11.js", "text/javascript"],
  "/addon-web-links.js": ["addon-web-links/lib/addon-web-links.js", "text/javascript"],
  "/addon-webgl.js": ["addon-webgl/lib/addon-webgl.js", "text/javascript"],
};

// The bare page: the widget as the product's terminal view makes it, with
// the grid, font and renderer the product's pane has.
const ANCHOR_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><link rel="stylesheet" href="/xterm.css">
<style>html, body { margin: 0; height: 100%; background: #000; }</style>
${Object.keys(ASSETS)
  .filter((a) => a.endsWith(".js"))
  .map((a) => `<script src="${a}"></script>`)
  .join("\n")}
</head><body><div id="host"></div><script>
window.setUp = (g) => {
  const host = document.getElementById("host");
  const t = new Terminal({
    cols: g.cols, rows: g.rows, fontFamily: g.fontFamily, fontSize: g.fontSize,
    cursorBlink: true, scrollback: 32768, allowProposedApi: true,
  });
  t.loadAddon(new FitAddon.FitAddon());
  t.loadAddon(new SearchAddon.SearchAddon());
  t.loadAddon(new Unicode11Addon.Unicode11Addon());
  t.unicode.activeVersion = "11";
  t.loadAddon(new WebLinksAddon.WebLinksAddon(() => {}));
  t.open(host);
  if (g.renderer === "webgl") {
    const gpu = new WebglAddon.WebglAddon();
    gpu.onContextLoss(() => gpu.dispose());
    t.loadAddon(gpu);
  }
  t.parser.registerOscHandler(52, () => true);
  host.write = (data) => t.write(data);
  host.readBuffer = (last = Infinity) => {
    const buf = t.buffer.active;
    const lines = [];
    for (let i = Math.max(0, buf.length - last); i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? "");
    return lines.join("\\n");
  };
};
</script></body></html>`;

// The bytes a pty shows of `seq 1 LAST`: each line feed becomes CR LF.
function streamBytes() {
  const out = execFileSync("seq", ["1", String(LAST)], { maxBuffer: 2 * BYTES });
  if (out.length !== BYTES) throw new Error(`seq printed ${out.length} bytes, not ${BYTES}`);
  return Buffer.from(out.toString("latin1").replaceAll("\n", "\r\n"), "latin1");
}

function wsFrame(payload) {
  const n = payload.length;
  let head;
  if (n < 126) head = Buffer.from([0x82, n]);
  else if (n < 65536) {
    head = Buffer.from([0x82, 126, 0, 0]);
    head.writeUInt16BE(n, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x82;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  return [head, payload];
}

/** Serves the bare page and, on /stream?marker=M, the stream and its end marker over a WebSocket. */
async function startAnchorServer() {
  const bytes = streamBytes();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const asset = ASSETS[url.pathname];
    if (url.pathname === "/") {
      res.writeHead(200, { "content-type": "text/html" });
      res.end(ANCHOR_PAGE);
    } else if (asset) {
      res.writeHead(200, { "content-type": asset[1] });
      res.end(fs.readFileSync(path.join(modules, asset[0])));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  const sockets = new Set();
  server.on("upgrade", async (req, socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    socket.on("data", () => {});
    const marker = new URL(req.url, "http://127.0.0.1").searchParams.get("marker") ?? "";
    const accept = crypto
      .createHash("sha1")
      .update(`${req.headers["sec-websocket-key"]}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest("base64");
    socket.write(
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    const send = async (payload) => {
      const [head, body] = wsFrame(payload);
      socket.cork();
      socket.write(head);
      const more = socket.write(body);
      socket.uncork();
      if (!more && !socket.destroyed) await new Promise((resolve) => socket.once("drain", resolve));
    };
    for (let at = 0; at < bytes.length && !socket.destroyed; at += ANCHOR_FRAME)
      await send(bytes.subarray(at, at + ANCHOR_FRAME));
    if (!socket.destroyed) await send(Buffer.from(`${marker}\r\n`));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    streamUrl: (marker) => `ws://127.0.0.1:${server.address().port}/stream?marker=${encodeURIComponent(marker)}`,
    async stop() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Longest task and longest gap between animation frames, recorded by the page while it streams.
const startStallWatch = () => {
  const w = window;
  w.__stall = { longTask: 0, frameGap: 0, last: performance.now(), on: true };
  w.__observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__stall.longTask = Math.max(w.__stall.longTask, e.duration);
  });
  w.__observer.observe({ type: "longtask" });
  const frame = (now) => {
    w.__stall.frameGap = Math.max(w.__stall.frameGap, now - w.__stall.last);
    w.__stall.last = now;
    if (w.__stall.on) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
};
const stopStallWatch = () => {
  const w = window;
  w.__stall.on = false;
  w.__observer.disconnect();
  return { longTask: w.__stall.longTask, frameGap: w.__stall.frameGap };
};

/** Polls the widget's buffer in `host` until a line is `marker`. */
async function waitForMarker(host, marker) {
  await waitFor(
    async () =>
      (await host.evaluate((el, last) => el.readBuffer(last), TAIL_LINES).catch(() => ""))
        .split("\n")
        .map((l) => l.trimEnd()),
    (lines) => lines.includes(marker),
    marker,
    { tries: Math.ceil(600_000 / POLL_MS), intervalMs: POLL_MS },
  );
}

/** One anchor run in a fresh page of the same browser: the same grid, font and renderer as the product's pane. */
async function anchorRun(anchor, geometry, marker) {
  const view = await openPage({ url: anchor.url }, { width: 1280, height: 800 });
  try {
    const { page } = view;
    await page.evaluate((g) => window.setUp(g), geometry);
    const host = page.locator("#host");
    // Focused, with the pointer over it, as the product's pane is.
    await host.click();
    await page.evaluate(startStallWatch);
    const t0 = Date.now();
    await page.evaluate((url) => {
      const el = document.getElementById("host");
      const ws = new WebSocket(url);
      ws.binaryType = "arraybuffer";
      window.__ws = ws;
      ws.onmessage = (e) => el.write(new Uint8Array(e.data));
    }, anchor.streamUrl(marker));
    await waitForMarker(host, marker);
    const seconds = (Date.now() - t0) / 1000;
    const stall = await page.evaluate(stopStallWatch);
    if (view.pageErrors.length > 0) throw view.pageErrors[0];
    return { mbps: BYTES / 1e6 / seconds, seconds, ...stall };
  } finally {
    await view.close();
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-bench-stream-"));
const sshd = await startSshLab(dir);
const inventory = sshd.inventory([{ id: "lab" }]);
const backend = await startBackend({ SHELL: "/bin/bash" }, { inventory });
const anchor = await startAnchorServer();
const view = await openPage(backend, { width: 1280, height: 800 });
const { page } = view;

try {
  await page.getByTestId("device-row-lab").dblclick();
  await page.getByTestId("host-key-trust").click({ timeout: 20_000 });
  const host = page.locator('[data-testid="terminal-pane"]').getByTestId("xterm-host");
  const buffer = () => host.evaluate((el) => el.readBuffer()).catch(() => "");
  await waitFor(buffer, (t) => /[$#]\s*$/.test(t), "the remote prompt", { tries: 300, intervalMs: 100 });
  const geometry = await host.evaluate((el) => el.readGeometry());
  console.log(
    `pane: ${geometry.cols}×${geometry.rows} cells, ${geometry.fontSize} px ${geometry.fontFamily}; renderer ${geometry.renderer}`,
  );

  // The cost of one look at the buffer, which the polling below adds to the page's work.
  const lookMs = await host.evaluate((el) => {
    const t0 = performance.now();
    el.readBuffer();
    return performance.now() - t0;
  });

  const results = [];
  const anchors = [];
  for (let run = 1; run <= RUNS; run++) {
    const marker = `stream-end-${run}`;
    const skipsBefore = backend.log().match(/frontend lagged on pty output/g)?.length ?? 0;
    // A build whose pane does not count gives nothing; the summary then marks the figure.
    const feedBefore = await host.evaluate((el) => el.readFeed?.() ?? null);
    await host.click();
    await page.keyboard.type(`seq 1 ${LAST}; echo stream-end-$((${run}+0))`);
    await page.evaluate(startStallWatch);
    const t0 = Date.now();
    await page.keyboard.press("Enter");
    await waitForMarker(host, marker);
    const seconds = (Date.now() - t0) / 1000;
    const stall = await page.evaluate(stopStallWatch);
    const skips = (backend.log().match(/frontend lagged on pty output/g)?.length ?? 0) - skipsBefore;
    const feedAfter = await host.evaluate((el) => el.readFeed?.() ?? null);
    // The typed command's echo and the prompt arrive beside the stream.
    const arrived = feedBefore && feedAfter ? feedAfter.taken - feedBefore.taken : null;
    const dropped = feedBefore && feedAfter ? feedAfter.dropped - feedBefore.dropped : null;
    const mbps = BYTES / 1e6 / seconds;
    results.push({ mbps, skips, arrived, dropped, ...stall });
    const ours = `run ${run}: ${(BYTES / 1e6).toFixed(1)} MB in ${seconds.toFixed(2)} s = ${mbps.toFixed(1)} MB/s`;
    console.log(
      `${ours}; longest task ${stall.longTask.toFixed(0)} ms, longest frame gap ${stall.frameGap.toFixed(0)} ms; ` +
        `forwarder skips ${skips}; ${arrived} bytes arrived of ${PTY_BYTES} sent, ${dropped} dropped by the page`,
    );
    const a = await anchorRun(anchor, geometry, `anchor-end-${run}`);
    anchors.push(a);
    console.log(
      `  anchor ${run}: ${a.seconds.toFixed(2)} s = ${a.mbps.toFixed(1)} MB/s; ` +
        `longest task ${a.longTask.toFixed(0)} ms, longest frame gap ${a.frameGap.toFixed(0)} ms`,
    );
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const ours = median(results.map((r) => r.mbps));
  const bare = median(anchors.map((r) => r.mbps));
  const skips = results.reduce((n, r) => n + r.skips, 0);
  const counted = results.every((r) => r.arrived !== null);
  const fewestArrived = counted ? Math.min(...results.map((r) => r.arrived)) : null;
  const dropped = counted ? results.reduce((n, r) => n + r.dropped, 0) : null;
  console.log(
    `median: ${ours.toFixed(1)} MB/s, longest task ${median(results.map((r) => r.longTask)).toFixed(0)} ms, ` +
      `longest frame gap ${median(results.map((r) => r.frameGap)).toFixed(0)} ms; ` +
      `one look at the buffer every ${POLL_MS} ms costs ${lookMs.toFixed(0)} ms; forwarder skips reported: ${skips}; ` +
      `fewest bytes arrived in a run ${fewestArrived} of ${PTY_BYTES} sent; bytes dropped by the page ${dropped}`,
  );
  console.log(
    `anchor median: ${bare.toFixed(1)} MB/s, longest task ${median(anchors.map((r) => r.longTask)).toFixed(0)} ms, ` +
      `longest frame gap ${median(anchors.map((r) => r.frameGap)).toFixed(0)} ms; ours ÷ anchor = ${(ours / bare).toFixed(2)}`,
  );
  if (process.env.VELMORA_BENCH_JSON) {
    const figure = {
      name: "page_terminal_stream",
      mb_per_s: ours,
      anchor_mb_per_s: bare,
      over_anchor: ours / bare,
      longest_task_ms: median(results.map((r) => r.longTask)),
      longest_frame_gap_ms: median(results.map((r) => r.frameGap)),
      anchor_longest_task_ms: median(anchors.map((r) => r.longTask)),
      anchor_longest_frame_gap_ms: median(anchors.map((r) => r.frameGap)),
      forwarder_skips: skips,
      bytes_sent: PTY_BYTES,
      fewest_bytes_arrived: fewestArrived,
      bytes_dropped: dropped,
      renderer: geometry.renderer,
    };
    fs.writeFileSync(process.env.VELMORA_BENCH_JSON, JSON.stringify({ benchmarks: [figure] }, null, 2) + "\n");
  }
} finally {
  await view.close();
  await closeBrowser();
  await anchor.stop();
  await backend.stop();
  await sshd.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}

// The packet capture sidebar and the capture viewer against the real backend:
// a large capture written here, opened through the page's path field, its
// packet list scrolled and paged, a display filter checked and applied, a
// packet's fields and bytes, a finding's filter, the conversations and the
// protocol hierarchy; then a live capture on the loopback interface. The
// expected values come from tshark over the same files.
import assert from "node:assert/strict";
import { execFile, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { writeCapture } from "./capturefile.mjs";
import { SKIP_REASON, closeBrowser, closeOverlays, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

// 100 packets a block; 10,000 blocks make a capture of about a million packets.
const BLOCKS = Number(process.env.VELMORA_PCAP_E2E_BLOCKS ?? 10_000);
const TIMEOUT = 30_000;
// Indexing a million packets in the sanitizer build on a loaded machine.
const OPEN_TIMEOUT = 240_000;
const visible = (locator, timeout = TIMEOUT) => locator.waitFor({ state: "visible", timeout });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });
const count = (n) => new Intl.NumberFormat("en-US").format(n);

function tshark(args) {
  return new Promise((resolve, reject) => {
    execFile("tshark", ["-n", ...args], { maxBuffer: 256 << 20, timeout: 300_000 }, (err, stdout, stderr) =>
      err ? reject(new Error(`tshark ${args.join(" ")}: ${err.message} ${stderr}`)) : resolve(stdout),
    );
  });
}

const FILTERS = ["udp.port == 53", "tcp.flags.reset == 1"];

/** One pass of tshark over the capture: the filters' counts, the protocol hierarchy and the TCP conversations. */
async function captureStats(file) {
  const out = await tshark([
    "-r",
    file,
    "-q",
    "-z",
    `io,stat,0,${FILTERS.join(",")}`,
    "-z",
    "io,phs",
    "-z",
    "conv,tcp",
  ]);
  const io = /^\|\s*[\d.]+ <> [\d.]+\s*\|\s*(\d+)\s*\|\s*\d+\s*\|\s*(\d+)\s*\|/m.exec(out);
  assert.ok(io, out);
  const hierarchy = Object.fromEntries(
    [...out.matchAll(/^\s*(\w+)\s+frames:(\d+) bytes:(\d+)/gm)].map((m) => [m[1], Number(m[2])]),
  );
  const conversations = [...out.matchAll(/^(\S+)\s+<->\s+(\S+)\s+\d+ \S+ \S+\s+\d+ \S+ \S+\s+(\d+) /gm)].map((m) => ({
    a: m[1],
    b: m[2],
    frames: Number(m[3]),
  }));
  conversations.sort((x, y) => y.frames - x.frames);
  return {
    matches: { [FILTERS[0]]: Number(io[1]), [FILTERS[1]]: Number(io[2]) },
    hierarchy,
    largest: conversations[0],
  };
}

/** tshark's fields of packet `number`. */
async function packetFields(file, number, fields) {
  const out = await tshark(["-r", file, "-c", String(number), "-T", "fields", ...fields.flatMap((f) => ["-e", f])]);
  const values = out.trimEnd().split("\n").at(-1).split("\t");
  return Object.fromEntries(fields.map((f, i) => [f, values[i]]));
}

/** The first line of tshark's hex dump of packet `number`. */
async function firstHexLine(file, number) {
  const out = await tshark(["-r", file, "-c", String(number), "-x"]);
  const dumps = out.trim().split(/\n\s*\n/);
  return dumps.at(-1).split("\n")[0];
}

/** Starts measuring the page's longest gap between frames and its longest task. */
async function startStallMeter(page) {
  await page.evaluate(() => {
    const meter = { longestFrameGap: 0, longestTask: 0, running: true };
    window.__stallMeter = meter;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) meter.longestTask = Math.max(meter.longestTask, e.duration);
    }).observe({ entryTypes: ["longtask"] });
    let last = performance.now();
    const tick = (now) => {
      meter.longestFrameGap = Math.max(meter.longestFrameGap, now - last);
      last = now;
      if (meter.running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

async function stopStallMeter(page) {
  return page.evaluate(() => {
    const meter = window.__stallMeter;
    meter.running = false;
    return { longestFrameGap: Math.round(meter.longestFrameGap), longestTask: Math.round(meter.longestTask) };
  });
}

const nextFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));

/** The numbers of the packet rows the list has in its document. */
const renderedRows = (pane) =>
  pane.locator('[data-testid^="pcap-row-"]').evaluateAll((rows) => rows.map((r) => Number(r.dataset.testid.slice(9))));

/** A field line of the packet detail, split into its value and its filter name. */
async function shownField(detail, name) {
  const text = await detail.locator(`li[data-field="${name}"]`).first().innerText();
  const m = /^.*?: (.*) \(([^()]+)\)$/s.exec(text.trim());
  assert.ok(m, text);
  assert.equal(m[2], name);
  return m[1];
}

const BOOLEANS = { true: 1, True: 1, false: 0, False: 0 };

/** tshark writes some numbers in hex and booleans as words; the same value in either form is equal. */
function sameValue(shown, expected) {
  if (shown === expected) return true;
  if (shown in BOOLEANS || expected in BOOLEANS)
    return (BOOLEANS[shown] ?? Number(shown)) === (BOOLEANS[expected] ?? Number(expected));
  const a = Number(shown);
  const b = Number(expected);
  return Number.isFinite(a) && Number.isFinite(b) && a === b;
}

/** A TCP server on loopback that answers every line with itself. */
function startEchoServer() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => undefined);
    socket.pipe(socket);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () =>
      resolve({
        port: server.address().port,
        close: () =>
          new Promise((done) => {
            for (const s of sockets) s.destroy();
            server.close(() => done());
          }),
      }),
    );
  });
}

/** One connection to `port`: a line out, its echo back, closed. */
function echoOnce(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port }, () => socket.write("velmora capture test\n"));
    socket.setTimeout(10_000, () => socket.destroy(new Error("echo timed out")));
    socket.once("data", () => socket.end());
    socket.once("close", () => resolve());
    socket.once("error", reject);
  });
}

describe("the capture viewer and sidebar", { skip: SKIP_REASON }, () => {
  let dir;
  let file;
  let written;
  let stats;
  let backend;
  let view;
  let captureId;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-pcap-e2e-"));
    file = path.join(dir, "large.pcap");
    written = writeCapture(file, BLOCKS);
    // tshark reads the capture while the backend starts and indexes it.
    stats = captureStats(file);
    stats.catch(() => undefined);
    fs.mkdirSync(path.join(dir, "captures"), { mode: 0o700 });
    backend = await startBackend({ VELMORA_PCAP_DIR: path.join(dir, "captures") });
    view = await openPage(backend);
  });
  after(async () => {
    await view?.close();
    await backend?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(() => closeOverlays(view.page));

  // The viewer of the tab in view; the other tabs' viewers stay mounted but hidden.
  const pane = () => view.page.locator('[data-testid="pcap-pane"]:visible');

  it("opens a large capture file and scrolls and pages its packet list", async (t) => {
    const { page } = view;
    await page.getByTestId("panel-switcher").getByRole("tab", { name: "pcaps" }).click();
    const sidebar = page.getByTestId("pcap-sidebar");
    await visible(sidebar);
    assert.match(await sidebar.innerText(), /No captures open yet\./);
    await sidebar.getByRole("button", { name: "Open capture file…" }).click();
    const prompt = page.getByTestId("path-prompt");
    await visible(prompt);
    await prompt.getByTestId("path-prompt-input").fill(file);
    await prompt.getByTestId("path-prompt-confirm").click();
    await hidden(prompt);

    // The opened capture takes the window's width: the sidebar folds, and opens again on request.
    const expand = page.getByRole("button", { name: "Expand sidebar" });
    await visible(expand, OPEN_TIMEOUT);
    await expand.click();
    const entry = sidebar.locator('button[data-testid^="pcap-capture-"]').filter({ hasText: "large.pcap" });
    await visible(entry);
    captureId = (await entry.getAttribute("data-testid")).slice("pcap-capture-".length);
    assert.match(await entry.innerText(), new RegExp(`${count(written.packets)} packets · `));
    await visible(page.getByTestId(`session-tab-${captureId}`));
    const viewer = pane();
    await visible(viewer);
    await waitFor(
      () => viewer.getByTestId("pcap-match-count").innerText(),
      (text) => text === `${count(written.packets)} packets`,
      "the packet count",
    );
    assert.equal(await viewer.getByTestId("pcap-page-label").innerText(), `1–300 of ${count(written.packets)}`);

    const list = viewer.getByTestId("pcap-packet-list");
    await visible(list.getByTestId("pcap-row-1"));
    // Virtualised: a page of 300 rows keeps only those in view and the overscan in the document.
    const first = await renderedRows(viewer);
    assert.ok(first.length > 0 && first.length < 100, `${first.length} rows rendered`);
    assert.ok(!first.includes(300));

    await startStallMeter(page);
    const box = await list.boundingBox();
    const pages = 4;
    for (let p = 0; p < pages; p++) {
      const last = (p + 1) * 300;
      // The wheel scrolls what is under the pointer, which the pager's button took.
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      for (let i = 0; i < 60 && !(await renderedRows(viewer)).includes(last); i++) {
        await page.mouse.wheel(0, 250);
        await nextFrame(page);
      }
      await visible(list.getByTestId(`pcap-row-${last}`));
      if (p + 1 < pages) {
        await viewer.getByTestId("pcap-next").click();
        await waitFor(
          () => viewer.getByTestId("pcap-page-label").innerText(),
          (text) => text.startsWith(`${last + 1}–${last + 300} of`),
          `page ${p + 2}`,
        );
        await visible(list.getByTestId(`pcap-row-${last + 1}`));
      }
    }
    const stalls = await stopStallMeter(page);
    t.diagnostic(
      `capture of ${written.packets} packets (${written.bytes} bytes); while scrolling ${pages} pages: ` +
        `longest frame gap ${stalls.longestFrameGap} ms, longest task ${stalls.longestTask} ms`,
    );
    await viewer.getByTestId("pcap-previous").click();
    await waitFor(
      () => viewer.getByTestId("pcap-page-label").innerText(),
      (text) => text.startsWith("601–900 of"),
      "the page before",
    );
    assert.deepEqual(view.pageErrors, []);
  });

  it("checks a filter as it is typed, refuses it while invalid, then applies it", async () => {
    const viewer = pane();
    const input = viewer.getByTestId("pcap-filter-input");
    await input.click();
    await input.pressSequentially("udp.port ==", { delay: 20 });
    const error = viewer.getByTestId("pcap-filter-error");
    await visible(error);
    assert.match(await error.innerText(), /\(at character \d+\)/);
    assert.equal(await input.getAttribute("aria-invalid"), "true");
    await input.press("Enter");
    await input.pressSequentially(" 53", { delay: 20 });
    await hidden(error);
    assert.equal(await input.getAttribute("aria-invalid"), "false");
    // The invalid text was never applied: the list still shows every packet.
    assert.equal(await viewer.getByTestId("pcap-match-count").innerText(), `${count(written.packets)} packets`);
    await input.press("Enter");
    const expected = (await stats).matches["udp.port == 53"];
    // A filtered scan of 20,000 packets may take minutes on a loaded machine.
    await waitFor(
      () => viewer.getByTestId("pcap-match-count").innerText(),
      (text) => text === `${count(expected)} packets`,
      "the filtered count",
      { tries: 1200 },
    );
    if (expected > 300) {
      await waitFor(
        () => viewer.getByTestId("pcap-page-label").innerText(),
        (text) => text === `1–300 of ${count(expected)}`,
        "the first filtered page",
      );
    } else {
      await hidden(viewer.getByTestId("pcap-pager"));
    }
    assert.deepEqual(view.pageErrors, []);
  });

  it("shows the selected packet's protocol tree and bytes as tshark reads them", async () => {
    const { page } = view;
    const viewer = pane();
    // The second match: the first DNS answer.
    const number = (await renderedRows(viewer))[1];
    await viewer.getByTestId(`pcap-row-${number}`).click();
    const detail = viewer.getByTestId("pcap-detail");
    const dns = detail.getByTestId("pcap-layer-dns");
    await visible(dns);
    // Each layer is a disclosure: closed by a click on its title, open again by another.
    const fieldLine = dns.locator("li").first();
    await dns.locator("summary").click();
    await hidden(fieldLine);
    await dns.locator("summary").click();
    await visible(fieldLine);

    const names = ["ip.src", "ip.dst", "ip.ttl", "udp.srcport", "udp.dstport", "dns.id", "dns.flags.response"];
    const expected = await packetFields(file, number, names);
    for (const name of names) {
      const shown = await shownField(detail, name);
      assert.ok(sameValue(shown, expected[name]), `${name}: shown ${shown}, tshark ${expected[name]}`);
    }
    const bytes = await waitFor(
      () => viewer.getByTestId("pcap-bytes").innerText(),
      (text) => text.length > 0,
      "the packet's bytes",
    );
    // The dump may hold fewer bytes a line in a narrow pane; the bytes themselves are tshark's.
    const ours = bytes
      .split("\n")
      .flatMap((line) => line.slice(6).split("  ")[0].trim().split(" "))
      .slice(0, 16)
      .join(" ");
    const theirs = await firstHexLine(file, number);
    assert.equal(ours, theirs.slice(6, 53).trim());
    // Every dump line keeps its text column.
    const perLine = Number(await viewer.getByTestId("pcap-bytes").getAttribute("data-per-line"));
    for (const line of bytes.split("\n").slice(0, -1))
      assert.equal(line.length, 4 + 2 + (perLine * 3 - 1) + 2 + perLine);
    await screenshot(page, "pcap-viewer-filter-and-tree.png");
    assert.deepEqual(view.pageErrors, []);
  });

  it("opens the analysis panel on request, shows all seven packet columns beside it, and keeps the choice", async () => {
    const { page } = view;
    const viewer = pane();
    const stored = () => page.evaluate(() => localStorage.getItem("velmora.captureSidePanelCollapsed"));
    // Beside the open chat the viewer is too narrow for it: the panel starts closed, and no choice is kept.
    assert.equal(await viewer.getByTestId("pcap-side-panel").count(), 0);
    assert.equal(await stored(), null);
    await viewer.getByTestId("pcap-side-toggle").click();
    await visible(viewer.getByTestId("pcap-side-panel"));
    assert.equal(await stored(), "false");
    const header = viewer.getByTestId("pcap-list-header");
    const list = await viewer.getByTestId("pcap-packet-list").boundingBox();
    const cells = await header.locator("span").evaluateAll((els) =>
      els.map((e) => {
        const r = e.getBoundingClientRect();
        return { text: e.textContent, left: r.left, right: r.right, width: r.width };
      }),
    );
    assert.deepEqual(
      cells.map((c) => c.text),
      ["no.", "time", "source", "destination", "proto", "len", "info"],
    );
    for (const c of cells) {
      assert.ok(c.width > 0 && c.right <= list.x + list.width + 0.5, `${c.text} in view: ${JSON.stringify(c)}`);
    }
    await screenshot(page, "pcap-columns-1440.png");

    await viewer.getByTestId("pcap-side-toggle").click();
    await hidden(viewer.getByTestId("pcap-side-panel"));
    assert.equal(await stored(), "true");
    await viewer.getByTestId("pcap-side-toggle").click();
    await visible(viewer.getByTestId("pcap-side-panel"));
    assert.equal(await stored(), "false");
  });

  it("applies a finding's filter from its link", async () => {
    const viewer = pane();
    const side = viewer.getByTestId("pcap-side-panel");
    const link = side.getByRole("button", { name: "show me → tcp.flags.reset == 1" });
    await visible(link);
    assert.match(await side.getByTestId("pcap-side-tab-findings").innerText(), /^Findings \(\d+\)$/);
    await link.click();
    const expected = (await stats).matches["tcp.flags.reset == 1"];
    assert.equal(await viewer.getByTestId("pcap-filter-input").inputValue(), "tcp.flags.reset == 1");
    await waitFor(
      () => viewer.getByTestId("pcap-match-count").innerText(),
      (text) => text === `${count(expected)} packets`,
      "the finding's matches",
      { tries: 1200 },
    );
    assert.match(await viewer.innerText(), /Select a packet to see its fields\./);
    const rows = await renderedRows(viewer);
    const reset = await packetFields(file, rows[0], ["tcp.flags.reset"]);
    assert.ok(sameValue(reset["tcp.flags.reset"], "1"), JSON.stringify(reset));
    assert.deepEqual(view.pageErrors, []);
  });

  it("lists the conversations and the protocol hierarchy", async () => {
    const { page } = view;
    const viewer = pane();
    const side = viewer.getByTestId("pcap-side-panel");
    const { largest, hierarchy } = await stats;
    await side.getByTestId("pcap-side-tab-conversations").click();
    const table = side.getByTestId("pcap-conversations");
    const top = table.locator("tbody tr").first();
    await visible(top);
    const cells = await top.locator("td").allInnerTexts();
    for (const endpoint of [largest.a, largest.b])
      assert.ok(cells[0].includes(endpoint), `${cells[0]} names ${endpoint}`);
    assert.equal(cells[2], count(largest.frames));
    assert.match(cells[4], /^\d+\.\d%$/);

    await side.getByTestId("pcap-side-tab-protocols").click();
    const protocols = side.getByTestId("pcap-protocols");
    await visible(protocols.locator("tr").first());
    for (const name of ["dns", "icmp", "udp"]) {
      const row = protocols.locator(`tr[data-protocol="${name}"]`);
      await visible(row);
      const [label, packets] = await row.locator("td").allInnerTexts();
      assert.equal(label, name.toUpperCase());
      assert.equal(packets, count(hierarchy[name]), `${name} packets`);
    }
    await side.getByTestId("pcap-side-tab-overview").click();
    await waitFor(
      () => side.getByTestId("pcap-overview").innerText(),
      (text) => text !== "…" && text.length > 20,
      "the digest",
    );
    await screenshot(page, "pcap-viewer-side-panel.png");
    assert.deepEqual(view.pageErrors, []);
  });

  it("records a live capture on the loopback interface, stops it and opens it", async () => {
    const { page } = view;
    const echo = await startEchoServer();
    try {
      const sidebar = page.getByTestId("pcap-sidebar");
      await sidebar.getByTestId("pcap-interface-select").click();
      await page.getByRole("option", { name: /^lo \(loopback\)/ }).click();
      await sidebar.getByTestId("pcap-capture-filter").fill(`tcp port ${echo.port}`);
      await sidebar.getByRole("button", { name: "Start capture" }).click();
      const status = sidebar.getByTestId("pcap-recording-status");
      await visible(status);
      await visible(page.getByText("Capture started"));
      // No traffic matches the filter yet: after ten seconds the sidebar says so.
      const nothingYet = sidebar.getByText(/^Nothing written yet\. The capture filter may match no traffic/);
      await visible(nothingYet, 60_000);
      assert.match(await status.innerText(), /0 B · \d+s/);
      // Traffic until the backend reports more than the file's header written.
      await waitFor(
        async () => {
          await echoOnce(echo.port);
          return status.innerText();
        },
        (text) => /Recording\s+\d+\.\d\d KB · \d+s/.test(text),
        "the capture to grow",
        { tries: 120, intervalMs: 250 },
      );
      assert.equal(await nothingYet.count(), 0);
      await sidebar.getByRole("button", { name: "Stop capture" }).click();
      await hidden(status);
      const expand = page.getByRole("button", { name: "Expand sidebar" });
      await visible(expand, OPEN_TIMEOUT);
      await expand.click();
      const live = sidebar.locator('button[data-testid^="pcap-capture-"]').filter({ hasText: /^capture-/ });
      await visible(live);
      const liveId = (await live.getAttribute("data-testid")).slice("pcap-capture-".length);
      await visible(page.getByTestId(`session-tab-${liveId}`));
      const files = fs.readdirSync(path.join(dir, "captures")).filter((f) => /^capture-.*\.pcap$/.test(f));
      assert.equal(files.length, 1, files.join(", "));
      const frames = (await tshark(["-r", path.join(dir, "captures", files[0]), "-T", "fields", "-e", "tcp.port"]))
        .trim()
        .split("\n");
      assert.ok(frames.length > 0 && frames.every((ports) => ports.split(",").includes(String(echo.port))));
      const viewer = page.locator('[data-testid="pcap-pane"]:visible');
      await waitFor(
        () => viewer.getByTestId("pcap-match-count").innerText(),
        (text) => text === `${count(frames.length)} packets`,
        "the live capture's packets",
      );
      assert.match(await live.innerText(), new RegExp(`${count(frames.length)} packets · `));

      // Closing its tab closes the capture in the backend and drops it from the list.
      await page
        .getByTestId(`session-tab-${liveId}`)
        .getByRole("button", { name: /^Close / })
        .click();
      await hidden(live);
      assert.equal(await page.getByTestId(`session-tab-${liveId}`).count(), 0);
      assert.deepEqual(view.pageErrors, []);
    } finally {
      await echo.close();
    }
  });
});

// The backend runs as a user without the right to capture, as a user without
// root or the wireshark group meets it: run as root, the test starts it as
// nobody; run as another user, in a user namespace of its own, where no
// group or file capability gives it the network's packets.
const NOBODY = { uid: 65534, gid: 65534 };
const AS_ROOT = process.getuid?.() === 0;
const UNSHARE = ["unshare", "--user", "--map-current-user"];
const NO_NAMESPACE =
  !AS_ROOT && spawnSync(UNSHARE[0], [...UNSHARE.slice(1), "true"]).status !== 0
    ? "needs root, or user namespaces for a user who is not root, to start a backend that may not capture"
    : false;

describe("a live capture that cannot capture", { skip: SKIP_REASON || NO_NAMESPACE }, () => {
  let dir;
  let backend;
  let view;
  const reports = [];

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-pcap-e2e-"));
    const captures = path.join(dir, "captures");
    fs.mkdirSync(captures, { mode: 0o700 });
    fs.chmodSync(dir, 0o755);
    if (AS_ROOT) fs.chownSync(captures, NOBODY.uid, NOBODY.gid);
    backend = await startBackend({ VELMORA_PCAP_DIR: captures }, AS_ROOT ? { user: NOBODY } : { prefix: UNSHARE });
    view = await openPage(backend, {
      onSocket: (ws, server) => {
        server.onMessage((message) => {
          for (const frame of [JSON.parse(message)].flat()) {
            if (frame.event === "pcap:capture:update") reports.push(frame.payload);
          }
          ws.send(message);
        });
      },
    });
  });
  after(async () => {
    await view?.close();
    await backend?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it("shows why the capture stopped, in dumpcap's words, and is ready to start again", async () => {
    const { page } = view;
    await page.getByTestId("panel-switcher").getByRole("tab", { name: "pcaps" }).click();
    const sidebar = page.getByTestId("pcap-sidebar");
    await visible(sidebar);
    assert.match(await sidebar.getByTestId("pcap-rights-hint").innerText(), /root.*wireshark group/);
    await sidebar.getByTestId("pcap-interface-select").click();
    const lo = page.getByRole("option", { name: /^lo \(loopback\)/ });
    assert.equal(await lo.innerText(), "lo (loopback)", "the interface is named once");
    await lo.click();
    await sidebar.getByRole("button", { name: "Start capture" }).click();
    // The start's success toast is held under the pointer, where it stays
    // until the page takes it back.
    const started = page.locator("[data-sonner-toast]", { hasText: "Capture started" });
    await started.hover({ timeout: 20_000 }).catch(() => undefined);

    const stopped = await waitFor(
      () => reports.find((r) => r.state === "stopped"),
      (r) => r !== undefined,
      "the backend's report that the capture stopped",
      { tries: 300, intervalMs: 100 },
    );
    assert.match(stopped.error, /dumpcap failed \(exit 1\): .*permission to capture on device "lo"/);
    const ended = sidebar.getByTestId("pcap-capture-ended");
    await visible(ended);
    assert.ok((await ended.innerText()).includes(stopped.error), await ended.innerText());
    assert.equal(await sidebar.getByTestId("pcap-recording-status").count(), 0);
    // The capture never recorded: the toast saying it started is taken back.
    await waitFor(
      () => started.count(),
      (n) => n === 0,
      "no toast left saying the capture started",
    );
    await visible(sidebar.getByRole("button", { name: "Start capture" }));
    assert.equal(await sidebar.getByRole("button", { name: "Start capture" }).isEnabled(), true);
    await screenshot(page, "pcap-capture-ended.png");
    assert.deepEqual(view.pageErrors, []);
  });
});

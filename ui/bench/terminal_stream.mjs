// Measures, by hand, how fast the terminal pane shows a 50 MB stream of remote
// output over SSH (a real sshd on loopback, the real `velmora --serve`, headless
// Chromium) and the longest main-thread stall of the page while it streams.
//
//   VELMORA_BIN=build/release/src/app/velmora node ui/bench/terminal_stream.mjs [runs]
//
// Output: one line per run and the median. Measure with a Release build.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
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
  for (let digits = 1, low = 1; low <= LAST; digits++, low *= 10) total += (Math.min(LAST, low * 10 - 1) - low + 1) * (digits + 1);
  return total;
})();
const POLL_MS = 200;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-bench-stream-"));
const sshd = await startSshLab(dir);
const inventory = sshd.inventory([{ id: "lab" }]);
const backend = await startBackend({ SHELL: "/bin/bash" }, { inventory });
const view = await openPage(backend, { width: 1280, height: 800 });
const { page } = view;

try {
  await page.getByTestId("device-row-lab").dblclick();
  await page.getByTestId("host-key-trust").click({ timeout: 20_000 });
  const host = page.locator('[data-testid="terminal-pane"]').getByTestId("xterm-host");
  const buffer = () => host.evaluate((el) => el.readBuffer()).catch(() => "");
  await waitFor(buffer, (t) => /[$#]\s*$/.test(t), "the remote prompt", { tries: 300, intervalMs: 100 });

  // The cost of one look at the buffer, which the polling below adds to the page's work.
  const lookMs = await host.evaluate((el) => {
    const t0 = performance.now();
    el.readBuffer();
    return performance.now() - t0;
  });

  const results = [];
  for (let run = 1; run <= RUNS; run++) {
    const marker = `stream-end-${run}`;
    await host.click();
    await page.keyboard.type(`seq 1 ${LAST}; echo stream-end-$((${run}+0))`);
    // Longest task and longest gap between animation frames, recorded by the page while it streams.
    await page.evaluate(() => {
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
    });
    const t0 = Date.now();
    await page.keyboard.press("Enter");
    await waitFor(
      async () => (await buffer()).split("\n").map((l) => l.trimEnd()),
      (lines) => lines.includes(marker),
      marker,
      { tries: Math.ceil(600_000 / POLL_MS), intervalMs: POLL_MS },
    );
    const seconds = (Date.now() - t0) / 1000;
    const stall = await page.evaluate(() => {
      const w = window;
      w.__stall.on = false;
      w.__observer.disconnect();
      return { longTask: w.__stall.longTask, frameGap: w.__stall.frameGap };
    });
    const mbps = BYTES / 1e6 / seconds;
    results.push({ mbps, ...stall });
    console.log(
      `run ${run}: ${(BYTES / 1e6).toFixed(1)} MB in ${seconds.toFixed(2)} s = ${mbps.toFixed(1)} MB/s; ` +
        `longest task ${stall.longTask.toFixed(0)} ms, longest frame gap ${stall.frameGap.toFixed(0)} ms`,
    );
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const skips = backend.log().match(/frontend lagged on pty output/g)?.length ?? 0;
  console.log(
    `median: ${median(results.map((r) => r.mbps)).toFixed(1)} MB/s, longest task ${median(results.map((r) => r.longTask)).toFixed(0)} ms, ` +
      `longest frame gap ${median(results.map((r) => r.frameGap)).toFixed(0)} ms; ` +
      `one look at the buffer every ${POLL_MS} ms costs ${lookMs.toFixed(0)} ms; forwarder skips reported: ${skips}`,
  );
} finally {
  await view.close();
  await closeBrowser();
  await backend.stop();
  await sshd.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}

// Measures how fast the terminal pane renders a large output stream and the
// longest main-thread stall meanwhile: a local shell prints `seq 1 N` (about
// 50 MB by default) in headless Chromium against the real backend.
//   VELMORA_BIN=build/test/src/app/velmora node ui/scripts/terminal-throughput.mjs [count]
import { closeBrowser, openPage, startBackend, waitFor } from "../e2e/harness.mjs";

const count = Number(process.argv[2] ?? 6_900_000);
const bytes = (() => {
  let total = 0;
  for (let digits = 1, lo = 1; lo <= count; digits++, lo *= 10)
    total += (Math.min(count, lo * 10 - 1) - lo + 1) * (digits + 2);
  return total; // each line ends in CR LF on the terminal
})();

const backend = await startBackend({ SHELL: "/bin/bash" });
const browser = await openPage(backend, { width: 1280, height: 800 });
const { page } = browser;
try {
  await page
    .getByRole("tab", { name: /terminal/i })
    .first()
    .click();
  await page.getByRole("button", { name: "New local shell" }).click();
  const host = page.getByTestId("xterm-host").first();
  const text = () => host.evaluate((el) => el.readBuffer());
  await waitFor(text, (t) => t.trim() !== "", "the prompt", { tries: 300 });
  await page.evaluate(() => {
    const w = window;
    w.__stalls = [];
    new PerformanceObserver((list) => list.getEntries().forEach((e) => w.__stalls.push(e.duration))).observe({
      type: "longtask",
      buffered: false,
    });
  });
  await page.keyboard.type(`seq 1 ${count}; echo stream-end-$((40+2))`);
  const started = Date.now();
  await page.keyboard.press("Enter");
  const last = await waitFor(text, (t) => t.includes("stream-end-42"), "the end of the stream", {
    tries: 6000,
    intervalMs: 250,
  });
  const seconds = (Date.now() - started) / 1000;
  const lines = last.split("\n").map((l) => l.trim());
  const end = lines.findIndex((l) => l === "stream-end-42");
  const stalls = await page.evaluate(() => window.__stalls);
  console.log(
    JSON.stringify(
      {
        numbers: count,
        megabytes: +(bytes / 1e6).toFixed(1),
        seconds: +seconds.toFixed(2),
        megabytesPerSecond: +(bytes / 1e6 / seconds).toFixed(2),
        lastNumberShown: lines[end - 1],
        longTasks: stalls.length,
        longestStallMs: Math.round(Math.max(0, ...stalls)),
      },
      null,
      2,
    ),
  );
} finally {
  await browser.close();
  await closeBrowser();
  await backend.stop();
}

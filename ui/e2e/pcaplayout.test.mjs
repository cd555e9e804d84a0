// The capture viewer's room at 1440×900 and 1000×650: opening a capture folds
// the sidebar, the bars that act on terminals take no height beside it, the
// info column takes the free width, the hex dump keeps whole lines, and Enter
// applies the text in the filter field even right after an invalid one.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { writeCapture } from "./capturefile.mjs";
import { SKIP_REASON, closeBrowser, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const BLOCKS = 20;
const count = (n) => new Intl.NumberFormat("en-US").format(n);
const visible = (locator) => locator.waitFor({ state: "visible" });
const hidden = (locator) => locator.waitFor({ state: "hidden" });

const SIZES = [
  // At 1440 px the bytes pane holds sixteen bytes a line; at 1000 px at least eight.
  // The chat panel stays open beside the viewer, as it does by default.
  { width: 1440, height: 900, perLine: [16], rows: 17, infoChars: 40 },
  { width: 1000, height: 650, perLine: [8, 16], rows: 11, infoChars: 26 },
];

describe("the capture viewer's room", { skip: SKIP_REASON }, () => {
  let dir;
  let file;
  let written;
  let backend;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-pcap-layout-"));
    file = path.join(dir, "walk.pcap");
    written = writeCapture(file, BLOCKS);
    fs.mkdirSync(path.join(dir, "captures"), { mode: 0o700 });
    backend = await startBackend({ VELMORA_PCAP_DIR: path.join(dir, "captures") });
  });
  after(async () => {
    await backend?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  for (const size of SIZES) {
    it(`gives the packet list and the bytes their room at ${size.width}×${size.height}`, async () => {
      const view = await openPage(backend, { width: size.width, height: size.height });
      try {
        const { page } = view;
        await page.evaluate(() => {
          const key = "velmora.preferences";
          const p = JSON.parse(localStorage.getItem(key) ?? "{}");
          localStorage.setItem(key, JSON.stringify({ ...p, showBroadcastBar: true, showButtonBar: true }));
        });
        await page.reload();
        await visible(page.getByTestId("broadcast-bar"));
        await page.getByTestId("panel-switcher").getByRole("tab", { name: "pcaps" }).click();
        const sidebar = page.getByTestId("pcap-sidebar");
        await sidebar.getByRole("button", { name: "Open capture file…" }).click();
        const prompt = page.getByTestId("path-prompt");
        await prompt.getByTestId("path-prompt-input").fill(file);
        await prompt.getByTestId("path-prompt-confirm").click();

        const viewer = page.locator('[data-testid="pcap-pane"]:visible');
        await visible(viewer);
        await waitFor(
          () => viewer.getByTestId("pcap-match-count").innerText(),
          (text) => text === `${count(written.packets)} packets`,
          "the packet count",
        );
        // The sidebar folded, and the terminal bars stand aside.
        await hidden(sidebar);
        assert.equal(await page.getByRole("button", { name: "Expand sidebar" }).isVisible(), true);
        assert.equal(await page.getByTestId("button-bar").isVisible(), false);
        assert.equal(await page.getByTestId("broadcast-bar").isVisible(), false);

        const list = viewer.getByTestId("pcap-packet-list");
        await visible(list.getByTestId("pcap-row-1"));
        const layout = await viewer.evaluate((pane) => {
          const header = [...pane.querySelector('[data-testid="pcap-list-header"]').children].map((e) => ({
            text: e.textContent,
            width: e.getBoundingClientRect().width,
          }));
          const probe = document.createElement("span");
          probe.className = "font-mono text-xs";
          probe.textContent = "0".repeat(100);
          pane.appendChild(probe);
          const charWidth = probe.getBoundingClientRect().width / 100;
          probe.remove();
          const rowList = pane.querySelector('[data-testid="pcap-packet-list"]');
          return { header, charWidth, listHeight: rowList.clientHeight, listWidth: rowList.clientWidth };
        });
        await screenshot(page, `pcap-room-list-${size.width}.png`);
        const info = layout.header.find((c) => c.text === "info");
        for (const c of layout.header)
          assert.ok(c.width <= info.width, `info is the widest: ${JSON.stringify(layout)}`);
        assert.ok(
          info.width / layout.charWidth >= size.infoChars,
          `info holds ${size.infoChars} characters: ${JSON.stringify(layout)}`,
        );
        assert.ok(layout.listHeight / 22 >= size.rows, `${size.rows} rows in view: ${JSON.stringify(layout)}`);

        await list.getByTestId("pcap-row-4").click();
        const bytes = viewer.getByTestId("pcap-bytes");
        const dump = await waitFor(
          () => bytes.innerText(),
          (text) => text.length > 0,
          "the packet's bytes",
        );
        const perLine = Number(await bytes.getAttribute("data-per-line"));
        const widths = await bytes.evaluate((pre) => ({
          pane: pre.getBoundingClientRect().width,
          client: pre.clientWidth,
          lower: pre.parentElement?.parentElement?.getBoundingClientRect().width,
        }));
        assert.ok(size.perLine.includes(perLine), `${perLine} bytes a line: ${JSON.stringify(widths)}`);
        assert.equal(dump.split("\n")[0].length, 4 + 2 + (perLine * 3 - 1) + 2 + perLine);
        // Whole lines: nothing of the text column is scrolled out of the pane.
        assert.ok(await bytes.evaluate((pre) => pre.scrollWidth <= pre.clientWidth));
        await screenshot(page, `pcap-room-${size.width}.png`);

        // An invalid filter, then a valid one applied by the next Enter at once.
        const input = viewer.getByTestId("pcap-filter-input");
        await input.click();
        await input.pressSequentially("udp.port ==", { delay: 20 });
        await visible(viewer.getByTestId("pcap-filter-error"));
        await input.fill("dns");
        await input.press("Enter");
        await waitFor(
          () => viewer.getByTestId("pcap-match-count").innerText(),
          (text) => text === `${count(2 * BLOCKS)} packets`,
          "the DNS packets",
        );
        assert.equal(await viewer.getByTestId("pcap-filter-error").count(), 0);
        assert.deepEqual(view.pageErrors, []);
      } finally {
        await view.close();
      }
    });
  }
});

// A reloaded page shows its workspace as the user left it: a terminal tab
// split into panes comes back split, and a files tab comes back in the local
// folder it showed; against local shells and a real OpenSSH sshd on loopback.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, openPage, screenshot, startBackend, startSshLab, waitFor } from "./harness.mjs";
import { goTo, row } from "./filesPage.mjs";

after(closeBrowser);

const TIMEOUT = 30_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });
const POLL = { tries: 600, intervalMs: 100 };

const tabIds = async (page) =>
  (await page.locator('[data-testid^="session-tab-"]').evaluateAll((els) => els.map((e) => e.dataset.testid))).map(
    (t) => t.slice("session-tab-".length),
  );

const visiblePanes = (page) =>
  page.locator('[data-testid="terminal-pane"]:visible').evaluateAll((els) =>
    els.map((e) => {
      const box = e.getBoundingClientRect();
      return { id: e.dataset.sessionId, x: box.x, y: box.y };
    }),
  );

describe("a reloaded page", { skip: SKIP_REASON, timeout: 900_000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-reload-"));
  const localDir = path.join(dir, "local-configs");
  let sshd;
  let backend;
  let view;

  before(async () => {
    fs.mkdirSync(localDir);
    fs.writeFileSync(path.join(localDir, "edge-rtr1.cfg"), "hostname edge-rtr1\n");
    sshd = await startSshLab(dir);
    backend = await startBackend({ SHELL: "/bin/bash" }, { inventory: sshd.inventory([{ id: "lab" }]) });
    view = await openPage(backend);
  });

  after(async () => {
    await view?.close();
    await backend?.stop();
    await sshd?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("keeps a split terminal tab split, its panes in their places", async () => {
    const { page } = view;
    await page
      .getByRole("tab", { name: /terminal/i })
      .first()
      .click();
    for (const n of [1, 2]) {
      await page.getByRole("button", { name: "New local shell" }).click();
      await waitFor(
        () => tabIds(page),
        (ids) => ids.length === n,
        `local shell ${n}`,
        POLL,
      );
    }
    const [left, right] = await tabIds(page);
    await page.getByTestId(`session-tab-${left}`).click();
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Control+k");
    await visible(page.getByTestId("command-palette-list"));
    await page.keyboard.type("split pane right");
    await page.getByTestId("command-item-nav-split-right").click();
    await hidden(page.getByTestId("command-palette-list"));
    const split = (panes) =>
      panes.length === 2 && panes[0].id === left && panes[1].id === right && panes[1].x > panes[0].x;
    await waitFor(() => visiblePanes(page), split, "the two shells side by side", POLL);
    await waitFor(
      () => tabIds(page),
      (ids) => ids.join() === left,
      "one tab for both",
      POLL,
    );

    await page.reload();
    await visible(page.getByTestId(`session-tab-${left}`));
    await waitFor(() => visiblePanes(page), split, "the two shells side by side again", POLL);
    assert.deepEqual(await tabIds(page), [left], "the right pane has no tab of its own");
    await screenshot(page, "reload-split-1440.png");
  });

  it("keeps the files tab's local folder", async () => {
    const { page } = view;
    await page.getByTestId("panel-switcher").getByRole("tab", { name: "Files" }).click();
    await page.getByTestId("device-row-lab").dblclick();
    await visible(page.getByTestId("host-key-dialog"));
    await page.getByTestId("host-key-trust").click();
    await visible(page.getByTestId("files-tab"));
    const filesId = await page.getByTestId("files-tab").getAttribute("data-session-id");
    await goTo(page, "local", localDir);
    await visible(row(page, "local", "edge-rtr1.cfg"));

    await page.reload();
    await page.getByTestId(`session-tab-${filesId}`).click();
    await visible(page.getByTestId("files-tab"));
    await waitFor(
      () => page.getByTestId("files-local-path").inputValue(),
      (v) => v === localDir,
      "the local pane in the folder it showed",
      POLL,
    );
    await visible(row(page, "local", "edge-rtr1.cfg"));
    await screenshot(page, "reload-files-1440.png");
  });
});

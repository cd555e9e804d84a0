// The tab strip and the device sidebar's connects against a real sshd: a
// session opened from the sidebar shows its details in Session info at once,
// and thirty sessions opened as a group overflow the strip, whose arrows
// scroll it while the active tab stays in view.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, openPage, screenshot, startBackend, startSshLab, waitFor } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 20_000;
const visible = (locator, timeout = TIMEOUT) => locator.waitFor({ state: "visible", timeout });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });
const COUNT = 30;
const ids = Array.from({ length: COUNT }, (_, i) => `n${String(i + 1).padStart(2, "0")}`);

const tabIds = async (page) =>
  (await page.locator('[data-testid^="session-tab-"]').evaluateAll((els) => els.map((e) => e.dataset.testid))).map(
    (t) => t.slice("session-tab-".length),
  );

/** Whether the element lies wholly inside the strip's visible part. */
const inView = (page, testId) =>
  page.getByTestId(testId).evaluate((el) => {
    const strip = el.closest('[data-testid="tab-strip"]').getBoundingClientRect();
    const box = el.getBoundingClientRect();
    return box.left >= strip.left - 1 && box.right <= strip.right + 1;
  });

describe("the tab strip with many sessions", { skip: SKIP_REASON, timeout: 600_000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-tabstrip-"));
  let sshd;
  let backend;
  let view;

  before(async () => {
    sshd = await startSshLab(dir);
    const inventory = sshd.inventory([{ id: "solo" }, ...ids.map((id) => ({ id, lines: ['group = "fleet"'] }))]);
    backend = await startBackend({ SHELL: "/bin/bash" }, { inventory });
    view = await openPage(backend);
    await visible(view.page.getByTestId("device-sidebar"));
  });
  after(async () => {
    await view?.close();
    await backend?.stop();
    await sshd?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("shows a sidebar session's opening time in Session info without a refresh", async () => {
    const { page } = view;
    await page.getByTestId("session-info-panel-closed").getByRole("button").click();
    await visible(page.getByTestId("session-info-panel"));
    // The fleet's rows push this one out of a short window's list.
    const search = page.getByTestId("device-search");
    await search.fill("solo");
    for (const n of [1, 2]) {
      const before = await tabIds(page);
      await page.getByTestId("device-row-solo").dblclick();
      if (n === 1) {
        await page.getByTestId("host-key-trust").click();
        await hidden(page.getByTestId("host-key-dialog"));
      }
      await waitFor(
        () => tabIds(page),
        (list) => list.length === before.length + 1,
        "the new tab",
        { tries: 300, intervalMs: 100 },
      );
      await waitFor(
        () => page.getByTestId("session-info-opened-at").innerText(),
        (t) => /^\d+s ago$/.test(t),
        `the opening time of session ${n}`,
        { tries: 100, intervalMs: 100 },
      );
    }
    await search.fill("");
    await page.getByRole("button", { name: "Close session info panel" }).click();
    assert.deepEqual(view.pageErrors, []);
  });

  it("opens a group one by one, scrolls the overflowing strip with its arrows and keeps the active tab in view", async () => {
    const { page } = view;
    const before = (await tabIds(page)).length;
    // A right-click as the tree gets it, without a button release landing on the menu.
    const row = page.getByTestId("group-row-fleet");
    const box = await row.boundingBox();
    await row.dispatchEvent("contextmenu", {
      bubbles: true,
      cancelable: true,
      button: 2,
      clientX: box.x + 20,
      clientY: box.y + box.height / 2,
    });
    await page.getByRole("menuitem", { name: `Launch all in group (${COUNT} devices)` }).click();
    await visible(page.getByText(`Opened ${COUNT} sessions`), 300_000);
    assert.equal((await tabIds(page)).length, before + COUNT);

    const left = page.getByRole("button", { name: "Scroll tabs left" });
    const right = page.getByRole("button", { name: "Scroll tabs right" });
    const all = await tabIds(page);
    const last = all.at(-1);
    // The last session opened is the active tab, scrolled into view at the strip's end.
    assert.equal(await page.getByTestId(`session-tab-${last}`).getAttribute("data-active"), "true");
    assert.ok(await inView(page, `session-tab-${last}`));
    assert.equal(await right.isDisabled(), true);
    await screenshot(page, "tabstrip-overflow-1440.png");

    const scrollLeft = () => page.getByTestId("tab-strip").evaluate((el) => el.scrollLeft);
    for (let i = 0; i < 50; i++) {
      const before = await scrollLeft();
      if (before <= 1) break;
      // Forced: a smooth scroll still under way may reach the start, and disable the arrow, first.
      await left.click({ force: true });
      // Each step runs to its end before the next click, which would start again from where it stopped.
      let previous = before;
      await waitFor(
        async () => {
          const now = await scrollLeft();
          const settled = now < before && now === previous;
          previous = now;
          return settled;
        },
        (settled) => settled,
        "a scroll step to the left that came to rest",
      );
    }
    await waitFor(
      () => left.isDisabled(),
      (v) => v,
      "the left arrow disabled at the start",
    );
    await waitFor(
      () => inView(page, `session-tab-${all[0]}`),
      (v) => v,
      "the first tab in view",
    );
    assert.equal(await inView(page, `session-tab-${last}`), false);
    assert.equal(await right.isEnabled(), true);

    // Activating a tab out of view brings it back into view.
    await page.getByTestId(`session-tab-${all[0]}`).click();
    assert.equal(await inView(page, `session-tab-${last}`), false);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Control+k");
    await visible(page.getByTestId("command-palette-list"));
    await page.keyboard.type(ids.at(-1));
    await page.getByTestId(`command-item-session-focus-${last}`).click();
    await hidden(page.getByTestId("command-palette-list"));
    await waitFor(
      () => inView(page, `session-tab-${last}`),
      (v) => v,
      "the activated tab in view",
    );

    await page.setViewportSize({ width: 1000, height: 650 });
    await waitFor(
      () => inView(page, `session-tab-${last}`),
      (v) => v,
      "the active tab in view in a narrow window",
    );
    await screenshot(page, "tabstrip-overflow-1000.png");
    await page.setViewportSize({ width: 1440, height: 900 });
    assert.deepEqual(view.pageErrors, []);
  });
});

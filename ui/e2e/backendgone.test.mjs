// A served page whose program stops: the page says it is disconnected and how
// to reconnect, and its sessions no longer show as connected.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const visible = (locator) => locator.waitFor({ state: "visible" });

describe("a page whose program has gone", { skip: SKIP_REASON }, () => {
  let backend;
  let view;

  before(async () => {
    backend = await startBackend();
    view = await openPage(backend);
  });
  after(async () => {
    await view?.close();
    await backend?.stop();
  });

  it("says the backend is gone and marks its sessions ended", async () => {
    const { page } = view;
    await page
      .getByTestId("panel-switcher")
      .getByRole("tab", { name: /terminal/i })
      .click();
    await page.getByRole("button", { name: "New local shell" }).click();
    const header = page.getByTestId("pane-header").first();
    await waitFor(
      () => header.innerText().catch(() => ""),
      (t) => t.startsWith("connected:"),
      "the shell's pane header",
    );
    assert.equal(await page.getByTestId("backend-gone-banner").count(), 0);

    await backend.stop();
    backend = null;
    const banner = page.getByTestId("backend-gone-banner");
    await visible(banner);
    assert.match(await banner.innerText(), /Disconnected from Velmora[\s\S]*velmora --serve/);
    await waitFor(
      () => header.innerText(),
      (t) => t.startsWith("ended:"),
      "the shell's pane header to say it ended",
    );
    // A failure's toast hides no input: not the terminal's cursor line, nor a field.
    await page.getByRole("button", { name: "New local shell" }).click();
    const toast = page.locator("[data-sonner-toast]").first();
    await visible(toast);
    const box = await toast.boundingBox();
    const inputs = await page
      .locator("input:visible, textarea")
      .evaluateAll((els) =>
        els.map((e) => e.getBoundingClientRect().toJSON()).filter((r) => r.width > 0 || r.height > 0),
      );
    const overlaps = (r) =>
      r.x < box.x + box.width &&
      box.x < r.x + Math.max(r.width, 1) &&
      r.y < box.y + box.height &&
      box.y < r.y + Math.max(r.height, 1);
    assert.deepEqual(inputs.filter(overlaps), [], `the toast at ${JSON.stringify(box)} covers an input`);
    await screenshot(page, "backend-gone.png");
    assert.deepEqual(view.pageErrors, []);
  });
});

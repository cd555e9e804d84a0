// A machine without a keychain (no Secret Service on the session bus): the
// views that keep secrets there say so up front and start on a backend that
// works; a credential that cannot be stored leaves nothing half-saved, and
// its error toast shows once however often it recurs.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, closeOverlays, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 60_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

describe("without a keychain", { skip: SKIP_REASON }, () => {
  let backend;
  let view;
  let page;

  before(async () => {
    backend = await startBackend({ LAB_GW_KEY: "gw-key-1" });
    view = await openPage(backend);
    page = view.page;
  });

  after(async () => {
    await view?.close();
    await backend?.stop();
  });
  beforeEach(() => closeOverlays(page));

  it("offers the API key's backends as they are and never leaves a controller half-saved", async () => {
    await page.getByRole("tab", { name: "APIs", exact: true }).click();
    const sidebar = page.getByTestId("api-sidebar");
    await visible(sidebar.getByText("No API controllers yet."));
    await page.getByRole("button", { name: "Add controller" }).click();
    const editor = page.getByTestId("api-controller-editor");
    await editor.getByLabel("ID", { exact: true }).fill("lab-gw");
    await editor.getByLabel("Name", { exact: true }).fill("Lab GW");
    await editor.getByTestId("api-editor-tab-authentication").click();
    const backendSelect = editor.getByLabel("Credential backend", { exact: true });
    await waitFor(
      () => backendSelect.inputValue(),
      (v) => v === "env",
      "a backend that works chosen",
    );
    const keychainOption = await backendSelect.locator('option[value="keyring"]').innerText();
    assert.equal(keychainOption, "OS keychain — unavailable on this machine");
    await screenshot(page, "api-editor-no-keychain-1440.png");

    // Chosen anyway, the key cannot be stored: nothing is saved, and Save can run again.
    await backendSelect.selectOption("keyring");
    await visible(editor.getByTestId("api-backend-unavailable"));
    await editor.getByLabel("API key", { exact: true }).fill("k-123");
    const failed = editor.getByTestId("api-controller-error");
    // Counts each time the error line appears, so that each attempt's own answer is read.
    await page.evaluate(() => {
      window.__errorsShown = 0;
      let was = false;
      new MutationObserver(() => {
        const now = document.querySelector('[data-testid="api-controller-error"]') !== null;
        if (now && !was) window.__errorsShown += 1;
        was = now;
      }).observe(document.body, { subtree: true, childList: true });
    });
    for (let attempt = 0; attempt < 2; attempt++) {
      await editor.getByTestId("api-controller-save").click();
      await waitFor(
        () => page.evaluate(() => window.__errorsShown),
        (n) => n === attempt + 1,
        `the answer to save attempt ${attempt + 1}`,
        { tries: 600 },
      );
      assert.match(await failed.innerText(), /^The API key could not be stored, so the controller was not saved: /);
      assert.doesNotMatch(await failed.innerText(), /already in use/);
    }
    await visible(sidebar.getByText("No API controllers yet."));
    assert.doesNotMatch(backend.readInventory(), /lab-gw/);
    const toasts = page.locator("[data-sonner-toast]").filter({ hasText: "Failed to set API key" });
    await visible(toasts.first());
    assert.equal(await toasts.count(), 1, "the same failure twice shows one toast");

    await backendSelect.selectOption("env");
    await editor.getByLabel("Environment variable", { exact: true }).fill("LAB_GW_KEY");
    await editor.getByTestId("api-controller-save").click();
    await hidden(editor);
    await visible(page.getByTitle("Launch Lab GW"));
    assert.match(backend.readInventory(), /LAB_GW_KEY/);
  });

  it("keeps the keychain badge clear of the Settings gear in a small and a large window", async () => {
    const viewport = page.viewportSize();
    for (const [width, height] of [
      [1000, 650],
      [1440, 900],
    ]) {
      await page.setViewportSize({ width, height });
      for (const [tab, sidebarId] of [
        ["SSH", "device-sidebar"],
        ["APIs", "api-sidebar"],
      ]) {
        await page.getByRole("tab", { name: tab, exact: true }).click();
        const footer = page.getByTestId(sidebarId).locator("footer");
        const chip = footer.getByTestId("account-chip-keychain");
        await visible(chip);
        const badge = await chip.boundingBox();
        const gear = await footer.getByRole("button", { name: "Settings" }).boundingBox();
        const sidebar = await page.getByTestId(sidebarId).boundingBox();
        const at = JSON.stringify({ width, tab, badge, gear, sidebar });
        assert.ok(badge.x + badge.width <= gear.x, `the badge overlaps the gear: ${at}`);
        assert.ok(badge.x >= sidebar.x, at);
        assert.equal(await chip.getAttribute("title"), "Keychain unavailable");
      }
      await screenshot(page, `keychain-badge-${width}x${height}.png`);
    }
    await page.setViewportSize(viewport);
  });

  it("shows up front that own provider keys cannot be stored", async () => {
    await page.getByRole("button", { name: "Settings" }).first().click();
    await page.getByTestId("settings-tab-byok").click();
    await visible(page.getByTestId("byok-keychain-unavailable"));
    assert.equal(await page.getByTestId("byok-input-anthropic").isDisabled(), true);
    assert.equal(await page.getByTestId("byok-row-anthropic").getByRole("button", { name: "Save" }).isDisabled(), true);
    assert.equal(await page.getByTestId("byok-use-toggle-byok").isDisabled(), true);
    await screenshot(page, "byok-no-keychain-1440.png");
    assert.deepEqual(view.pageErrors, []);
  });
});

const OPEN_CONTROLLER = `
[[api_session]]
id = "open-nb"
name = "Open NetBox"
vendor = "netbox"
kind = "generic"
base_url = "https://127.0.0.1:9/api"
auth = { scheme = "none" }
`;

describe("editing a controller without a keychain", { skip: SKIP_REASON }, () => {
  let backend;
  let view;

  before(async () => {
    backend = await startBackend({}, { inventory: OPEN_CONTROLLER });
    view = await openPage(backend);
  });
  after(async () => {
    await view?.close();
    await backend?.stop();
  });

  it("gives a controller's first key a backend that works, and says by Save why nothing was saved", async () => {
    const { page } = view;
    await page.getByRole("tab", { name: "APIs", exact: true }).click();
    const row = page.getByTitle("Launch Open NetBox");
    await row.hover();
    await page.getByRole("button", { name: "Edit", exact: true }).click();
    const editor = page.getByTestId("api-controller-editor");
    await visible(editor);
    await editor.getByTestId("api-editor-tab-authentication").click();
    await editor.getByLabel("Auth", { exact: true }).selectOption("api_key");
    const backendSelect = editor.getByLabel("Credential backend", { exact: true });
    await waitFor(
      () => backendSelect.inputValue(),
      (v) => v === "env",
      "a backend that works chosen",
    );
    assert.equal(await editor.getByTestId("api-backend-unavailable").count(), 0);

    // Saved without the variable's name: the reason stands by the button, the inventory keeps no auth.
    await editor.getByTestId("api-editor-tab-connection").click();
    await editor.getByTestId("api-controller-save").click();
    const refused = editor.getByTestId("api-controller-error");
    await visible(refused);
    assert.equal(await refused.innerText(), "Not saved: Environment variable name is required");
    const [error, save] = await Promise.all([
      refused.boundingBox(),
      editor.getByTestId("api-controller-save").boundingBox(),
    ]);
    assert.ok(save.y - (error.y + error.height) < 40, `the reason stands by Save: ${JSON.stringify({ error, save })}`);
    await screenshot(page, "api-editor-refused-save.png");
    assert.match(backend.readInventory(), /scheme = "none"/);
    assert.deepEqual(view.pageErrors, []);
  });
});

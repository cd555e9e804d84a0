// Settings → General → "Export / import settings" against real backends: a
// bundle written by one profile and read into an empty one carries the
// preferences and the devices, without the keys each machine keeps for
// itself, and the devices' auth profiles arrive as empty ones to complete.
// Read into a profile that has some of its devices, it asks whether to skip
// or replace each of those and imports the rest; a refused import leaves the
// inventory as it was, without empty profiles.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import {
  SKIP_REASON,
  closeBrowser,
  closeOverlays,
  fillPathField,
  openPage,
  screenshot,
  startBackend,
  waitFor,
} from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 60_000;
// A wait that ends without its state names what the page showed instead.
const visible = (locator) =>
  locator.waitFor({ state: "visible", timeout: TIMEOUT }).catch(async (err) => {
    const page = locator.page();
    const toasts = await page.locator("[data-sonner-toast]").allInnerTexts();
    const dialogs = await page.locator('[role="dialog"]:visible').allInnerTexts();
    await screenshot(page, "settings-bundle-wait.png").catch(() => undefined);
    throw new Error(`${err.message}\ntoasts: ${JSON.stringify(toasts)}\ndialogs: ${JSON.stringify(dialogs)}`);
  });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

const INVENTORY = `[auth.lab]
username = "ops"
secret = { backend = "keyring", key = "lab" }

[[device]]
id = "core1"
host = "10.0.0.1"
port = 2222
vendor = "junos"
group = "Lab/Core"
color = "#ff0000"
tags = ["edge", "prod"]
auth = "lab"
syntax_highlighting = true
font_size = 14
allow_weak_crypto = true
netbox_id = "42"
forward_agent = true

[[device]]
id = "edge1"
host = "10.0.0.2"
vendor = "Acme OS"
auth = "lab"
jump_via = "core1"
`;

// What the empty profile holds afterwards: the auth profile to complete, then
// the devices with the keys a bundle carries.
const EXPECTED = `[auth.lab]
username = ""
secret = { backend = "prompt" }

[[device]]
id = "core1"
host = "10.0.0.1"
port = 2222
vendor = "junos"
group = "Lab/Core"
color = "#ff0000"
tags = ["edge", "prod"]
auth = "lab"
syntax_highlighting = true
netbox_id = "42"

[[device]]
id = "edge1"
host = "10.0.0.2"
vendor = "Acme OS"
auth = "lab"
jump_via = "core1"
`;

const PREFERENCES = JSON.stringify({ themeId: "solarized-dark", terminalFontSize: 15, chatLabelsById: { a: 'ü "q"' } });

/** Clicks a button of the settings bundle row and answers the page's own path field. */
async function runBundleAction(page, button, file) {
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByTestId("settings-tab-general").click();
  const row = page.getByTestId("settings-bundle-row");
  await row.getByRole("button", { name: button }).click();
  const prompt = page.getByTestId("path-prompt");
  await visible(prompt);
  await fillPathField(page, file);
  await prompt.getByTestId("path-prompt-confirm").click();
  await hidden(prompt);
}

describe("the settings bundle", { skip: SKIP_REASON }, () => {
  let from;
  let to;
  let fromView;
  let toView;

  before(async () => {
    from = await startBackend({}, { inventory: INVENTORY });
    to = await startBackend();
    fromView = await openPage(from);
    toView = await openPage(to);
  });
  after(async () => {
    await fromView?.close();
    await toView?.close();
    await from?.stop();
    await to?.stop();
  });

  it("moves preferences and connections to an empty profile", async () => {
    const bundle = path.join(from.root, "bundles", "velmora-settings.json");
    await fromView.page.evaluate((p) => localStorage.setItem("velmora.preferences", p), PREFERENCES);
    await runBundleAction(fromView.page, "Export…", bundle);
    await visible(fromView.page.getByText(`2 connections + preferences written to ${bundle}`));

    const written = JSON.parse(fs.readFileSync(bundle, "utf8"));
    assert.equal(written.version, 1);
    assert.equal(written.preferences, PREFERENCES);
    for (const kept of ["forward_agent", "allow_weak_crypto", "font_size", "keyring"]) {
      assert.ok(!written.devices.includes(kept), `${kept} stays out of the bundle`);
    }

    await runBundleAction(toView.page, "Import…", bundle);
    await visible(
      toView.page.getByText(
        "2 connections imported; restart Velmora to apply preferences; set the user of the new auth profiles: lab",
      ),
    );
    assert.equal(to.readInventory(), EXPECTED);
    // The imported devices are in the sidebar at once.
    await toView.page.keyboard.press("Escape");
    await visible(toView.page.getByTestId("device-row-core1"));
    assert.equal(await toView.page.evaluate(() => localStorage.getItem("velmora.preferences")), PREFERENCES);
    assert.equal(from.readInventory(), INVENTORY);
  });
});

// A profile that has two of the bundle's devices under other hosts.
const HERE = `[auth.lab]
username = "me"
secret = { backend = "keyring", key = "mine" }

[[device]]
id = "core1"
host = "192.0.2.1"
vendor = "junos"
auth = "lab"
forward_agent = true

[[device]]
id = "edge1"
host = "192.0.2.2"
vendor = "junos"
auth = "lab"
`;

const bundleOf = (devices) =>
  JSON.stringify({
    version: 1,
    exported_at: "2025-03-01T12:00:00Z",
    preferences: null,
    devices: JSON.stringify(devices),
  });

const BUNDLE_DEVICES = [
  { id: "core1", host: "10.0.0.1", port: 2222, vendor: "junos", tags: ["edge"], auth: "lab" },
  { id: "edge1", host: "10.0.0.2", vendor: "junos", auth: "lab" },
  { id: "new1", host: "10.0.0.3", vendor: "cisco_ios", auth: "fresh", jump_via: "core1" },
];

// core1 replaced by the bundle's, keeping this machine's agent forwarding;
// edge1 skipped; new1 added with the empty profile it names.
const MERGED = `[auth.lab]
username = "me"
secret = { backend = "keyring", key = "mine" }

[auth.fresh]
username = ""
secret = { backend = "prompt" }

[[device]]
id = "core1"
host = "10.0.0.1"
port = 2222
vendor = "junos"
tags = ["edge"]
auth = "lab"
forward_agent = true

[[device]]
id = "edge1"
host = "192.0.2.2"
vendor = "junos"
auth = "lab"

[[device]]
id = "new1"
host = "10.0.0.3"
vendor = "cisco_ios"
auth = "fresh"
jump_via = "core1"
`;

describe("a settings bundle with connections the inventory has", { skip: SKIP_REASON }, () => {
  let here;
  let view;
  const write = (name, text) => {
    const file = path.join(here.root, name);
    fs.writeFileSync(file, text);
    return file;
  };
  const importButton = () => view.page.getByTestId("settings-bundle-row").getByRole("button", { name: "Import…" });

  before(async () => {
    here = await startBackend({}, { inventory: HERE });
    view = await openPage(here);
  });
  after(async () => {
    await view?.close();
    await here?.stop();
  });
  beforeEach(() => closeOverlays(view.page));

  it("changes nothing when the question is cancelled", async () => {
    await runBundleAction(view.page, "Import…", write("cancel.json", bundleOf(BUNDLE_DEVICES)));
    const dialog = view.page.getByTestId("bundle-collisions");
    await visible(dialog);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await hidden(dialog);
    await waitFor(
      () => importButton().isEnabled(),
      (enabled) => enabled,
      "the import to end",
    );
    assert.equal(here.readInventory(), HERE);
  });

  it("leaves no empty auth profile when the import is refused", async () => {
    const devices = [
      { id: "ok1", host: "10.0.0.4", vendor: "junos", auth: "fresh" },
      { id: "bad", host: "10.0.0.5", port: 0, vendor: "junos", auth: "other" },
    ];
    await runBundleAction(view.page, "Import…", write("refused.json", bundleOf(devices)));
    await visible(view.page.getByText("Import failed"));
    await visible(view.page.getByText("invalid device definition: device 'bad' has port 0 (must be 1-65535)"));
    assert.equal(here.readInventory(), HERE);
  });

  it("skips or replaces each one as chosen and imports the rest", async () => {
    await runBundleAction(view.page, "Import…", write("merge.json", bundleOf(BUNDLE_DEVICES)));
    const dialog = view.page.getByTestId("bundle-collisions");
    await visible(dialog);
    const core = dialog.getByTestId("bundle-collision-core1");
    const edge = dialog.getByTestId("bundle-collision-edge1");
    assert.equal(await dialog.locator("[data-testid^='bundle-collision-']").count(), 2);
    assert.match(await core.innerText(), /here 192\.0\.2\.1 · bundle 10\.0\.0\.1/);
    assert.equal(await core.getAttribute("data-choice"), "skip");
    await dialog.getByRole("button", { name: "Replace all" }).click();
    assert.equal(await edge.getAttribute("data-choice"), "replace");
    await edge.getByRole("button", { name: "Skip" }).click();
    assert.equal(await core.getAttribute("data-choice"), "replace");
    assert.equal(await edge.getAttribute("data-choice"), "skip");
    await dialog.getByTestId("bundle-collisions-import").click();
    await hidden(dialog);
    await visible(
      view.page.getByText(
        "1 connection imported; replaced: core1; skipped: edge1; set the user of the new auth profiles: fresh",
      ),
    );
    assert.equal(here.readInventory(), MERGED);
  });
});

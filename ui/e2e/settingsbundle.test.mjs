// Settings → General → "Export / import settings" against two real backends:
// a bundle written by one profile and read into an empty one carries the
// preferences and the devices, without the keys each machine keeps for
// itself, and the devices' auth profiles arrive as empty ones to complete.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, fillPathField, openPage, startBackend } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 20_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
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

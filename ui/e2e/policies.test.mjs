// The Policies tab against the real backend: the vendors whose rules loaded
// at start-up and the warnings of a user policy folder with a faulty file.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, openPage, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 15_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });

describe("the Policies tab with a user policy folder", { skip: SKIP_REASON }, () => {
  let backend;
  let view;
  let userDir;

  before(async () => {
    userDir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-user-policies-"));
    fs.writeFileSync(path.join(userDir, "fortios.yaml"), "mode: gated\nprecedence: block-wins\nallowed: ['^get\\b']\n");
    fs.writeFileSync(path.join(userDir, "junos.yaml"), "mode: [");
    backend = await startBackend({ VELMORA_USER_POLICIES: userDir });
    view = await openPage(backend);
  });
  after(async () => {
    await view?.close();
    await backend?.stop();
    if (userDir) fs.rmSync(userDir, { recursive: true, force: true });
  });

  it("lists the loaded vendors and the user layer's warnings", async () => {
    const { page } = view;
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByTestId("settings-tab-policies").click();
    const tab = page.getByTestId("policies-tab");
    await visible(tab);
    // The tab's description names fortios too, so wait for the list itself.
    const text = await waitFor(
      () => tab.innerText(),
      (t) => t.includes("fortios, junos"),
      "the loaded vendors",
    );
    assert.match(text, /arista_eos, cisco_ios, cisco_ios_xe, cisco_ios_xr, fortios, junos, linux, nxos, pan_os, unifi/);
    assert.match(text, /Policy warnings \(1\)/);
    assert.ok(text.includes(`skipped user policy ${path.join(userDir, "junos.yaml")}: policy file`), text);
    assert.match(text, /The built-in policies still loaded/);
    assert.match(text, /VELMORA_USER_POLICIES/);
    assert.deepEqual(view.pageErrors, []);
  });
});

// An SSH session opened from the device sidebar against a real OpenSSH sshd
// on loopback: the host-key question, the first prompt, a command's output,
// a device that refuses the connection, and the program ending on SIGTERM
// with the session still open.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import {
  SKIP_REASON,
  closeBrowser,
  closeOverlays,
  freePort,
  openPage,
  startBackend,
  startSshLab,
  waitFor,
} from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 20_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

describe("an SSH session from the inventory", { skip: SKIP_REASON, timeout: 180_000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-sshd-"));
  let sshd;
  let backend;
  let view;

  before(async () => {
    sshd = await startSshLab(dir);
    // "nowhere" is a device on a port nothing listens on.
    const closed = await freePort();
    const inventory = `${sshd.inventory([{ id: "loopback" }])}[[device]]\nid = "nowhere"\nhost = "127.0.0.1"\nport = ${closed}\nvendor = "linux"\nauth = "lab"\n`;
    backend = await startBackend({ SHELL: "/bin/bash" }, { inventory });
    view = await openPage(backend, { width: 1280, height: 800 });
    await visible(view.page.getByTestId("device-sidebar"));
  });
  beforeEach(() => (view ? closeOverlays(view.page) : undefined));

  after(async () => {
    await view?.close();
    await backend?.stop();
    await sshd?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("connects after the host key is trusted and runs a command at the remote prompt", async () => {
    const { page } = view;
    await page.getByTestId("device-row-loopback").dblclick();

    const dialog = page.getByTestId("host-key-dialog");
    await visible(dialog);
    assert.match(await dialog.innerText(), new RegExp(`127\\.0\\.0\\.1:${sshd.port}`));
    await page.getByTestId("host-key-trust").click();
    await hidden(dialog);

    const tab = page.locator('[data-testid^="session-tab-"]');
    await waitFor(
      () => tab.count(),
      (n) => n === 1,
      "a session tab",
    );
    const id = (await tab.first().getAttribute("data-testid")).slice("session-tab-".length);
    const pane = page.locator(`[data-testid="terminal-pane"][data-session-id="${id}"]`);
    const text = () =>
      pane
        .getByTestId("xterm-host")
        .evaluate((el) => el.readBuffer())
        .catch(() => "");
    const poll = { tries: 150, intervalMs: 100 };
    await waitFor(text, (t) => /[$#]\s*$/.test(t), "the remote prompt", poll);

    await pane.getByTestId("xterm-host").click();
    await page.keyboard.type("echo velmora-$((6*7))");
    await page.keyboard.press("Enter");
    // The typed line holds the arithmetic, so only the shell's own output contains the result.
    await waitFor(text, (t) => t.includes("velmora-42"), "the command's output", poll);
    assert.deepEqual(view.pageErrors, []);
  });

  it("reports a failed connect in a toast and in a strip the user dismisses", async () => {
    const { page } = view;
    const tabs = await page.locator('[data-testid^="session-tab-"]').count();
    await page.getByTestId("device-row-nowhere").dblclick();
    const toast = page.locator("[data-sonner-toast]", { hasText: 'Connect to "nowhere" failed' });
    await visible(toast);
    const strip = page.getByTestId("device-sidebar").getByRole("alert");
    await visible(strip);
    const message = (await strip.innerText()).trim();
    assert.match(message, /127\.0\.0\.1/, message);
    assert.ok(
      (await toast.innerText()).includes(message),
      `the toast's description is the strip's message: ${message}`,
    );
    assert.equal(await page.locator('[data-testid^="session-tab-"]').count(), tabs, "no tab opens");
    await strip.getByRole("button", { name: "Dismiss connect error" }).click();
    await hidden(strip);
    assert.deepEqual(view.pageErrors, []);
  });

  it("ends on SIGTERM while the session is open", async () => {
    const { endedOnItsOwn } = await backend.stop();
    assert.ok(endedOnItsOwn, `velmora was still running after SIGTERM\n--- stderr\n${backend.log().slice(-4000)}`);
  });
});

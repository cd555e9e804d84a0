// Serial console tabs against the real backend: pseudo-terminal cables made
// by socat, each listed through a sysfs tree of the test's own, whose far end
// echoes what it receives as a device console would.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, closeOverlays, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 20_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

/** A USB adapter in the fake sysfs tree, the way the kernel lays one out. */
function addUsbPort(sysfs, bus, name, { vid, pid, manufacturer, product, serial }) {
  const device = path.join(sysfs, "devices", "pci0000:00", `usb${bus}`, `${bus}-1`);
  const iface = path.join(device, `${bus}-1:1.0`);
  const tty = path.join(iface, name, "tty", name);
  fs.mkdirSync(tty, { recursive: true });
  fs.writeFileSync(path.join(device, "idVendor"), `${vid}\n`);
  fs.writeFileSync(path.join(device, "idProduct"), `${pid}\n`);
  fs.writeFileSync(path.join(device, "manufacturer"), `${manufacturer}\n`);
  fs.writeFileSync(path.join(device, "product"), `${product}\n`);
  fs.writeFileSync(path.join(device, "serial"), `${serial}\n`);
  fs.symlinkSync(path.join(iface, name), path.join(tty, "device"));
  fs.mkdirSync(path.join(sysfs, "class", "tty"), { recursive: true });
  fs.symlinkSync(tty, path.join(sysfs, "class", "tty", name));
}

/** socat links a pseudo-terminal at `link`; its other end echoes every byte back. */
async function startCable(link) {
  const child = spawn("socat", [`pty,raw,echo=0,link=${link}`, "SYSTEM:exec cat"], { stdio: "ignore" });
  await waitFor(
    () => fs.existsSync(link),
    (ok) => ok,
    `socat's link ${link}`,
  );
  return {
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const gone = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await gone;
    },
  };
}

async function paneText(page, sessionId) {
  return page
    .locator(`[data-testid="terminal-pane"][data-session-id="${sessionId}"]`)
    .getByTestId("xterm-host")
    .evaluate((el) => el.readBuffer());
}

const waitForText = (page, id, needle) =>
  waitFor(
    () => paneText(page, id).catch(() => ""),
    (t) => t.includes(needle),
    `"${needle}" in ${id}`,
    { tries: 150 },
  );

async function tabIds(page) {
  return (
    await page.locator('[data-testid^="session-tab-"]').evaluateAll((els) => els.map((e) => e.dataset.testid))
  ).map((t) => t.slice("session-tab-".length));
}

describe("serial consoles", { skip: SKIP_REASON, timeout: 240_000 }, () => {
  let root;
  let backend;
  let browser;
  let page;
  const cables = [];

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-serial-"));
    const sysfs = path.join(root, "sys");
    const dev = path.join(root, "dev");
    fs.mkdirSync(dev);
    addUsbPort(sysfs, 1, "ttyUSB0", {
      vid: "0403",
      pid: "6001",
      manufacturer: "FTDI",
      product: "FT232R",
      serial: "A1",
    });
    cables.push(await startCable(path.join(dev, "ttyUSB0")));
    backend = await startBackend({ VELMORA_SERIAL_SYSFS: sysfs, VELMORA_SERIAL_DEV: dev });
    browser = await openPage(backend, { width: 1280, height: 800 });
    page = browser.page;
    // The broadcast bar is a preference, read when the page loads.
    await page.evaluate(() => {
      const key = "velmora.preferences";
      const p = JSON.parse(localStorage.getItem(key) ?? "{}");
      localStorage.setItem(key, JSON.stringify({ ...p, showBroadcastBar: true }));
    });
    await page.reload();
  });
  beforeEach(() => (page ? closeOverlays(page) : undefined));

  after(async () => {
    await browser?.close();
    await backend?.stop();
    for (const c of cables) await c.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  it("lists cables, follows hot-plug, connects with line settings and talks to the device", async () => {
    const first = page.getByTestId(`console-cable-${path.join(root, "dev", "ttyUSB0")}`);
    await visible(first);
    assert.equal(await first.innerText(), "FTDI FT232R (A1)");

    addUsbPort(path.join(root, "sys"), 2, "ttyUSB1", {
      vid: "10c4",
      pid: "ea60",
      manufacturer: "Silicon Labs",
      product: "CP2102",
      serial: "B2",
    });
    cables.push(await startCable(path.join(root, "dev", "ttyUSB1")));
    const second = page.getByTestId(`console-cable-${path.join(root, "dev", "ttyUSB1")}`);
    await visible(second);

    await first.click();
    const dialog = page.getByTestId("console-connect-dialog");
    await visible(dialog);
    await page.getByTestId("console-baud").fill("100");
    assert.equal(await page.getByTestId("console-connect").isDisabled(), true, "a baud below 300 is refused");
    await page.getByTestId("console-baud").fill("115200");
    await page.getByTestId("console-connect").click();
    await hidden(dialog);
    const [a] = await tabIds(page);
    assert.match(await page.getByTestId(`session-tab-${a}`).innerText(), /FTDI FT232R \(A1\)/);
    await visible(page.getByRole("button", { name: "Break" }));

    await page.keyboard.type("show version");
    await waitForText(page, a, "show version");
    await page.getByRole("button", { name: "Break" }).click();
    await visible(page.getByText("Break sent"));

    await second.click();
    await visible(dialog);
    await page.keyboard.press("Enter");
    await hidden(dialog);
    assert.equal((await tabIds(page)).length, 2);
  });

  it("broadcasts one line into both consoles", async () => {
    const ids = await tabIds(page);
    assert.equal(ids.length, 2);
    await visible(page.getByTestId("broadcast-bar"));
    assert.match(await page.getByTestId("broadcast-targets").innerText(), /Sending to 2 of 2/);
    await page.getByTestId("broadcast-input").fill("show clock");
    await page.getByTestId("broadcast-input").press("Enter");
    for (const id of ids) await waitForText(page, id, "show clock");
    assert.equal(await page.getByTestId("broadcast-input").inputValue(), "");

    await page.getByTestId("broadcast-targets").click();
    await page.getByTestId(`broadcast-target-${ids[1]}`).uncheck();
    assert.match(await page.getByTestId("broadcast-targets").innerText(), /Sending to 1 of 2/);
    await page.keyboard.press("Escape");
    await page.getByTestId("broadcast-input").fill("only-first");
    await page.getByTestId("broadcast-input").press("Enter");
    await waitForText(page, ids[0], "only-first");
    assert.ok(!(await paneText(page, ids[1])).includes("only-first"));
    await screenshot(page, "terminal-consoles-dark.png");
  });

  it("shows a console whose cable went away as ended and opens it again on Enter", async () => {
    const [id] = await tabIds(page);
    await page.getByTestId(`session-tab-${id}`).click();
    await cables[0].stop();
    const status = page
      .locator(`[data-testid="terminal-pane"][data-session-id="${id}"]`)
      .getByTestId("terminal-status");
    await visible(status);
    assert.match(await status.innerText(), /^session ended: .* — press Enter to reconnect$/);
    const pane = page.locator(`[data-testid="terminal-pane"][data-session-id="${id}"]`);
    assert.equal(await pane.getByRole("button", { name: "Break" }).count(), 0, "an ended console offers no Break");

    cables[0] = await startCable(path.join(root, "dev", "ttyUSB0"));
    await pane.getByTestId("xterm-host").click();
    await page.keyboard.press("Enter");
    const [fresh] = await waitFor(
      () => tabIds(page),
      (ids) => ids[0] !== id,
      "the tab under its new session",
    );
    await hidden(
      page.locator(`[data-testid="terminal-pane"][data-session-id="${fresh}"]`).getByTestId("terminal-status"),
    );
    await page.keyboard.type("after-reconnect");
    await waitForText(page, fresh, "after-reconnect");
  });
});

// The connection questions as the page shows and answers them. The host-key
// and weak-crypto questions come in as backend events on the page's socket; the answers go
// to the real backend, which has no connection waiting and refuses them, as
// it does for a connection that gave up.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, closeOverlays, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 20_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

/** Waits until `list` holds `n` answers; gives them. */
async function answered(list, n) {
  await waitFor(
    () => list.length,
    (k) => k === n,
    `${n} answers`,
  );
  return list;
}

const weak = (host, kind, offered) => ({ host, port: 22, device_id: `${host}-device`, kind, offered });

const prompt = (host, previous = null) => ({
  host,
  port: 22,
  fingerprint: `SHA256:${host}-new-key-fingerprint-0123456789abcdef`,
  algorithm: "ssh-ed25519",
  previous_fingerprint: previous,
});

describe("session prompt dialogs", { skip: SKIP_REASON, timeout: 120_000 }, () => {
  let backend;
  let view;
  let toPage;
  const answers = [];
  const decisions = [];

  before(async () => {
    backend = await startBackend();
    view = await openPage(backend, {
      onSocket: (ws, server) => {
        toPage = (event, payload) => ws.send(JSON.stringify({ event, payload }));
        ws.onMessage((message) => {
          const frame = JSON.parse(message);
          if (frame.cmd === "verify_host_key") answers.push(frame.args.args);
          if (frame.cmd === "weak_crypto_decision") decisions.push(frame.args.args);
          server.send(message);
        });
      },
    });
    await visible(view.page.getByTestId("workspace"));
  });
  beforeEach(() => (view ? closeOverlays(view.page) : undefined));

  after(async () => {
    await view?.close();
    await backend?.stop();
  });

  it("answers two host-key questions asked at once, each for its own host", async () => {
    const { page } = view;
    toPage("host-key:confirm", { ...prompt("r1.lab"), device_id: "jump-a", hop: "jump host 1 of 2 for core-sw1" });
    toPage("host-key:confirm", prompt("r2.lab", "SHA256:the-pinned-key"));
    const dialog = page.getByTestId("host-key-dialog");
    await visible(dialog);
    assert.match(await dialog.innerText(), /Verify host key[\s\S]*r1\.lab:22/);
    // A jump host's question names the hop.
    assert.equal(await dialog.getByTestId("host-key-device").innerText(), "jump-a — jump host 1 of 2 for core-sw1");
    await screenshot(page, "host-key-new-dark.png");
    await page.getByTestId("host-key-trust").click();

    await waitFor(
      () => dialog.innerText().catch(() => ""),
      (t) => t.includes("r2.lab:22"),
      "the second question",
    );
    assert.match(await dialog.innerText(), /Warning: host key changed![\s\S]*SHA256:the-pinned-key/);
    assert.equal(await dialog.getByTestId("host-key-device").count(), 0);
    assert.equal(await page.getByTestId("host-key-replace").isDisabled(), true, "replacing needs the tick");
    await page.getByTestId("host-key-verified").check();
    await screenshot(page, "host-key-changed-dark.png");
    await page.getByTestId("host-key-replace").click();
    await hidden(dialog);

    assert.deepEqual(await answered(answers, 2), [
      { host: "r1.lab", port: 22, trust: true },
      { host: "r2.lab", port: 22, trust: true },
    ]);
  });

  it("answers a changed key with no trust from Don’t connect", async () => {
    const { page } = view;
    answers.length = 0;
    toPage("host-key:confirm", prompt("r3.lab", "SHA256:old"));
    await visible(page.getByTestId("host-key-dialog"));
    await page.keyboard.press("Escape");
    await visible(page.getByTestId("host-key-dialog"));
    await page.getByRole("button", { name: "Don’t connect" }).click();
    await hidden(page.getByTestId("host-key-dialog"));
    assert.deepEqual((await answered(answers, 1))[0], { host: "r3.lab", port: 22, trust: false });
  });

  it("starts a newer question for the same host unticked, so its key is never replaced by the older tick", async () => {
    const { page } = view;
    answers.length = 0;
    toPage("host-key:confirm", prompt("r4.lab", "SHA256:old"));
    const dialog = page.getByTestId("host-key-dialog");
    await visible(dialog);
    await page.getByTestId("host-key-verified").check();
    assert.equal(await page.getByTestId("host-key-replace").isDisabled(), false);

    const newer = { ...prompt("r4.lab", "SHA256:old"), fingerprint: "SHA256:r4.lab-yet-another-key" };
    toPage("host-key:confirm", newer);
    await waitFor(
      () => dialog.innerText().catch(() => ""),
      (t) => t.includes("SHA256:r4.lab-yet-another-key"),
      "the newer question",
    );
    assert.equal(await page.getByTestId("host-key-verified").isChecked(), false);
    assert.equal(await page.getByTestId("host-key-replace").isDisabled(), true, "the newer key needs its own tick");
    await page.getByRole("button", { name: "Don’t connect" }).click();
    await hidden(dialog);
    assert.deepEqual(await answered(answers, 1), [{ host: "r4.lab", port: 22, trust: false }]);
  });
  it("asks before weak crypto in its own words and cancels without remembering, ticked or not", async () => {
    const { page } = view;
    decisions.length = 0;
    toPage(
      "weak-crypto:confirm",
      weak("legacy.lab", "kex", ["diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1"]),
    );
    const dialog = page.getByTestId("weak-crypto-dialog");
    await visible(dialog);
    const text = (await dialog.innerText()).replace(/\s+/g, " ");
    for (const part of [
      "Weak crypto required",
      "The server below requires SSH algorithms Velmora considers weak — or it closed the handshake before agreeing on modern ones (common on legacy switches). Connecting means negotiating with SHA-1, CBC ciphers, or ssh-rsa signatures, which a sufficiently capable attacker on the network path could exploit. Continue only if you trust the path between your machine and this device.",
      "Host: legacy.lab:22",
      "Slot: kex",
      "Remember for this device. Future connects to legacy.lab:22 will skip this prompt and negotiate weak crypto directly.",
    ]) {
      assert.ok(text.includes(part), `${part}\n--- in ---\n${text}`);
    }
    assert.equal(
      await page.getByTestId("weak-crypto-offered").innerText(),
      "diffie-hellman-group1-sha1, diffie-hellman-group14-sha1",
    );
    await page.keyboard.press("Escape");
    await visible(dialog);
    await page.getByTestId("weak-crypto-remember").check();
    await screenshot(page, "weak-crypto-dialog.png");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await hidden(dialog);
    assert.deepEqual(await answered(decisions, 1), [{ host: "legacy.lab", port: 22, accept: false, remember: false }]);
  });

  it("connects anyway, remembering only when ticked, and names a handshake that offered nothing", async () => {
    const { page } = view;
    decisions.length = 0;
    const dialog = page.getByTestId("weak-crypto-dialog");
    toPage("weak-crypto:confirm", weak("mute.lab", "cipher", []));
    await visible(dialog);
    assert.equal(
      await page.getByTestId("weak-crypto-offered").innerText(),
      "(server closed the handshake before advertising its algorithms)",
    );
    await page.getByTestId("weak-crypto-accept").click();
    await hidden(dialog);
    toPage("weak-crypto:confirm", weak("kept.lab", "mac", ["hmac-sha1"]));
    await visible(dialog);
    await page.getByTestId("weak-crypto-remember").check();
    await page.getByTestId("weak-crypto-accept").click();
    await hidden(dialog);
    assert.deepEqual(await answered(decisions, 2), [
      { host: "mute.lab", port: 22, accept: true, remember: false },
      { host: "kept.lab", port: 22, accept: true, remember: true },
    ]);
  });

  it("starts a newer weak-crypto question for the same host unticked", async () => {
    const { page } = view;
    decisions.length = 0;
    const dialog = page.getByTestId("weak-crypto-dialog");
    toPage("weak-crypto:confirm", weak("sw.lab", "kex", ["diffie-hellman-group1-sha1"]));
    await visible(dialog);
    await page.getByTestId("weak-crypto-remember").check();
    toPage("weak-crypto:confirm", weak("sw.lab", "host key", ["ssh-rsa"]));
    await waitFor(
      () => page.getByTestId("weak-crypto-offered").innerText(),
      (t) => t === "ssh-rsa",
      "the newer question",
    );
    assert.match((await dialog.innerText()).replace(/\s+/g, " "), /Slot: host key/);
    assert.equal(await page.getByTestId("weak-crypto-remember").isChecked(), false);
    await page.getByTestId("weak-crypto-accept").click();
    await hidden(dialog);
    assert.deepEqual(await answered(decisions, 1), [{ host: "sw.lab", port: 22, accept: true, remember: false }]);
  });
});

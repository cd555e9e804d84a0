// The cloud account views against the real backend aimed at a fake cloud
// service on loopback: sign-in through the browser address and the deep link
// a second launch hands over the single-instance socket, the terms gate, the
// account chip and the Account tab.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startFakeCloud } from "./fakes.mjs";
import {
  SKIP_REASON,
  closeBrowser,
  closeOverlays,
  openPage,
  screenshot,
  secondLaunch,
  startBackend,
  waitFor,
} from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 20_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

describe("signing in to the cloud account", { skip: SKIP_REASON }, () => {
  let cloud;
  let backend;
  let view;
  // Addresses the page asked the backend to open in the browser.
  const opened = [];
  const sockets = [];

  before(async () => {
    cloud = await startFakeCloud();
    backend = await startBackend({ VELMORA_CLOUD_URL: cloud.url }, { secretService: true });
    // The browser is this test: it answers the opener itself and keeps the address.
    view = await openPage(backend, {
      onSocket: (ws, server) => {
        sockets.push(ws);
        ws.onMessage((message) => {
          const frame = JSON.parse(message);
          if (frame.cmd === "plugin:opener|open_url") {
            opened.push(frame.args.url);
            ws.send(JSON.stringify({ id: frame.id, ok: null }));
          } else {
            server.send(message);
          }
        });
      },
    });
  });
  beforeEach(() => (view ? closeOverlays(view.page) : undefined));
  after(async () => {
    await view?.close();
    await backend?.stop();
    await cloud?.close();
  });

  const stateOf = (address) => new URL(address).searchParams.get("state");

  it("rejects a stale callback, then completes a fresh attempt from the deep link", async () => {
    const { page } = view;
    const signIn = page.getByTestId("account-chip-signin");
    await visible(signIn);
    await signIn.click();
    const dialog = page.getByTestId("signin-dialog");
    await visible(page.getByText("Waiting for browser sign-in..."));
    assert.equal(opened.length, 1);
    assert.ok(opened[0].startsWith(`${cloud.url}/auth/desktop?state=`), opened[0]);

    await secondLaunch(backend, "velmora://auth/callback?state=not-the-one&access=a&refresh=r");
    await visible(
      dialog.getByText("The security state didn't match — the callback may have come from a stale browser tab."),
    );

    await dialog.getByRole("button", { name: "Retry" }).click();
    await waitFor(
      () => opened.length,
      (n) => n === 2,
      "a second sign-in address",
    );
    assert.notEqual(stateOf(opened[1]), stateOf(opened[0]));

    cloud.account.access = "access-e2e";
    await secondLaunch(
      backend,
      `velmora://auth/callback?state=${stateOf(opened[1])}&access=access-e2e&refresh=refresh-e2e`,
    );
    await hidden(dialog);
    // The account must still accept the terms: the gate replaces the workspace.
    await visible(page.getByTestId("terms-gate"));
    assert.equal(await page.getByTestId("device-sidebar").count(), 0);
    assert.ok(cloud.requests.some((r) => r.path === "/me" && r.headers.authorization === "Bearer access-e2e"));
  });

  it("records the terms acceptance and shows the account", async () => {
    const { page } = view;
    await page.getByTestId("terms-gate-open-terms").click();
    await waitFor(
      () => opened.at(-1),
      (u) => u === "https://velmora.app/terms",
      "the terms page address",
    );
    await page.getByTestId("terms-gate-agree").click();
    await hidden(page.getByTestId("terms-gate"));
    assert.equal(cloud.account.acceptedVersion, "2026-01");

    const chip = page.getByTestId("account-chip");
    await visible(chip);
    await chip.click();
    const popover = page.getByTestId("account-popover");
    await visible(popover);
    const text = await popover.innerText();
    assert.match(text, /user-e2e-7/);
    assert.match(text, /org-e2e-3/);
    await page.keyboard.press("Escape");
    await hidden(popover);

    // The palette's sign-out opens the same menu as the chip.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Control+k");
    await visible(page.getByTestId("command-palette-list"));
    await page.keyboard.type("sign out");
    await page.getByTestId("command-item-nav-signout").click();
    await hidden(page.getByTestId("command-palette-list"));
    await visible(popover);
    assert.match(await popover.innerText(), /user-e2e-7/);
    await page.keyboard.press("Escape");
    await hidden(popover);
  });

  it("signs out from the Account tab", async () => {
    const { page } = view;
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByTestId("settings-tab-account").click();
    const tab = page.getByTestId("account-tab");
    await visible(tab.getByText("user-e2e-7"));
    await screenshot(page, "account-tab.png");
    await page.getByTestId("account-signout-button").click();
    await visible(page.getByText("Signed out", { exact: true }));
    await visible(tab.getByText("You are not signed in."));
    assert.ok(cloud.requests.some((r) => r.method === "POST" && r.path === "/auth/signout"));
    await page.keyboard.press("Escape");
    await visible(page.getByTestId("account-chip-signin"));
  });

  it("offers sign-in and local models without a model, and Retry reports what it found", async () => {
    const { page } = view;
    // Signed in while the account service fails: the chat counts the cloud as unreachable.
    cloud.account.down = true;
    const before = opened.length;
    await page.getByTestId("account-chip-signin").click();
    await waitFor(
      () => opened.length,
      (n) => n === before + 1,
      "a sign-in address",
    );
    cloud.account.access = "access-e2e-2";
    await secondLaunch(
      backend,
      `velmora://auth/callback?state=${stateOf(opened.at(-1))}&access=access-e2e-2&refresh=refresh-e2e-2`,
    );
    await hidden(page.getByTestId("signin-dialog"));
    const offline = page.getByTestId("chat-no-model");
    await visible(offline);
    // Both ways to a model are named, and Retry reports what it found.
    assert.match(await offline.innerText(), /Settings → Local models/);
    await visible(offline.getByTestId("chat-open-local-models"));
    const retry = offline.getByTestId("chat-retry");
    await retry.click();
    await visible(offline.getByTestId("chat-retry-outcome").getByText(/^Velmora Cloud did not answer: /));
    await visible(retry.getByText("Retry"));
    await screenshot(page, "chat-no-model.png");

    cloud.account.down = false;
    await retry.click();
    await hidden(offline);
    await visible(page.getByTestId("chat-new-tab"));
    await visible(page.getByTestId("account-chip"));

    const send = (state) => {
      for (const ws of sockets) ws.send(JSON.stringify({ event: "network:state-changed", payload: { state } }));
    };
    send("disconnected");
    await visible(page.getByTestId("account-chip-offline"));
    await visible(offline.getByText("Velmora Cloud is unreachable"));
    send("connected");
    await hidden(offline);
    await visible(page.getByTestId("chat-new-tab"));
    await visible(page.getByTestId("account-chip"));
    assert.deepEqual(view.pageErrors, []);
  });
});

// A first chat on a machine without a keychain service and without a cloud
// account, against the real backend and a scripted model behind a fake
// OpenAI-compatible server on loopback: the keychain chip, the chat's empty
// state leading to the Local models tab, a new endpoint and its editing, the
// first message, and a message the backend refuses.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { completions, startFakeCloud, startScriptedModel } from "./fakes.mjs";
import { SKIP_REASON, closeBrowser, closeOverlays, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 30_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });
const poll = { tries: 300, intervalMs: 100 };

describe("a first local chat without a keychain or an account", { skip: SKIP_REASON, timeout: 600_000 }, () => {
  let model;
  let cloud;
  let backend;
  let view;

  before(async () => {
    model = await startScriptedModel();
    cloud = await startFakeCloud();
    // No Secret Service: the session bus the keychain needs is not there.
    backend = await startBackend(
      { VELMORA_CLOUD_URL: cloud.url, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" },
      {
        inventory:
          '[auth.lab]\nusername = "admin"\nsecret = ["prompt"]\n' +
          '[[device]]\nid = "r1"\nhost = "192.0.2.1"\nvendor = "cisco_ios"\nauth = "lab"\ngroup = "lab/core"\n',
      },
    );
    view = await openPage(backend, { width: 1440, height: 900 });
  });
  beforeEach(() => (view ? closeOverlays(view.page) : undefined));
  after(async () => {
    await view?.close();
    await backend?.stop();
    await model?.close();
    await cloud?.close();
  });

  it("shows the missing keychain once, as unavailable, with what to do", async () => {
    const { page } = view;
    const chip = page.getByTestId("account-chip-keychain");
    await visible(chip);
    assert.equal((await chip.innerText()).trim(), "Keychain unavailable");
    assert.equal(await page.getByTestId("account-chip-error").count(), 0);
    await chip.click();
    const popover = page.getByTestId("account-keychain-popover");
    await visible(popover);
    assert.match(await popover.innerText(), /gnome-keyring/);
    await screenshot(page, "keychain-unavailable.png");
    await page.keyboard.press("Escape");
    await hidden(popover);

    // A new auth profile starts on a backend this machine has.
    await page.getByTestId("sidebar-auth-profiles-button").click();
    await page.getByTestId("auth-profile-add").click();
    const editor = page.getByTestId("auth-profile-editor");
    await visible(editor);
    await waitFor(
      () => editor.getByTestId("auth-profile-backend").innerText(),
      (t) => !/OS keychain/.test(t),
      "a usable backend",
      poll,
    );
    await editor.getByTestId("auth-profile-backend").click();
    await visible(page.getByTestId("auth-backend-keyring").getByText(/unavailable on this machine/));
    // Picking a usable backend closes the list and leaves the editor open.
    await page.getByTestId("auth-backend-ssh_agent").click();
    await hidden(page.getByTestId("auth-backend-keyring"));
    await waitFor(
      () => editor.getByTestId("auth-profile-backend").innerText(),
      (t) => /agent/i.test(t),
      "the agent backend chosen",
      poll,
    );
    await editor.locator("button", { hasText: "Cancel" }).click();
    await hidden(editor);
    const manager = page.getByTestId("auth-profile-manager");
    await manager.getByRole("button", { name: "Close" }).last().click();
    await hidden(manager);
  });

  it("creates a typed new group on Enter although an existing group contains the text", async () => {
    const { page } = view;
    await page.getByTestId("sidebar-add-device").click();
    const dialog = page.getByTestId("new-device-dialog");
    await visible(dialog);
    const trigger = dialog.getByTestId("group-picker-trigger");
    await trigger.click();
    await page.keyboard.type("la");
    await visible(page.getByRole("option", { name: "Create la" }));
    await visible(page.getByRole("option", { name: "lab/core" }));
    await page.keyboard.press("Enter");
    await waitFor(
      () => trigger.innerText(),
      (t) => t.trim() === "la",
      "the new group chosen",
      poll,
    );
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await hidden(dialog);
  });

  it("names both ways to a model and leads to the Local models tab", async () => {
    const { page } = view;
    const empty = page.getByTestId("chat-no-model");
    await visible(empty);
    assert.match(await empty.innerText(), /Settings → Local models/);
    await screenshot(page, "chat-no-model-keychain.png");
    await empty.getByTestId("chat-open-local-models").click();
    await visible(page.getByTestId("local-models-tab"));
    const toggle = page.getByTestId("local-models-toggle");
    await waitFor(() => toggle.isEnabled(), Boolean, "the local model settings", poll);
    await toggle.click();
    await visible(page.getByText("Local models enabled"));
  });

  it("adds an endpoint with a window a first message fits in, and edits it", async () => {
    const { page } = view;
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByTestId("settings-tab-local-models").click();
    await page.getByTestId("local-endpoint-add").click();
    assert.equal(await page.getByTestId("endpoint-context").inputValue(), "32768");
    await visible(page.getByText(/32,768 tokens leaves room for a conversation/));
    await page.getByTestId("endpoint-name").fill("Lab model");
    await page.getByTestId("endpoint-url").fill(`${model.url}/v1`);
    await page.getByTestId("endpoint-save").click();
    await visible(page.getByText("Endpoint saved"));
    const row = page.getByTestId("endpoint-row-lab-model");
    await visible(row.getByText("reachable · 1 model"));
    assert.match(await row.innerText(), /32,768 tokens/);

    // The form opens with the endpoint's values; the id stays as it is.
    await row.getByRole("button", { name: "Edit Lab model" }).click();
    const form = page.getByTestId("endpoint-form");
    await visible(form);
    assert.equal(await page.getByTestId("endpoint-name").inputValue(), "Lab model");
    assert.equal(await page.getByTestId("endpoint-id").inputValue(), "lab-model");
    assert.equal(await page.getByTestId("endpoint-id").getAttribute("readonly"), "");
    assert.equal(await page.getByTestId("endpoint-url").inputValue(), `${model.url}/v1`);
    await page.getByTestId("endpoint-context").fill("8192");
    await page.getByTestId("endpoint-name").fill("Lab GPU");
    await screenshot(page, "endpoint-edit.png");
    await form.getByRole("button", { name: "Save changes" }).click();
    await hidden(form);
    await waitFor(
      () => row.innerText(),
      (t) => /Lab GPU/.test(t) && /8,192 tokens/.test(t),
      "the edited row",
      poll,
    );
    assert.equal(await page.locator('[data-testid^="endpoint-row-"]').count(), 1);
    assert.match(backend.readConfig(), /context_length = 8192/);
  });

  it("chats with the local model without an account; the edited window decides whether hello fits", async () => {
    const { page } = view;
    await page.keyboard.press("Escape");
    await hidden(page.getByTestId("settings-dialog"));
    await visible(page.getByTestId("chat-local-only-banner"));
    const chatView = page.locator('[data-testid^="chat-view-"]:visible');
    const input = chatView.getByTestId("chat-input");
    await visible(input);

    // At 8,192 tokens the agent's own instructions leave no room: the request never leaves.
    await input.fill("hello");
    await input.press("Enter");
    await visible(chatView.getByTestId("chat-error").getByText(/no longer fits the local model's context window/));
    assert.equal(model.turns().length, 0);

    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByTestId("settings-tab-local-models").click();
    const row = page.getByTestId("endpoint-row-lab-model");
    await row.getByRole("button", { name: "Edit Lab GPU" }).click();
    await page.getByTestId("endpoint-context").fill("32768");
    await page.getByTestId("endpoint-form").getByRole("button", { name: "Save changes" }).click();
    await waitFor(
      () => row.innerText(),
      (t) => /32,768 tokens/.test(t),
      "the window raised again",
      poll,
    );
    await page.keyboard.press("Escape");
    await hidden(page.getByTestId("settings-dialog"));

    model.script(completions.text(["Hello ", "there."]));
    await input.fill("hello again");
    await input.press("Enter");
    await waitFor(
      () => chatView.getByTestId("chat-assistant-message").allInnerTexts(),
      (all) => all.some((t) => t.includes("Hello there.")),
      "the model's answer",
      poll,
    );
    assert.equal(model.turns().length, 1);
    await screenshot(page, "chat-local-first-answer.png");
  });

  it("leaves no bubble for a message the backend refuses and gives the text back", async () => {
    const { page } = view;
    const chatView = page.locator('[data-testid^="chat-view-"]:visible');
    const input = chatView.getByTestId("chat-input");
    await visible(chatView.getByTestId("chat-send"));
    const bubbles = () => chatView.getByTestId("chat-user-message").allInnerTexts();
    const before = await bubbles();
    // Local models switched off in the settings file, as by another window.
    fs.writeFileSync(backend.configPath, backend.readConfig().replace(/enabled = true/, "enabled = false"));
    await input.fill("are you there");
    await input.press("Enter");
    await visible(chatView.getByTestId("chat-error").getByText(/Local models are turned off/));
    await waitFor(
      () => input.inputValue(),
      (v) => v === "are you there",
      "the refused text back in the composer",
      poll,
    );
    assert.deepEqual(await bubbles(), before);
    assert.deepEqual(view.pageErrors, []);
  });
});

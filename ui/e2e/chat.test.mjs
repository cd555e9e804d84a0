// The agent chat against the real backend, a real sshd device session and a
// scripted model behind a fake OpenAI-compatible server on loopback: the
// endpoint and its token, the model picker and device scope, streamed answers
// with tool bubbles, command approvals and refusals, stopping a turn, the
// agent's questions (also while the panel is closed), message rendering and
// the limit of eight chat tabs with their states.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { completions, gate, startFakeCloud, startScriptedModel } from "./fakes.mjs";
import {
  SKIP_REASON,
  closeBrowser,
  closeOverlays,
  fillPathField,
  openPage,
  screenshot,
  secondLaunch,
  startBackend,
  startSshLab,
  waitFor,
} from "./harness.mjs";

after(closeBrowser);

// Generous: the CI runs the sanitizer build on two cores.
const TIMEOUT = 30_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });
const poll = { tries: 300, intervalMs: 100 };

const ENDPOINT = { name: "Lab model", id: "lab-model", token: "lab-e2e-token" };
// A controller the agent reads through its API tab; nothing here calls it.
const CONTROLLER = `
[[api_session]]
id = "ctl"
name = "Lab controller"
vendor = "netbox"
kind = "generic"
base_url = "https://127.0.0.1:9/api"
auth = { scheme = "none" }
`;
const LOCAL_OPTION = "scripted-model · Lab model (tools unverified)";

describe("the agent chat against a scripted model", { skip: SKIP_REASON, timeout: 900_000 }, () => {
  let device;
  let model;
  let cloud;
  let backend;
  let view;
  const opened = [];
  // Where code blocks are saved.
  const snippetDir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-snippets-"));

  const chatTabs = () => view.page.locator('[data-testid^="chat-tab-"]:not([data-testid^="chat-tab-rename-"])');
  const tabIds = async () =>
    (await chatTabs().evaluateAll((els) => els.map((el) => el.dataset.testid))).map((t) => t.slice("chat-tab-".length));
  const activeView = () => view.page.locator('[data-testid^="chat-view-"]:visible');
  const assistantText = () => activeView().getByTestId("chat-assistant-message").allInnerTexts();
  const turns = () => model.turns();
  // By attribute: while an approval dialog is open the page outside it is hidden from the accessibility tree.
  const bubbleLabels = () =>
    activeView()
      .locator('[data-testid="tool-use-bubble"] > button')
      .evaluateAll((els) => els.map((el) => el.getAttribute("aria-label")));

  /** Sends `text` from the active chat's composer. */
  const send = async (text) => {
    const input = activeView().getByTestId("chat-input");
    await input.fill(text);
    await input.press("Enter");
  };
  /** Waits for the answer `text` and the end of the turn. */
  const answered = async (text) => {
    await waitFor(assistantText, (all) => all.some((t) => t.includes(text)), `the answer "${text}"`, poll);
    await visible(activeView().getByTestId("chat-send"));
  };
  const turnCount = async (n) =>
    waitFor(
      () => turns().length,
      (got) => got >= n,
      `${n} model requests`,
      poll,
    );
  const toolMessages = (body) => body.messages.filter((m) => m.role === "tool").map((m) => m.content);

  const openSettingsTab = async (tab) => {
    await view.page.getByRole("button", { name: "Settings" }).click();
    await view.page.getByTestId(`settings-tab-${tab}`).click();
  };
  const closeSettings = async () => {
    await view.page.keyboard.press("Escape");
    await hidden(view.page.getByTestId("settings-dialog"));
  };
  const pickLocalModel = async () => {
    const picker = view.page.getByTestId("chat-model-picker");
    await picker.click();
    await view.page.getByRole("option", { name: LOCAL_OPTION }).click();
    await waitFor(
      () => picker.innerText(),
      (t) => t.includes("scripted-model"),
      "the picked model",
      poll,
    );
  };

  before(async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-chat-"));
    const lab = await startSshLab(dir);
    device = {
      inventory: lab.inventory([{ id: "loopback" }]) + CONTROLLER,
      async stop() {
        await lab.stop();
        fs.rmSync(dir, { recursive: true, force: true });
      },
    };
    model = await startScriptedModel();
    cloud = await startFakeCloud();
    cloud.account.requiresTerms = false;
    backend = await startBackend(
      {
        SHELL: "/bin/bash",
        VELMORA_CLOUD_URL: cloud.url,
        VELMORA_LOCAL_MODELS_URL: model.url,
        VELMORA_AGENT_CHAT_SAVE_TO_FILE: "1",
        VELMORA_AGENT_CHAT_SAVE_DIR: snippetDir,
      },
      { inventory: device.inventory, secretService: true },
    );
    // The test answers the page's requests to open addresses in the browser.
    view = await openPage(backend, {
      onSocket: (ws, server) => {
        ws.onMessage((message) => {
          const frame = JSON.parse(message);
          if (frame.cmd !== "plugin:opener|open_url") return server.send(message);
          opened.push(frame.args.url);
          ws.send(JSON.stringify({ id: frame.id, ok: null }));
        });
      },
    });
    // The chat needs a signed-in account, even for local models.
    const { page } = view;
    await page.getByTestId("account-chip-signin").click();
    await waitFor(
      () => opened.length,
      (n) => n === 1,
      "the sign-in address",
      poll,
    );
    const state = new URL(opened[0]).searchParams.get("state");
    cloud.account.access = "access-chat";
    await secondLaunch(backend, `velmora://auth/callback?state=${state}&access=access-chat&refresh=refresh-chat`);
    await visible(page.getByTestId("account-chip"));
    await visible(page.getByTestId("chat-new-tab"));
  });
  beforeEach(() => (view ? closeOverlays(view.page) : undefined));

  after(async () => {
    await view?.close();
    await backend?.stop();
    await model?.close();
    await cloud?.close();
    await device?.stop();
    fs.rmSync(snippetDir, { recursive: true, force: true });
  });

  it("adds the model endpoint with its token in the Local models tab", async () => {
    const { page } = view;
    await openSettingsTab("local-models");
    const toggle = page.getByTestId("local-models-toggle");
    await waitFor(() => toggle.isEnabled(), Boolean, "the local model settings to load", poll);
    await toggle.click();
    await visible(page.getByText("Local models enabled"));

    await page.getByTestId("local-endpoint-add").click();
    await page.getByTestId("endpoint-name").fill(ENDPOINT.name);
    // The agent's instructions and tools alone outgrow the default window.
    await page.getByTestId("endpoint-context").fill("131072");
    await page.getByTestId("endpoint-url").fill(`${model.url}/v1`);
    await page.getByTestId("endpoint-save").click();
    const row = page.getByTestId(`endpoint-row-${ENDPOINT.id}`);
    await visible(row.getByText("reachable · 1 model"));

    await row.getByRole("button", { name: "Token" }).click();
    await page.getByTestId(`endpoint-token-${ENDPOINT.id}`).fill(ENDPOINT.token);
    await row.getByRole("button", { name: "Save", exact: true }).click();
    await visible(row.getByRole("button", { name: "Token set" }));
    assert.doesNotMatch(backend.readConfig(), new RegExp(ENDPOINT.token));
    await closeSettings();
  });

  it("picks the endpoint's model and scopes the chat to the open device", async () => {
    const { page } = view;
    await page.getByTestId("device-row-loopback").dblclick();
    await visible(page.getByTestId("host-key-dialog"));
    await page.getByTestId("host-key-trust").click();
    const pane = page.getByTestId("terminal-pane");
    const screen = () =>
      pane
        .getByTestId("xterm-host")
        .evaluate((el) => el.readBuffer())
        .catch(() => "");
    await waitFor(screen, (t) => /[$#]\s*$/.test(t), "the remote prompt", poll);

    await pickLocalModel();
    const scope = page.getByTestId("chat-scope-trigger");
    assert.match(await scope.innerText(), /All devices/);
    await scope.click();
    await page.getByTestId("chat-scope-none").click();
    await visible(page.getByTestId("chat-scope-empty-warning"));
    await page.getByTestId("chat-scope-device-loopback").check();
    await hidden(page.getByTestId("chat-scope-empty-warning"));
    await waitFor(
      () => scope.innerText(),
      (t) => t.includes("1 of 1 devices"),
      "the scoped trigger",
      poll,
    );
    await page.keyboard.press("Escape");
    await hidden(page.getByTestId("chat-scope-popover"));
  });

  it("streams the answer through tool bubbles and an approved command whose output reaches the model", async () => {
    const { page } = view;
    const streaming = gate();
    model.script(
      [
        completions.chunk({ content: "Looking at " }),
        streaming.promise,
        completions.chunk({ content: "your sessions." }) + completions.call("call_1", "list_open_sessions"),
      ],
      completions.call("call_2", "read_scrollback", { session_id: "s1", max_bytes: 4096 }),
      completions.call("call_3", "propose_command", { session_id: "s1", command: "uname -s" }),
      completions.text(["The host ", "runs Linux."]),
    );
    await send("which system runs on loopback?");
    await visible(activeView().getByTestId("chat-user-message").getByText("which system runs on loopback?"));
    // The first words show while the model is still writing.
    await visible(activeView().getByText("Looking at"));
    await visible(activeView().getByTestId("chat-activity-line"));
    await visible(activeView().getByTestId("chat-stop"));
    streaming.release();

    const dialog = page.getByTestId("propose-command-dialog");
    await visible(dialog);
    assert.equal(await dialog.getByTestId("propose-command-text").innerText(), "uname -s");
    assert.match(await dialog.getByTestId("propose-command-session").innerText(), /loopback/);
    assert.equal(await dialog.getByTestId("propose-command-gate").innerText(), "allow");
    await waitFor(
      bubbleLabels,
      (labels) =>
        labels.join("|") === "List sessions succeeded — toggle details|Read scrollback succeeded — toggle details",
      "the two tool bubbles",
      poll,
    );
    console.log(`screenshot: ${await screenshot(page, "chat-approval-dark.png")}`);

    await dialog.getByTestId("propose-command-approve").click();
    await hidden(dialog);
    await answered("The host runs Linux.");
    assert.equal((await bubbleLabels()).at(-1), "Run command succeeded — toggle details");
    assert.match(await activeView().getByTestId("tool-use-bubble").last().innerText(), /uname -s/);
    assert.deepEqual(await assistantText(), ["Looking at your sessions.", "The host runs Linux."]);

    const all = turns();
    assert.equal(all.length, 4);
    // Every request goes to the picked model with the endpoint's token and
    // sees the scoped device; the command's output is in the last one.
    for (const { headers, body } of all) {
      assert.equal(body.model, "scripted-model");
      assert.equal(headers.authorization, `Bearer ${ENDPOINT.token}`);
      assert.match(body.messages[0].content, /device: loopback/);
    }
    assert.match(toolMessages(all[2].body).at(-1), /loopback/);
    // The device's own answer to the command, as the shell printed it.
    assert.match(JSON.parse(toolMessages(all[3].body).at(-1)).output, /(^|\s)Linux\s/);
    await visible(activeView().getByTestId("chat-usage").getByText("50 in · 5 out"));
  });

  it("sends the refusal of a denied command to the model, in the light theme", async () => {
    const { page } = view;
    await openSettingsTab("general");
    await page.getByTestId("general-theme-select").click();
    await page.getByRole("option", { name: /GitHub Light/ }).click();
    await visible(page.getByText("Theme: GitHub Light"));
    await closeSettings();

    model.script(
      completions.call("call_4", "propose_command", { session_id: "s1", command: "uptime" }),
      completions.text(["Understood, I did not run it."]),
    );
    await send("and its uptime?");
    const dialog = page.getByTestId("propose-command-dialog");
    await visible(dialog);
    assert.equal(await dialog.getByTestId("propose-command-text").innerText(), "uptime");
    await page.mouse.move(0, 0);
    console.log(`screenshot: ${await screenshot(page, "chat-approval-light.png")}`);
    await dialog.getByTestId("propose-command-deny").click();
    await hidden(dialog);
    await answered("Understood, I did not run it.");

    assert.match(toolMessages(turns().at(-1).body).at(-1), /user denied execution/);
    const refused = activeView().getByTestId("tool-use-bubble").last();
    assert.equal((await bubbleLabels()).at(-1), "Run command failed — toggle details");
    // The reason is shown whole, not cut at the bubble's edge.
    const summary = refused.getByTestId("tool-use-summary");
    assert.match(await summary.innerText(), /denied/);
    assert.ok(await summary.evaluate((e) => e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight + 1));
    await refused.locator("button").click();
    await visible(refused.locator("pre").getByText(/user denied execution/));
    const screen = await page.getByTestId("xterm-host").evaluate((el) => el.readBuffer());
    assert.doesNotMatch(screen, /uptime/);
  });

  it("stops a turn mid-stream, and the next turn goes without the cleared token", async () => {
    const { page } = view;
    const never = new Promise(() => {});
    model.script([completions.chunk({ content: "Thinking about " }), never]);
    const closedBefore = model.closedEarly();
    await send("think for a long time");
    await visible(activeView().getByText("Thinking about"));
    await activeView().getByTestId("chat-stop").click();
    await visible(activeView().getByTestId("chat-send"));
    await hidden(activeView().getByText("Thinking about"));
    await hidden(activeView().getByTestId("chat-activity-line"));
    // The backend gave up its stream from the model.
    await waitFor(
      () => model.closedEarly(),
      (n) => n === closedBefore + 1,
      "the stream closed",
      poll,
    );

    await openSettingsTab("local-models");
    const row = page.getByTestId(`endpoint-row-${ENDPOINT.id}`);
    await row.getByRole("button", { name: "Token set" }).click();
    await row.getByRole("button", { name: "Clear" }).click();
    await visible(row.getByRole("button", { name: "Token", exact: true }));
    await closeSettings();

    model.script(completions.text(["Back again."]));
    const before = turns().length;
    await send("are you there?");
    await answered("Back again.");
    assert.equal(turns().length, before + 1);
    assert.equal(turns().at(-1).headers.authorization, undefined);
  });

  it("answers the agent's question from its card, also one that came while the panel was closed", async () => {
    const { page } = view;
    model.script(
      completions.call("call_5", "ask_user", { question: "Which interface should I check?" }),
      completions.text(["Checking eth0."]),
    );
    await send("check an interface");
    const card = activeView().getByTestId("ask-user-card");
    await visible(card.getByText("Which interface should I check?"));
    await visible(card.getByTestId("ask-user-secret-warning"));
    await card.getByTestId("ask-user-input").fill("eth0");
    await card.getByTestId("ask-user-send").click();
    await hidden(card);
    await answered("Checking eth0.");
    assert.match(toolMessages(turns().at(-1).body).at(-1), /eth0/);

    const asked = gate();
    model.script(
      [asked.promise, completions.call("call_6", "ask_user", { question: "Which VLAN?" })],
      completions.text(["VLAN 20 it is."]),
    );
    const before = turns().length;
    const [chatId] = await tabIds();
    await send("check the VLAN");
    await turnCount(before + 1);
    await page.getByRole("button", { name: "Close chat panel" }).click();
    await visible(page.getByTestId("chat-panel-closed"));
    asked.release();

    const notice = page.getByTestId(`chat-notif-question-${chatId}`);
    await visible(notice);
    assert.match(await notice.innerText(), /has a question for you/);
    await notice.click();
    await visible(page.getByTestId("chat-panel"));
    await hidden(notice);
    await visible(card.getByText("Which VLAN?"));
    await card.getByTestId("ask-user-input").fill("20");
    await card.getByTestId("ask-user-input").press("Enter");
    await hidden(card);
    await answered("VLAN 20 it is.");
    assert.match(toolMessages(turns().at(-1).body).at(-1), /20/);
  });

  it("renders Markdown and shows HTML in messages as text", async () => {
    const { page } = view;
    const markdown = [
      "## Interfaces",
      "",
      "| name | state |",
      "|---|---|",
      "| eth0 | up |",
      "",
      "```bash",
      "ip -br link",
      "```",
      "",
      "See [the manual](https://example.com/ip).",
      "",
      "<b>not bold</b> <script>window.__chatInjected = true</script>",
    ].join("\n");
    model.script(completions.text([markdown.slice(0, 40), markdown.slice(40)]));
    const userText = '<img src="x" onerror="window.__chatInjected = true"> show <i>me</i>';
    await send(userText);
    await answered("See the manual.");

    const user = activeView().getByTestId("chat-user-message").last();
    assert.equal(await user.innerText(), userText);
    const answer = activeView().getByTestId("chat-assistant-message").last();
    assert.equal(await answer.locator("h2").innerText(), "Interfaces");
    assert.deepEqual(await answer.locator("table td").allInnerTexts(), ["eth0", "up"]);
    const code = answer.locator("code.hljs");
    assert.equal((await code.innerText()).trim(), "ip -br link");
    assert.ok((await code.locator("span[class^='hljs-']").count()) > 0, "the bash block is highlighted");
    await visible(answer.getByRole("button", { name: "Copy code" }));

    // Without the program's window a code block is saved to a typed path,
    // which the destination guard checks; the program lives on.
    const prompt = page.getByTestId("path-prompt");
    const field = prompt.getByTestId("path-prompt-input");
    const saveTo = async (file) => {
      await answer.getByTestId("code-block-save").click();
      await visible(prompt);
      assert.match(await prompt.innerText(), /^Save code block\n/);
      assert.equal(await field.inputValue(), path.join(snippetDir, "snippet.sh"));
      await (await fillPathField(page, file)).press("Enter");
      await hidden(prompt);
    };
    const inventory = backend.readInventory();
    await saveTo(backend.inventoryPath);
    await visible(page.getByText("Couldn't save the code block"));
    await visible(page.getByText(/^cannot write to .*: it is the program's own inventory/));
    assert.equal(backend.readInventory(), inventory);
    // An error toast stays until it is closed.
    const refusal = page.locator("[data-sonner-toast]").filter({ hasText: "Couldn't save the code block" });
    await refusal.getByRole("button", { name: "Close toast" }).click();
    await hidden(refusal);
    const saved = path.join(snippetDir, "links.sh");
    await saveTo(saved);
    await visible(page.getByText(saved, { exact: true }));
    assert.equal(fs.readFileSync(saved, "utf8").trim(), "ip -br link");
    const link = answer.getByRole("link", { name: "the manual" });
    assert.deepEqual(await link.evaluate((a) => [a.getAttribute("href"), a.target, a.rel]), [
      "https://example.com/ip",
      "_blank",
      "noopener noreferrer",
    ]);
    assert.match(await answer.innerText(), /<b>not bold<\/b> <script>window\.__chatInjected = true<\/script>/);
    const scroll = activeView().getByTestId("chat-scrollarea");
    assert.equal(await scroll.locator("script, img, b, i").count(), 0);
    assert.equal(await page.evaluate(() => window.__chatInjected), undefined);
    assert.deepEqual(view.pageErrors, []);
  });

  it("keeps at most eight chats and marks the ones that finished or wait for approval", async () => {
    const { page } = view;
    const [first] = await tabIds();
    const tab = (id) => page.getByTestId(`chat-tab-${id}`);

    // A second chat finishes its turn while the first is in view.
    await page.getByTestId("chat-new-tab").click();
    await waitFor(tabIds, (ids) => ids.length === 2, "a second chat", poll);
    const [, second] = await tabIds();
    await pickLocalModel();
    const finish = gate();
    model.script([finish.promise, completions.text(["Second chat done."])]);
    let before = turns().length;
    await send("a quick one");
    await turnCount(before + 1);
    await tab(first).click();
    finish.release();
    await visible(page.getByTestId(`chat-dot-done-${second}`));
    assert.equal(await page.getByTestId(`chat-dot-done-${second}`).getAttribute("title"), "Task complete");

    // The first chat's command proposal arrives while the second is in view.
    const propose = gate();
    model.script(
      [propose.promise, completions.call("call_7", "propose_command", { session_id: "s1", command: "uname -r" })],
      completions.text(["First chat done."]),
    );
    before = turns().length;
    await send("which kernel release?");
    await turnCount(before + 1);
    await tab(second).click();
    await hidden(page.getByTestId(`chat-dot-done-${second}`));
    propose.release();
    const pending = page.getByTestId(`chat-dot-pending-${first}`);
    await visible(pending);
    assert.equal(await pending.getAttribute("title"), "Needs command approval");
    assert.equal(await page.getByTestId("propose-command-dialog").count(), 0);

    // Six more chats fill the strip; a ninth cannot be started.
    const newTab = page.getByTestId("chat-new-tab");
    for (let n = 3; n <= 8; n++) {
      await newTab.click();
      await waitFor(tabIds, (ids) => ids.length === n, `chat ${n}`, poll);
    }
    await waitFor(() => newTab.isDisabled(), Boolean, "the New chat button disabled", poll);
    assert.equal(await newTab.getAttribute("title"), "Chat limit reached (8)");
    assert.equal((await tabIds()).length, 8);

    // The notification brings the waiting approval into view.
    await page.getByTestId(`chat-notif-approval-${first}`).click();
    const dialog = page.getByTestId("propose-command-dialog");
    await visible(dialog);
    assert.equal(await dialog.getByTestId("propose-command-text").innerText(), "uname -r");
    await hidden(pending);
    await dialog.getByTestId("propose-command-approve").click();
    await hidden(dialog);
    await answered("First chat done.");
    assert.match(toolMessages(turns().at(-1).body).at(-1), /\d+\.\d+/);

    // Closing a chat frees a place again.
    const last = (await tabIds()).at(-1);
    await tab(last)
      .getByRole("button", { name: /^Close / })
      .click();
    await waitFor(tabIds, (ids) => ids.length === 7, "seven chats", poll);
    await waitFor(() => newTab.isEnabled(), Boolean, "the New chat button enabled", poll);
    assert.deepEqual(view.pageErrors, []);
  });

  it("reads an API tab's session, also once the chat's scope was narrowed to it", async () => {
    const { page } = view;
    await page.getByRole("tab", { name: "APIs", exact: true }).click();
    await page.getByTitle("Launch Lab controller").click();
    await visible(page.getByTestId("api-request-tab"));
    await page.getByTestId("chat-new-tab").click();
    await waitFor(tabIds, (ids) => ids.length === 8, "a chat for the controller", poll);
    await pickLocalModel();

    const read = gate();
    model.script(completions.call("call_l", "list_open_sessions"), [read.promise], completions.text(["Read it."]));
    const before = turns().length;
    await send("what did the controller answer?");
    await turnCount(before + 2);
    const listed = JSON.parse(toolMessages(turns().at(-1).body).at(-1)).sessions;
    const api = listed.find((s) => s.kind === "api");
    assert.ok(api, JSON.stringify(listed));
    assert.equal(api.device_id, "ctl");

    // Leaving the device out of the scope keeps the controller in.
    const scope = page.getByTestId("chat-scope-trigger");
    await scope.click();
    await page.getByTestId("chat-scope-device-loopback").uncheck();
    await waitFor(
      () => scope.innerText(),
      (t) => t.includes("1 of 2 devices"),
      "the narrowed scope",
      poll,
    );
    await screenshot(page, "chat-scope-api-1440.png");
    await page.keyboard.press("Escape");
    await hidden(page.getByTestId("chat-scope-popover"));

    read.release(completions.call("call_r", "read_scrollback", { session_id: api.session_id, max_bytes: 4096 }));
    await answered("Read it.");
    // An error comes back as its bare text, a result as JSON.
    const result = toolMessages(turns().at(-1).body).at(-1);
    assert.ok(result.startsWith("{"), result);
    assert.match(JSON.parse(result).text, new RegExp(`^<session id="${api.session_id}" device="ctl">`));
    await scope.click();
    assert.equal(await page.getByTestId("chat-scope-device-ctl").isChecked(), true);
    await page.keyboard.press("Escape");
    assert.deepEqual(await bubbleLabels().then((l) => l.slice(-2)), [
      "List sessions succeeded — toggle details",
      "Read scrollback succeeded — toggle details",
    ]);
  });
});

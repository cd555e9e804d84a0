// The model settings tabs against the real backend: a custom endpoint with its
// bearer token stored in the Secret Service and cleared again, the built-in
// server's models from a fake Ollama, own provider keys, and the Agent Chat
// settings that reach config.toml.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { startFake } from "./fakes.mjs";
import { SKIP_REASON, closeBrowser, closeOverlays, openPage, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 20_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

describe("the model settings tabs", { skip: SKIP_REASON }, () => {
  let openai;
  let ollama;
  let backend;
  let view;

  before(async () => {
    openai = await startFake(({ method, path }) =>
      method === "GET" && path === "/v1/models"
        ? { body: { object: "list", data: [{ id: "scripted-model", object: "model" }] } }
        : undefined,
    );
    ollama = await startFake(({ method, path, body }) => {
      if (method === "GET" && path === "/api/version") return { body: { version: "0.9.0" } };
      if (method === "GET" && path === "/api/tags") {
        return {
          body: {
            models: [
              { name: "qwen3:8b", size: 5_200_000_000 },
              { name: "plain:1b", size: 0 },
            ],
          },
        };
      }
      if (method === "POST" && path === "/api/show") {
        const tools = JSON.parse(body).model === "qwen3:8b";
        return { body: { capabilities: tools ? ["completion", "tools"] : ["completion"] } };
      }
      return undefined;
    });
    backend = await startBackend({ VELMORA_LOCAL_MODELS_URL: ollama.url }, { secretService: true });
    view = await openPage(backend);
  });
  // Each test starts in a freshly opened Settings dialog.
  beforeEach(async () => {
    await closeOverlays(view.page);
    await view.page.getByRole("button", { name: "Settings" }).click();
  });
  after(async () => {
    await view?.close();
    await backend?.stop();
    await openai?.close();
    await ollama?.close();
  });

  it("turns local models on and lists the built-in server's models", async () => {
    const { page } = view;
    await page.getByTestId("settings-tab-local-models").click();
    const toggle = page.getByTestId("local-models-toggle");
    await waitFor(() => toggle.isEnabled(), Boolean, "the local model settings to load");
    assert.equal(await page.getByTestId("ollama-status-card").count(), 0);
    await toggle.click();
    await visible(page.getByText("Local models enabled"));
    await waitFor(
      () => backend.readConfig(),
      (t) => /\[local_models\][^[]*enabled\s*=\s*true/.test(t),
      "enabled in config.toml",
    );

    const card = page.getByTestId("ollama-status-card");
    await visible(card.getByText("running · v0.9.0"));
    assert.match(await page.getByTestId("ollama-model-ollama:qwen3:8b").innerText(), /qwen3:8b\s*5\.2 GB\s*tools/);
    assert.match(await page.getByTestId("ollama-model-ollama:plain:1b").innerText(), /no tools — hidden from picker/);
    // The address is pinned by the environment.
    assert.equal(await page.getByTestId("local-base-url").isDisabled(), true);
    await visible(page.getByText("VELMORA_LOCAL_MODELS_URL", { exact: true }));
  });

  it("adds an endpoint whose id follows its name, and stores and clears its token", async () => {
    const { page } = view;
    await page.getByTestId("settings-tab-local-models").click();
    await page.getByTestId("local-endpoint-add").click();
    await page.getByTestId("endpoint-name").fill("Lab vLLM #2");
    assert.equal(await page.getByTestId("endpoint-id").inputValue(), "lab-vllm-2");
    await page.getByTestId("endpoint-url").fill(`${openai.url}/v1`);
    await page.getByTestId("endpoint-save").click();
    await visible(page.getByText("Endpoint saved"));
    const row = page.getByTestId("endpoint-row-lab-vllm-2");
    await visible(row.getByText("reachable · 1 model"));
    assert.match(await row.innerText(), /32,768 tokens/);
    assert.match(backend.readConfig(), /lab-vllm-2/);

    const probesWith = (auth) =>
      openai.requests.filter((r) => r.path === "/v1/models" && r.headers.authorization === auth);
    assert.equal(probesWith("Bearer lab-secret-token").length, 0);
    await row.getByRole("button", { name: "Token" }).click();
    await page.getByTestId("endpoint-token-lab-vllm-2").fill("lab-secret-token");
    await row.getByRole("button", { name: "Save", exact: true }).click();
    await visible(page.getByText("Token stored in the OS keychain"));
    await visible(row.getByRole("button", { name: "Token set" }));
    // The next probe carries it; the settings file never does.
    await waitFor(
      () => probesWith("Bearer lab-secret-token").length,
      (n) => n > 0,
      "a probe with the token",
    );
    assert.doesNotMatch(backend.readConfig(), /lab-secret-token/);

    await row.getByRole("button", { name: "Token set" }).click();
    await row.getByRole("button", { name: "Clear" }).click();
    await visible(page.getByText("Token removed"));
    await visible(row.getByRole("button", { name: "Token", exact: true }));
    // Clearing refreshes the statuses: the probe after it goes without the token.
    const lastWithToken = openai.requests.findLastIndex((r) => r.headers.authorization !== undefined);
    await waitFor(
      () => openai.requests.slice(lastWithToken + 1).filter((r) => r.path === "/v1/models").length,
      (n) => n > 0,
      "a probe after the token was cleared",
    );
    assert.ok(openai.requests.slice(lastWithToken + 1).every((r) => r.headers.authorization === undefined));

    await row.getByRole("button", { name: "Delete Lab vLLM #2" }).click();
    await hidden(row);
    await visible(page.getByText("No custom endpoints configured."));
  });

  it("refuses an endpoint the backend rejects and keeps the form", async () => {
    const { page } = view;
    await page.getByTestId("settings-tab-local-models").click();
    await page.getByTestId("local-endpoint-add").click();
    await page.getByTestId("endpoint-name").fill("Broken");
    await page.getByTestId("endpoint-context").fill("abc");
    await page.getByTestId("endpoint-url").fill(`${openai.url}/v1`);
    await page.getByTestId("endpoint-save").click();
    await visible(page.getByText("Couldn't save endpoint"));
    await visible(page.getByTestId("endpoint-form"));
    await page.getByRole("button", { name: "Cancel" }).click();
    await hidden(page.getByTestId("endpoint-form"));
  });

  it("stores and clears an own provider key", async () => {
    const { page } = view;
    await page.getByTestId("settings-tab-byok").click();
    const row = page.getByTestId("byok-row-anthropic");
    await visible(row.getByText("Not configured"));

    await page.getByTestId("byok-use-toggle-byok").click();
    await visible(page.getByTestId("byok-use-toggle-warning"));
    assert.equal(await page.getByTestId("byok-use-toggle-byok").getAttribute("aria-pressed"), "true");

    const input = page.getByTestId("byok-input-anthropic");
    await input.fill("sk-ant-e2e-key");
    await row.getByRole("button", { name: "Save", exact: true }).click();
    await visible(row.getByText("Configured"));
    await visible(row.getByText("Saved."));
    assert.equal(await input.inputValue(), "");
    await hidden(page.getByTestId("byok-use-toggle-warning"));
    assert.doesNotMatch(backend.readConfig(), /sk-ant-e2e-key/);

    // The stored flag comes from the Secret Service, also after a reload.
    await page.reload();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByTestId("settings-tab-byok").click();
    await visible(row.getByText("Configured"));
    await row.getByRole("button", { name: "Clear Anthropic key" }).click();
    await visible(page.getByText("Anthropic key cleared"));
    await visible(row.getByText("Not configured"));
    await visible(page.getByTestId("byok-use-toggle-warning"));
  });

  it("saves the Agent Chat settings to config.toml", async () => {
    const { page } = view;
    await page.getByTestId("settings-tab-agent-chat").click();
    const history = page.getByTestId("agent-chat-history-toggle");
    await waitFor(() => history.isEnabled(), Boolean, "the agent chat settings to load");
    assert.equal(await page.getByTestId("agent-chat-history-dir-reset").isDisabled(), true);
    await history.click();
    await waitFor(
      () => history.getAttribute("aria-checked"),
      (v) => v === "true",
      "history on",
    );
    await page.getByTestId("agent-chat-save-toggle").click();
    await waitFor(
      () => backend.readConfig(),
      (t) => /\[agent_chat\][^[]*persist_history\s*=\s*true/.test(t) && /save_to_file\s*=\s*true/.test(t),
      "both switches in config.toml",
    );

    // Without the program's window the folder is typed into the page's own field.
    const historyDir = path.join(backend.root, "chat history");
    await page.getByTestId("agent-chat-history-dir-choose").click();
    const prompt = page.getByTestId("path-prompt");
    await visible(prompt);
    await prompt.getByTestId("path-prompt-input").fill("chats");
    await prompt.getByTestId("path-prompt-confirm").click();
    await visible(prompt.getByText("Type the full path, starting with /."));
    await prompt.getByTestId("path-prompt-input").fill(historyDir);
    await prompt.getByTestId("path-prompt-confirm").click();
    await hidden(prompt);
    await waitFor(
      () => backend.readConfig(),
      (t) => t.includes(`history_dir = ${JSON.stringify(historyDir)}`),
      "the history folder in config.toml",
    );
    await visible(page.getByTestId("agent-chat-history-dir").getByText(historyDir));

    const sendKey = page.getByTestId("agent-chat-send-on-enter");
    assert.equal(await sendKey.getAttribute("aria-checked"), "true");
    await sendKey.click();
    await waitFor(
      () => page.evaluate(() => JSON.parse(localStorage.getItem("velmora.preferences") ?? "{}").chatSendOnEnter),
      (v) => v === false,
      "the send-key preference",
    );
    assert.deepEqual(view.pageErrors, []);
  });
});

// Two pages on one local shell: one of them frozen (its main thread held, as
// the browser freezes a background tab), hidden behind another tab (its
// timers throttled) or hidden and frozen by the browser (which closes its
// socket) costs the other nothing during a flood and its interrupt, and once
// back it shows the session as it is now.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import chromiumSetup from "./chromium.cjs";
import {
  SCREENSHOT_DIR,
  SKIP_REASON,
  closeBrowser,
  highestNumberLine,
  openPage,
  screenshot,
  startBackend,
  waitFor,
} from "./harness.mjs";

after(closeBrowser);

const paneSelector = (id) => `[data-testid="terminal-pane"][data-session-id="${id}"]`;
const paneOf = (page, id) => page.locator(paneSelector(id));
const paneText = (page, id) =>
  paneOf(page, id)
    .getByTestId("xterm-host")
    .evaluate((el) => el.readBuffer())
    .catch(() => "");

/**
 * Stops the page's main thread, as a busy page or the browser's freeze does:
 * no script, no timer, no socket message runs until `thaw`. A page that
 * Playwright drives stays in sight, which the browser does not freeze
 * (`Page.setWebLifecycleState` "frozen" does nothing to it), so the debugger
 * holds it.
 */
async function freeze(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Debugger.enable");
  const paused = new Promise((resolve) => cdp.once("Debugger.paused", resolve));
  await cdp.send("Debugger.pause");
  await paused;
  return async function thaw() {
    const resumed = new Promise((resolve) => cdp.once("Debugger.resumed", resolve));
    await cdp.send("Debugger.resume");
    await resumed;
    await cdp.detach();
  };
}

/** The second page as a page of the shared browser, which the debugger freezes. */
async function frozenPage(backend, id) {
  const opened = await openPage(backend, { width: 1280, height: 800 });
  const { page } = opened;
  await page.getByTestId(`session-tab-${id}`).click();
  await paneOf(page, id).waitFor({ state: "visible" });
  return {
    paneText: () => paneText(page, id),
    hold: () => freeze(page),
    screenshot: (name) => screenshot(page, name),
    errors: () => opened.pageErrors.map(String),
    close: () => opened.close(),
  };
}

// A reply that does not come is a failure, not a hang.
const CDP_REPLY_MS = 60_000;

/**
 * A tab driven over the browser's DevTools connection, outside Playwright's
 * pages: Playwright keeps the pages it drives visible (its focus emulation
 * counts as someone looking), so a tab hidden behind another is one of these.
 */
async function devtoolsTab(cdp, browserContextId, url, { newWindow = false } = {}) {
  const { targetId } = await cdp.send("Target.createTarget", { url, browserContextId, newWindow });
  const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: false });
  let next = 0;
  const waiting = new Map();
  const errors = [];
  cdp.on("Target.receivedMessageFromTarget", (event) => {
    if (event.sessionId !== sessionId) return;
    const message = JSON.parse(event.message);
    if (message.method === "Runtime.exceptionThrown")
      errors.push(message.params.exceptionDetails.exception?.description);
    waiting.get(message.id)?.(message);
  });
  const send = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = ++next;
      const timer = setTimeout(() => {
        waiting.delete(id);
        reject(new Error(`no reply to ${method} within ${CDP_REPLY_MS} ms`));
      }, CDP_REPLY_MS);
      waiting.set(id, (message) => {
        clearTimeout(timer);
        waiting.delete(id);
        if (message.error) reject(new Error(`${method}: ${message.error.message}`));
        else resolve(message.result);
      });
      cdp
        .send("Target.sendMessageToTarget", { sessionId, message: JSON.stringify({ id, method, params }) })
        .catch(reject);
    });
  await send("Runtime.enable");
  return {
    targetId,
    errors,
    send,
    /** The value of `expression`, awaited; undefined while the page has none. */
    async evaluate(expression) {
      const { result, exceptionDetails } = await send("Runtime.evaluate", {
        expression,
        awaitPromise: true,
        returnByValue: true,
      });
      return exceptionDetails ? undefined : result.value;
    },
  };
}

/**
 * The second page as a tab of a browser of its own that throttles what it
 * does not show, as a user's browser does (Playwright's launch turns that
 * off), held by another tab brought in front of it in its window; with
 * `freeze`, the browser also freezes it there, as it does a background tab
 * (Chromium then closes its socket), and lets it run again before it shows it.
 */
async function hiddenPage(backend, id, { freeze = false } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-hidden-"));
  const browser = await chromium.launch({
    executablePath: chromiumSetup.CHROMIUM,
    headless: true,
    args: chromiumSetup.CHROMIUM_ARGS,
    ignoreDefaultArgs: [
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
    ],
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, "config"),
      XDG_CACHE_HOME: path.join(home, "cache"),
    },
  });
  const close = async () => {
    await browser.close();
    fs.rmSync(home, { recursive: true, force: true });
  };
  try {
    const cdp = await browser.newBrowserCDPSession();
    const { browserContextId } = await cdp.send("Target.createBrowserContext", { disposeOnDetach: true });
    const tab = await devtoolsTab(cdp, browserContextId, backend.url, { newWindow: true });
    await cdp.send("Browser.setWindowBounds", {
      ...(await cdp.send("Browser.getWindowForTarget", { targetId: tab.targetId })),
      bounds: { width: 1280, height: 800 },
    });
    const sessionTab = `document.querySelector('[data-testid="session-tab-${id}"]')`;
    await waitFor(() => tab.evaluate(`!!${sessionTab}`), Boolean, "the session's tab on the hidden page");
    await tab.evaluate(`${sessionTab}.click()`);
    const text = `document.querySelector('${paneSelector(id)} [data-testid="xterm-host"]')?.readBuffer?.() ?? ""`;
    // A page that loads itself again has no document to ask for a moment.
    const visibility = () => tab.evaluate("document.visibilityState").catch(() => undefined);
    const lifecycle = (state) => tab.send("Page.setWebLifecycleState", { state });
    return {
      paneText: async () => (await tab.evaluate(text).catch(() => "")) ?? "",
      async hold() {
        const front = await devtoolsTab(cdp, browserContextId, "about:blank");
        await waitFor(visibility, (v) => v === "hidden", "the page hidden behind another tab");
        if (freeze) await lifecycle("frozen");
        return async function show() {
          if (freeze) await lifecycle("active");
          await cdp.send("Target.activateTarget", { targetId: tab.targetId });
          await cdp.send("Target.closeTarget", { targetId: front.targetId });
          await waitFor(visibility, (v) => v === "visible", "the page shown again");
        };
      },
      async screenshot(name) {
        const { data } = await tab.send("Page.captureScreenshot", { format: "png" });
        fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
        fs.writeFileSync(path.join(SCREENSHOT_DIR, name), Buffer.from(data, "base64"));
      },
      errors: () => tab.errors,
      close,
    };
  } catch (err) {
    await close();
    throw err;
  }
}

/** The ten rows that end with the row `last`. */
function rowsTo(text, last) {
  const rows = text.split("\n").map((r) => r.trimEnd());
  const at = rows.lastIndexOf(last);
  assert.ok(at >= 0, `a row "${last}"`);
  return rows.slice(Math.max(0, at - 9), at + 1);
}

async function waitForText(read, needle) {
  return waitFor(
    async () => (await read()).slice(-4000),
    (t) => t.includes(needle),
    `pane text ${needle}`,
    { tries: 300, intervalMs: 100 },
  );
}

const secondPages = [
  { name: "frozen", kind: "a frozen page", open: frozenPage, back: "thawed" },
  { name: "hidden", kind: "a hidden page", open: hiddenPage, back: "shown again" },
  {
    name: "hidden-frozen",
    kind: "a hidden page the browser freezes",
    open: (backend, id) => hiddenPage(backend, id, { freeze: true }),
    back: "thawed",
  },
];

describe("many pages on one session", { skip: SKIP_REASON, timeout: 850_000 }, () => {
  let backend;
  let first;

  before(async () => {
    backend = await startBackend({ SHELL: "/bin/bash" });
    first = await openPage(backend, { width: 1280, height: 800 });
  });

  after(async () => {
    await first?.close();
    await backend?.stop();
  });

  for (const { name, kind, open, back } of secondPages) {
    it(`${kind} holds nobody up and shows the present once ${back}`, async () => {
      const page = first.page;
      const sessionIds = async () =>
        page
          .locator('[data-testid^="session-tab-"]')
          .evaluateAll((tabs) => tabs.map((t) => t.dataset.testid.slice("session-tab-".length)));
      const known = await sessionIds();
      await page
        .getByRole("tab", { name: /terminal/i })
        .first()
        .click();
      await page.getByRole("button", { name: "New local shell" }).click();
      const [id] = await waitFor(
        async () => (await sessionIds()).filter((s) => !known.includes(s)),
        (fresh) => fresh.length === 1,
        "the new session's tab",
      );
      const firstText = () => paneText(page, id);
      await waitFor(firstText, (t) => t.trim() !== "", "the first prompt");

      // The second page shows the same session, then the browser stops it.
      const second = await open(backend, id);
      try {
        await paneOf(page, id).getByTestId("xterm-host").click();
        await page.keyboard.type("echo before-$((1+1))");
        await page.keyboard.press("Enter");
        await waitForText(second.paneText, "before-2");
        const release = await second.hold();

        // The flood on the first page, well past what the stopped one holds.
        await page.keyboard.type("seq 1 999999999");
        await page.keyboard.press("Enter");
        const tail = () =>
          paneOf(page, id)
            .getByTestId("xterm-host")
            .evaluate((el) => el.readBuffer(200));
        await waitFor(tail, (t) => highestNumberLine(t) > 1_000_000, "a flood on the first page", {
          tries: 1200,
          intervalMs: 100,
        });
        await page.keyboard.press("Control+c");
        await page.keyboard.type("echo after-$((2*3))");
        await page.keyboard.press("Enter");
        const answered = await waitForText(firstText, "after-6");
        assert.match(answered, /\^C/, "the interrupt's answer comes before the marker");
        await screenshot(page, `terminal-two-pages-${name}-visible.png`);

        // Back, the second page comes to the present: the interrupt's answer
        // with the prompt after it, not the screen it was stopped on.
        await release();
        await waitForText(second.paneText, "after-6");
        await second.screenshot(`terminal-two-pages-${name}-back.png`);
        const shown = await second.paneText();
        assert.ok(highestNumberLine(shown) > 1_000_000, "the page shows the flood's end, not where it stopped");
        assert.deepEqual(
          rowsTo(shown, "after-6"),
          rowsTo(await firstText(), "after-6"),
          "the page back shows the rows the other page shows",
        );
        assert.deepEqual(first.pageErrors, []);
        assert.deepEqual(second.errors(), []);
      } finally {
        await second.close();
      }
    });
  }
});

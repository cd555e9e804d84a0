// Two pages on one local shell: one of them frozen (as the browser freezes a
// background tab) costs the other nothing during a flood and its interrupt,
// and once thawed it shows the session as it is now.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  SKIP_REASON,
  closeBrowser,
  highestNumberLine,
  openPage,
  screenshot,
  startBackend,
  waitFor,
} from "./harness.mjs";

after(closeBrowser);

const paneOf = (page, id) => page.locator(`[data-testid="terminal-pane"][data-session-id="${id}"]`);
const paneText = (page, id) =>
  paneOf(page, id)
    .getByTestId("xterm-host")
    .evaluate((el) => el.readBuffer())
    .catch(() => "");

/**
 * Stops the page's main thread, as the browser's freeze does: no script,
 * no timer, no socket message runs until `thaw`. Headless Chromium keeps
 * every page visible and accepts `Page.setWebLifecycleState` "frozen" without
 * freezing it (no freeze event, its timers go on), so the debugger holds it.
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

/** The ten rows that end with the row `last`. */
function rowsTo(text, last) {
  const rows = text.split("\n").map((r) => r.trimEnd());
  const at = rows.lastIndexOf(last);
  assert.ok(at >= 0, `a row "${last}"`);
  return rows.slice(Math.max(0, at - 9), at + 1);
}

async function waitForText(page, id, needle) {
  return waitFor(
    async () => (await paneText(page, id)).slice(-4000),
    (t) => t.includes(needle),
    `pane text ${needle}`,
    { tries: 300, intervalMs: 100 },
  );
}

describe("many pages on one session", { skip: SKIP_REASON, timeout: 600_000 }, () => {
  let backend;
  let first;
  let second;

  before(async () => {
    backend = await startBackend({ SHELL: "/bin/bash" });
    first = await openPage(backend, { width: 1280, height: 800 });
  });

  after(async () => {
    await second?.close();
    await first?.close();
    await backend?.stop();
  });

  it("a frozen page holds nobody up and shows the present once thawed", async () => {
    const page = first.page;
    await page
      .getByRole("tab", { name: /terminal/i })
      .first()
      .click();
    await page.getByRole("button", { name: "New local shell" }).click();
    const tab = page.locator('[data-testid^="session-tab-"]').first();
    await tab.waitFor({ state: "visible" });
    const id = (await tab.getAttribute("data-testid")).slice("session-tab-".length);
    await waitFor(
      () => paneText(page, id),
      (t) => t.trim() !== "",
      "the first prompt",
    );

    // The second page shows the same session, then the browser freezes it.
    second = await openPage(backend, { width: 1280, height: 800 });
    await second.page.getByTestId(`session-tab-${id}`).click();
    await paneOf(second.page, id).waitFor({ state: "visible" });
    await paneOf(first.page, id).getByTestId("xterm-host").click();
    await page.keyboard.type("echo before-$((1+1))");
    await page.keyboard.press("Enter");
    await waitForText(second.page, id, "before-2");
    const thaw = await freeze(second.page);

    // The flood on the first page, well past what the frozen one holds.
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
    const answered = await waitForText(page, id, "after-6");
    assert.match(answered, /\^C/, "the interrupt's answer comes before the marker");
    await screenshot(page, "terminal-two-pages-visible.png");

    // Thawed, the second page comes to the present: the interrupt's answer
    // with the prompt after it, not the screen it was frozen on.
    await thaw();
    await waitForText(second.page, id, "after-6");
    await screenshot(second.page, "terminal-two-pages-thawed.png");
    const shown = await paneText(second.page, id);
    assert.ok(highestNumberLine(shown) > 1_000_000, "the thawed page shows the flood's end, not where it froze");
    assert.deepEqual(
      rowsTo(shown, "after-6"),
      rowsTo(await paneText(page, id), "after-6"),
      "the thawed page shows the rows the other page shows",
    );
    assert.deepEqual(first.pageErrors, []);
    assert.deepEqual(second.pageErrors, []);
  });
});

// A served page whose socket closes while its program runs (the browser
// dropped it) reloads itself, without asking, and shows its sessions again;
// one whose program stops says it is disconnected and how to reconnect, and
// its sessions no longer show as connected.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const visible = (locator) => locator.waitFor({ state: "visible" });

const paneOf = (page, id) => page.locator(`[data-testid="terminal-pane"][data-session-id="${id}"]`);

const paneShows = (page, id, text, what) =>
  waitFor(
    () =>
      paneOf(page, id)
        .getByTestId("xterm-host")
        .evaluate((el) => el.readBuffer())
        .catch(() => ""),
    (t) => t.includes(text),
    what,
  );

/** Types `line` into the session's terminal and waits for `answer`. */
async function run(page, id, line, answer) {
  await paneOf(page, id).getByTestId("xterm-host").click();
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
  await paneShows(page, id, answer, `the shell's answer ${answer}`);
}

/** A backend and a page on it, for the tests of one `describe`. */
function servedPage(env, pageOptions) {
  const served = { backend: null, view: null };
  before(async () => {
    served.backend = await startBackend(env);
    served.view = await openPage(served.backend, pageOptions);
  });
  after(async () => {
    await served.view?.close();
    await served.backend?.stop();
  });
  return served;
}

/** Opens a local shell from the terminal sidebar; resolves with its pane. */
async function newLocalShell(page) {
  await page
    .getByTestId("panel-switcher")
    .getByRole("tab", { name: /terminal/i })
    .click();
  await page.getByRole("button", { name: "New local shell" }).click();
  const pane = page.getByTestId("terminal-pane").first();
  await visible(pane);
  return pane;
}

describe("a page whose socket the browser closed", { skip: SKIP_REASON }, () => {
  // The page's sockets as the browser opens them, first the page's own.
  const sockets = [];
  const served = servedPage({ SHELL: "/bin/bash" }, { onSocket: (ws) => sockets.push(ws) });

  it("reloads itself without asking and shows its sessions again", async () => {
    const { view } = served;
    const { page } = view;
    const pane = await newLocalShell(page);
    const id = await pane.getAttribute("data-session-id");
    // Typed by the user: a page touched so asks before it is left with sessions running.
    await run(page, id, "echo before-$((1+1))", "before-2");
    await page.evaluate(() => (window.notReloaded = true));
    const questions = [];
    page.on("dialog", (dialog) => {
      questions.push(dialog.type());
      void dialog.accept();
    });

    assert.equal(sockets.length, 1);
    await sockets[0].close({ code: 4000, reason: "dropped" });
    await waitFor(
      () => page.evaluate(() => window.notReloaded).catch(() => true),
      (v) => v === undefined,
      "the page loaded again",
    );
    assert.deepEqual(questions, [], "the page left without asking");
    await paneShows(page, id, "before-2", "the shell's output so far, shown again");
    await run(page, id, "echo after-$((2*3))", "after-6");
    assert.match(await page.getByTestId("pane-header").first().innerText(), /^connected:/);
    assert.equal(await page.getByTestId("backend-gone-banner").count(), 0);
    await screenshot(page, "backend-socket-dropped.png");
    assert.deepEqual(view.pageErrors, []);
  });
});

describe("a page whose program has gone", { skip: SKIP_REASON }, () => {
  const served = servedPage();

  it("says the backend is gone and marks its sessions ended", async () => {
    const { view } = served;
    const { page } = view;
    await newLocalShell(page);
    const header = page.getByTestId("pane-header").first();
    await waitFor(
      () => header.innerText().catch(() => ""),
      (t) => t.startsWith("connected:"),
      "the shell's pane header",
    );
    assert.equal(await page.getByTestId("backend-gone-banner").count(), 0);

    await served.backend.stop();
    served.backend = null;
    const banner = page.getByTestId("backend-gone-banner");
    await visible(banner);
    assert.match(await banner.innerText(), /Disconnected from Velmora[\s\S]*velmora --serve/);
    await waitFor(
      () => header.innerText(),
      (t) => t.startsWith("ended:"),
      "the shell's pane header to say it ended",
    );
    // A failure's toast hides no input: not the terminal's cursor line, nor a field.
    await page.getByRole("button", { name: "New local shell" }).click();
    const toast = page.locator("[data-sonner-toast]").first();
    await visible(toast);
    const box = await toast.boundingBox();
    const inputs = await page
      .locator("input:visible, textarea")
      .evaluateAll((els) =>
        els.map((e) => e.getBoundingClientRect().toJSON()).filter((r) => r.width > 0 || r.height > 0),
      );
    const overlaps = (r) =>
      r.x < box.x + box.width &&
      box.x < r.x + Math.max(r.width, 1) &&
      r.y < box.y + box.height &&
      box.y < r.y + Math.max(r.height, 1);
    assert.deepEqual(inputs.filter(overlaps), [], `the toast at ${JSON.stringify(box)} covers an input`);
    await screenshot(page, "backend-gone.png");
    assert.deepEqual(view.pageErrors, []);
  });
});

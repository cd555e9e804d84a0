// The terminal workspace against the real backend and real local shells:
// output, input, resize, search, paste review, tabs, splits, broadcast,
// button bars and the end and restart of a shell.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import {
  SKIP_REASON,
  assertStreamInOrder,
  closeBrowser,
  highestNumberLine,
  closeOverlays,
  dragTabToPaneEdge,
  openPage,
  screenshot,
  startBackend,
  waitFor,
} from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 20_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

/** The text of a pane's whole buffer, read from the widget's rows. */
async function paneText(page, sessionId) {
  const pane = sessionId
    ? page.locator(`[data-testid="terminal-pane"][data-session-id="${sessionId}"]`)
    : activePane(page);
  return pane.getByTestId("xterm-host").evaluate((el) => el.readBuffer());
}

const activePane = (page) => page.locator('[data-testid="terminal-pane"]:visible').last();

async function waitForText(page, needle, sessionId, what = needle) {
  // The recent end of the buffer: enough to find fresh output, short enough to report.
  const tail = async () => (await paneText(page, sessionId).catch(() => "")).slice(-4000);
  return waitFor(tail, (t) => t.includes(needle), `pane text ${what}`, {
    tries: 150,
    intervalMs: 100,
  });
}

async function openShell(page) {
  const before = await page.locator('[data-testid^="session-tab-"]').count();
  await page.getByRole("button", { name: "New local shell" }).click();
  await waitFor(
    () => page.locator('[data-testid^="session-tab-"]').count(),
    (n) => n === before + 1,
    "a new tab",
  );
  const tab = page.locator('[data-testid^="session-tab-"]').nth(before);
  const id = (await tab.getAttribute("data-testid")).slice("session-tab-".length);
  await waitFor(
    () => paneText(page, id).catch(() => ""),
    (t) => t.trim() !== "",
    "the first prompt",
    { tries: 150 },
  );
  return id;
}

/** Types a command into the focused terminal and waits for a marker it prints. */
async function run(page, command, marker, sessionId) {
  await page.keyboard.type(command);
  await page.keyboard.press("Enter");
  await waitForText(page, marker, sessionId);
}

describe("terminal workspace", { skip: SKIP_REASON, timeout: 300_000 }, () => {
  let backend;
  let browser;
  let page;

  before(async () => {
    // A device named like the bash shell's tab, so that its highlighting applies to that tab.
    backend = await startBackend(
      { SHELL: "/bin/bash" },
      {
        inventory:
          '[auth.lab]\nusername = "admin"\nsecret = ["prompt"]\n[[device]]\nid = "bash"\nhost = "127.0.0.1"\nvendor = "cisco_ios"\nauth = "lab"\nsyntax_highlighting = true\n',
      },
    );
    browser = await openPage(backend, { width: 1280, height: 800 });
    page = browser.page;
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page
      .getByRole("tab", { name: /terminal/i })
      .first()
      .click();
    await visible(page.getByTestId("terminal-sidebar"));
  });
  beforeEach(() => (page ? closeOverlays(page) : undefined));

  after(async () => {
    await browser?.close();
    await backend?.stop();
  });

  it("runs a command in a local shell and keeps the size in step with the window", async () => {
    const id = await openShell(page);
    await run(page, "echo hello-$((6*7))", "hello-42", id);
    // The marker is computed, so the typed command never reads as its output.
    await run(page, "stty size; echo size-$((1+1))-done", "size-2-done", id);
    const first = /(\d+) (\d+)\s*\n\s*size-2-done/.exec(await paneText(page, id));
    assert.ok(first, "stty printed rows and columns");
    await page.setViewportSize({ width: 900, height: 600 });
    await waitFor(
      async () => {
        await page.keyboard.type("stty size; echo again-$((1+1))");
        await page.keyboard.press("Enter");
        await waitForText(page, "again-2", id);
        const all = [...(await paneText(page, id)).matchAll(/(\d+) (\d+)\s*\n\s*again-2/g)];
        return all.at(-1)?.slice(1).map(Number);
      },
      (size) => size !== undefined && (size[0] < Number(first[1]) || size[1] < Number(first[2])),
      "stty size to follow the smaller window",
      { tries: 5, intervalMs: 300 },
    );

    // A small window with the sidebar and the chat panel open: the panels give way before the terminal.
    await page.setViewportSize({ width: 1000, height: 650 });
    const chat = page.getByTestId("chat-panel");
    await visible(chat);
    await visible(page.getByTestId("terminal-sidebar"));
    const columns = await waitFor(
      async () => {
        await page.keyboard.type("stty size; echo narrow-$((2+2))");
        await page.keyboard.press("Enter");
        await waitForText(page, "narrow-4", id);
        const all = [...(await paneText(page, id)).matchAll(/(\d+) (\d+)\s*\n\s*narrow-4/g)];
        return Number(all.at(-1)?.[2] ?? 0);
      },
      (cols) => cols >= 55,
      "at least 55 terminal columns in a 1000-pixel window",
      { tries: 5, intervalMs: 300 },
    );
    assert.ok(columns >= 55, `${columns} columns`);
    const chatBox = await chat.boundingBox();
    assert.ok(chatBox.x + chatBox.width <= 1000 + 0.5, "the chat panel stays inside the window");
    await screenshot(page, "terminal-narrow-window.png");
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it("opens, renames, reorders, splits and closes tabs", async () => {
    const b = await openShell(page);
    const c = await openShell(page);
    const tabIds = async () =>
      (await page.locator('[data-testid^="session-tab-"]').evaluateAll((els) => els.map((e) => e.dataset.testid))).map(
        (t) => t.slice("session-tab-".length),
      );
    const [a] = await tabIds();
    await page.getByTestId(`session-tab-${b}`).click();
    await run(page, "echo mark-b-$((3*3))", "mark-b-9", b);

    await page.getByTestId(`session-tab-${b}`).dblclick();
    await page.getByTestId(`tab-rename-input-${b}`).fill("core-sw");
    await page.keyboard.press("Enter");
    await waitFor(
      () => page.getByTestId(`session-tab-${b}`).innerText(),
      (t) => t.includes("core-sw"),
      "the new name",
    );

    // Drag the third tab onto the first: it takes the first place.
    const from = await page.getByTestId(`session-tab-${c}`).boundingBox();
    const to = await page.getByTestId(`session-tab-${a}`).boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 - 10, from.y + from.height / 2, { steps: 3 });
    await page.mouse.move(to.x + 10, to.y + to.height / 2, { steps: 10 });
    await page.mouse.up();
    await waitFor(tabIds, (ids) => ids[0] === c, "the dragged tab first");

    // Drop tab b on the right edge of tab c's pane: one tab with two panes side by side.
    await page.getByTestId(`session-tab-${c}`).click();
    await dragTabToPaneEdge(page, b, "right");
    await waitFor(tabIds, (ids) => !ids.includes(b), "the merged tab out of the strip");
    await waitFor(
      () => page.locator('[data-testid="terminal-pane"]:visible').count(),
      (n) => n === 2,
      "two panes",
    );
    assert.ok((await paneText(page, b)).includes("mark-b-9"), "the moved pane keeps what it showed");
    await visible(page.getByTestId("pane-resize-handle").first());

    // And tab a below them.
    await dragTabToPaneEdge(page, a, "bottom");
    await waitFor(
      () => page.locator('[data-testid="terminal-pane"]:visible').count(),
      (n) => n === 3,
      "three panes",
    );
    const pane = page.locator(`[data-testid="terminal-pane"][data-session-id="${b}"]`);
    await pane.click();
    await visible(page.getByTestId("pane-focused"));
    await run(page, "echo in-pane-b", "in-pane-b", b);
    await screenshot(page, "terminal-split-dark.png");

    // Closing the tab asks first, naming all panes, and "Keep open" keeps it.
    await page.getByRole("button", { name: `Close ${await page.getByTestId(`session-tab-${c}`).innerText()}` }).click();
    const confirm = page.getByTestId("close-tab-confirm");
    await visible(confirm);
    assert.match(await confirm.innerText(), /disconnects all panes/);
    await page.getByRole("button", { name: "Keep open" }).click();
    await hidden(confirm);
    await page
      .getByRole("button", { name: /^Close / })
      .first()
      .click();
    await visible(confirm);
    await confirm.getByRole("button", { name: "Close", exact: true }).click();
    await waitFor(
      () => page.locator('[data-testid^="session-tab-"]').count(),
      (n) => n === 0,
      "no tabs left",
    );
  });

  it("opens a local shell and splits the pane from the palette, which names the chords of this platform", async () => {
    const palette = async (search, item) => {
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press("Control+k");
      await visible(page.getByTestId("command-palette-list"));
      await page.keyboard.type(search);
      await page.getByTestId(`command-item-${item}`).click();
      await hidden(page.getByTestId("command-palette-list"));
    };
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Control+k");
    await visible(page.getByTestId("command-palette-list"));
    assert.match(await page.getByTestId("command-item-nav-toggle-sidebar").innerText(), /Ctrl\+B/);
    assert.doesNotMatch(await page.getByTestId("command-palette-list").innerText(), /⌘/);
    // The device the search names is the item Enter runs, ahead of a loose navigation match.
    await page.keyboard.type("Connect to bash");
    await visible(page.getByTestId("command-item-nav-import"));
    await waitFor(
      () => page.locator('[cmdk-item][aria-selected="true"]').getAttribute("data-testid"),
      (id) => id === "command-item-device-connect-bash",
      "the device selected first",
    );
    await page.keyboard.press("Escape");
    await hidden(page.getByTestId("command-palette-list"));

    const tabCount = () => page.locator('[data-testid^="session-tab-"]').count();
    const before = await tabCount();
    await palette("new local shell", "nav-new-local-shell");
    await waitFor(tabCount, (n) => n === before + 1, "the shell the palette opened");
    await palette("new local shell", "nav-new-local-shell");
    await waitFor(tabCount, (n) => n === before + 2, "a second shell");
    const ids = (
      await page.locator('[data-testid^="session-tab-"]').evaluateAll((els) => els.map((e) => e.dataset.testid))
    ).map((t) => t.slice("session-tab-".length));
    await page.getByTestId(`session-tab-${ids.at(-2)}`).click();
    await palette("split pane right", "nav-split-right");
    await waitFor(tabCount, (n) => n === before + 1, "the next tab joined the pane");
    await waitFor(
      () => page.locator('[data-testid="terminal-pane"]:visible').count(),
      (n) => n === 2,
      "two panes side by side",
    );
    const [left, right] = await page
      .locator('[data-testid="terminal-pane"]:visible')
      .evaluateAll((els) => els.map((e) => e.getBoundingClientRect().x));
    assert.ok(right > left, "the second pane stands to the right");

    // In a 1000×650 window with the chat open the side panels give way, and
    // each of the two panes keeps the columns of a readable line.
    await page.setViewportSize({ width: 1000, height: 650 });
    await visible(page.getByTestId("chat-panel"));
    const narrowLayout = async () => ({
      columns: await page
        .locator('[data-testid="terminal-pane"]:visible')
        .evaluateAll((els) => els.map((e) => e.querySelector('[data-testid="xterm-host"]').readGeometry().cols)),
      chat: await page.getByTestId("chat-panel").boundingBox(),
    });
    await waitFor(
      narrowLayout,
      ({ columns, chat }) => chat.x + chat.width <= 1000 + 0.5 && columns.length === 2 && columns.every((c) => c >= 34),
      "two panes of at least 34 columns each beside the chat, inside the window",
      { tries: 100 },
    );
    // Each pane's header stays one line: nothing in it wraps or falls out of it.
    const headerOverflow = () =>
      page.locator('[data-testid="pane-header"]:visible').evaluateAll((headers) =>
        headers.flatMap((h) => {
          const box = h.getBoundingClientRect();
          return [...h.children]
            .filter((c) => {
              const r = c.getBoundingClientRect();
              return r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5 || r.right > box.right + 0.5;
            })
            .map((c) => c.textContent);
        }),
      );
    await waitFor(headerOverflow, (out) => out.length === 0, "pane headers of one line");
    await screenshot(page, "terminal-split-1000x650.png");
    await page.setViewportSize({ width: 1280, height: 800 });

    // Leaves one focused shell, as the tests after it expect.
    const owner = ids.at(-2);
    await page
      .getByRole("button", { name: `Close ${await page.getByTestId(`session-tab-${owner}`).innerText()}` })
      .click();
    const confirm = page.getByTestId("close-tab-confirm");
    await visible(confirm);
    await confirm.getByRole("button", { name: "Close", exact: true }).click();
    await waitFor(tabCount, (n) => n === before, "the split tab closed");
    await openShell(page);
  });

  it("shows a long stream complete and in order while the page keeps scrolling", async () => {
    const last = 60_000;
    await page.keyboard.type(`seq 1 ${last}; echo stream-end-$((40+2))`);
    await page.keyboard.press("Enter");
    // The page answers while the stream runs: the scrollback scrolls.
    const viewport = activePane(page).locator(".xterm-viewport");
    await waitFor(
      () => viewport.evaluate((el) => el.scrollHeight > el.clientHeight * 4),
      Boolean,
      "a scrollback to scroll",
    );
    const top = await viewport.evaluate((el) => {
      el.scrollTop = 0;
      return el.scrollTop;
    });
    assert.equal(top, 0);
    const text = await waitFor(
      () => paneText(page),
      (t) => t.includes("stream-end-42"),
      "the end of the stream",
      {
        tries: 600,
        intervalMs: 250,
      },
    );
    const lines = text.split("\n").map((l) => l.trim());
    assertStreamInOrder(lines, "stream-end-42", { last, atLeast: 30_000, log: backend.log() });
  });

  it("holds a flood to what a slow page can draw, so an interrupt's answer follows close behind", async () => {
    const id = await openShell(page);
    await activePane(page).getByTestId("xterm-host").click();
    // A page that draws slowly, as one on a busy machine does.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 8 });
    try {
      await page.keyboard.type("seq 1 999999999");
      await page.keyboard.press("Enter");
      const tail = () =>
        activePane(page)
          .getByTestId("xterm-host")
          .evaluate((el) => el.readBuffer(200));
      // Well into the flood: far more has gone by than the page may be behind.
      await waitFor(tail, (t) => highestNumberLine(t) > 300_000, "a flood on screen", { tries: 600, intervalMs: 100 });
      // What the screen shows when the page sends the interrupt: how long a
      // loaded machine takes to get the key press to the page is not the
      // program's to answer for.
      await page.evaluate((sid) => {
        const send = WebSocket.prototype.send;
        window.__atInterrupt = null;
        WebSocket.prototype.send = function (data) {
          let frame;
          try {
            frame = typeof data === "string" ? JSON.parse(data) : null;
          } catch {
            frame = null;
          }
          const bytes = frame?.cmd === "send_input" ? atob(frame.args?.data_b64 ?? frame.args?.dataB64 ?? "") : "";
          if (window.__atInterrupt === null && bytes.includes("\x03")) {
            window.__atInterrupt = document
              .querySelector(`[data-testid="terminal-pane"][data-session-id="${sid}"] [data-testid="xterm-host"]`)
              .readBuffer(200);
            WebSocket.prototype.send = send;
          }
          return send.call(this, data);
        };
      }, id);
      await page.keyboard.press("Control+c");
      await page.keyboard.type("echo after-$((2*3))");
      await page.keyboard.press("Enter");
      await waitForText(page, "after-6", id);
      const before = highestNumberLine((await page.evaluate(() => window.__atInterrupt)) ?? "");
      assert.ok(before > 300_000, `the flood on screen when the interrupt went out: ${before}`);
      // What the page still drew of the flood after the interrupt was pressed.
      const text = await paneText(page, id);
      const interrupted = highestNumberLine(text.slice(0, text.indexOf("^C")));
      let drawnAfter = 0;
      for (let n = before + 1; n <= interrupted; n++) drawnAfter += String(n).length + 2;
      assert.ok(
        drawnAfter < 2 * 1024 * 1024,
        `${drawnAfter} bytes of the flood (lines ${before} to ${interrupted}) stood between the interrupt and the screen`,
      );
    } finally {
      await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
      await cdp.detach();
    }
  });

  it("finds text in the scrollback", async () => {
    await run(page, "for i in 1 2 3; do echo needle-$i; done; echo search-done", "search-done");
    await page.keyboard.press("Control+f");
    await visible(page.getByTestId("search-overlay"));
    await page.getByTestId("search-input").fill("needle-");
    await waitFor(
      () => page.getByTestId("search-count").innerText(),
      (t) => /^\d+\/\d+$/.test(t),
      "a match count",
    );
    const [, total] = (await page.getByTestId("search-count").innerText()).split("/");
    assert.ok(Number(total) >= 3, `at least the three printed needles, got ${total}`);
    await page.getByTestId("search-input").fill("no-such-text-anywhere");
    await waitFor(
      () => page.getByTestId("search-count").innerText(),
      (t) => t === "0/0",
      "no matches",
    );
    await page.keyboard.press("Escape");
    await hidden(page.getByTestId("search-overlay"));
  });

  it("reviews a multi-line paste: edits change what is sent, cancel sends nothing", async () => {
    const pasteInto = async (text) => {
      await page.evaluate((t) => navigator.clipboard.writeText(t), text);
      await page.keyboard.press("Control+Shift+V");
    };
    await pasteInto("echo one-a\necho two-b\necho three-c\n");
    const dialog = page.getByTestId("paste-review-dialog");
    await visible(dialog);
    assert.match(await dialog.innerText(), /contains\s*3\s*lines/);
    await page.getByRole("button", { name: "Cancel" }).click();
    await hidden(dialog);

    await pasteInto("echo first-x\necho second-y\n");
    await visible(dialog);
    await page.getByTestId("paste-find-toggle").click();
    // The find field takes the focus a frame after it opens; typing elsewhere
    // before that would land in it.
    const findInput = page.getByTestId("paste-find-input");
    await waitFor(
      () => findInput.evaluate((el) => el === document.activeElement),
      (focused) => focused,
      "the find field to take the focus",
      { tries: 300, intervalMs: 100 },
    );
    await findInput.fill("second");
    await page.getByTestId("paste-replace-input").fill("edited");
    await page.getByTestId("paste-replace-all").click();
    await page.getByTestId("paste-confirm").click();
    await hidden(dialog);
    await waitForText(page, "edited-y");
    const text = await paneText(page);
    assert.ok(!text.includes("one-a"), "the cancelled paste was not sent");
    assert.ok(!/^second-y/m.test(text), "the unedited line was not sent");

    await pasteInto("echo single-line-paste");
    await waitForText(page, "echo single-line-paste");
    await page.keyboard.press("Enter");
    await waitForText(page, "\nsingle-line-paste");
  });

  it("shows the end of a shell and starts a new one on Enter", async () => {
    // The pane says so in its status line, outside the terminal's buffer.
    await page.keyboard.type("exit");
    await page.keyboard.press("Enter");
    await visible(page.getByTestId("terminal-status"));
    assert.match(
      await page.getByTestId("terminal-status").innerText(),
      /the shell exited — press Enter for a new shell/,
    );
    await page.keyboard.press("Enter");
    await hidden(page.getByTestId("terminal-status"));
    await run(page, "echo back-$((2+3))", "back-5");
  });

  it("offers no broadcast target among local shells and runs button-bar strings as written", async () => {
    // Local shells are no broadcast targets: the bar offers none.
    await openShell(page);
    await page.evaluate(() => {
      const key = "velmora.preferences";
      const p = JSON.parse(localStorage.getItem(key) ?? "{}");
      localStorage.setItem(key, JSON.stringify({ ...p, showBroadcastBar: true, showButtonBar: true }));
    });
    await page.reload();
    await visible(page.getByTestId("broadcast-bar"));
    assert.equal(
      await page.getByTestId("broadcast-input").getAttribute("placeholder"),
      "No live sessions to broadcast to",
    );

    await page
      .getByRole("tab", { name: /terminal/i })
      .first()
      .click();
    const id = await openShell(page);
    await page.getByTestId("button-bar").click({ button: "right", position: { x: 5, y: 5 } });
    await page.getByRole("menuitem", { name: "New button…" }).click();
    await page.getByLabel("Label").fill("greet");
    await page.getByLabel("String").fill("echo button-$((4*5))\\r");
    await page.getByTestId("map-button-save").click();
    await page.getByTestId("button-bar-button").click();
    await waitForText(page, "button-20", id);

    await page.getByTestId("button-bar").click({ button: "right", position: { x: 5, y: 5 } });
    await page.getByRole("menuitem", { name: "New button…" }).click();
    await page.getByLabel("Label").fill("two");
    await page.getByLabel("String").fill("echo l-one\\recho l-two\\r");
    await page.getByTestId("map-button-save").click();
    // A string the user wrote runs as written, several lines included, without a review.
    await page.getByTestId("button-bar-button").nth(1).click();
    await waitForText(page, "\nl-two", id);
    assert.equal(await page.getByTestId("paste-review-dialog").count(), 0);

    // The clipboard of a \v step is a paste like any other: several lines
    // wait for the review, and its cancel ends the run there.
    await page.getByTestId("button-bar").click({ button: "right", position: { x: 5, y: 5 } });
    await page.getByRole("menuitem", { name: "New button…" }).click();
    await page.getByLabel("Label").fill("clip");
    await page.getByLabel("String").fill("\\vecho after-$((3*3))\\r");
    await page.getByTestId("map-button-save").click();
    await page.evaluate(() => navigator.clipboard.writeText("echo clip-$((1+1))\necho clip-$((1+2))\n"));
    const review = page.getByTestId("paste-review-dialog");
    await page.getByTestId("button-bar-button").nth(2).click();
    await visible(review);
    assert.match(await review.innerText(), /contains\s*2\s*lines/);
    await review.getByRole("button", { name: "Cancel" }).click();
    await hidden(review);
    await page.getByTestId("button-bar-button").nth(2).click();
    await visible(review);
    await page.getByTestId("paste-confirm").click();
    await hidden(review);
    await waitForText(page, "\nafter-9", id);
    const shown = await paneText(page, id);
    assert.ok(shown.includes("\nclip-2") && shown.includes("\nclip-3"), shown);
    assert.equal(shown.match(/^after-9/gm)?.length, 1, "the cancelled run sent nothing after its paste");

    // More buttons than the strip shows: arrows scroll it.
    const strip = page.getByTestId("button-bar-strip");
    const left = page.getByRole("button", { name: "Scroll buttons left" });
    const right = page.getByRole("button", { name: "Scroll buttons right" });
    assert.equal(await right.count(), 0, "no arrows while the buttons fit");
    await page.evaluate(() => {
      const key = "velmora.preferences";
      const p = JSON.parse(localStorage.getItem(key) ?? "{}");
      const bar = p.buttonBars[0];
      for (let i = 0; i < 30; i++)
        bar.buttons.push({ id: `many-${i}`, label: `show interfaces ${i}`, value: `echo many-${i}\\r` });
      localStorage.setItem(key, JSON.stringify(p));
    });
    await page.reload();
    await visible(right);
    assert.ok(await left.isDisabled(), "nothing to the left yet");
    await right.click();
    await waitFor(
      () => strip.evaluate((el) => el.scrollLeft),
      (x) => x > 0,
      "the strip scrolled right",
    );
    await waitFor(() => left.isEnabled(), Boolean, "the left arrow enabled");
    await screenshot(page, "button-bar-arrows.png");
    await page
      .getByRole("tab", { name: /terminal/i })
      .first()
      .click();
    await visible(page.getByTestId("terminal-sidebar"));
  });

  it("colours device output by the device's vendor and draws in the dark and light themes", async () => {
    const id = await openShell(page);
    const pane = page.locator(`[data-testid="terminal-pane"][data-session-id="${id}"]`);
    await visible(pane.getByText("syntax highlighting"));
    await run(
      page,
      "printf '%s\\n' 'Gi0/1 is up, line protocol is down' '%LINK-3-UPDOWN: Interface Gi0/2 connected' '0 input errors, 5 CRC errors' 'Neighbor 10.0.0.2 vlan 20 CRITICAL' hl-done",
      "hl-done",
      id,
    );
    const text = await paneText(page, id);
    assert.ok(text.includes("Gi0/1 is up, line protocol is down"), "colours change no text");
    assert.ok(!text.includes("[31m"), "colour sequences are not shown as text");
    await screenshot(page, "terminal-highlight-dark.png");
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByTestId("general-theme-select").click();
    await page.getByRole("option", { name: /GitHub Light/ }).click();
    await page.getByTestId("settings-dialog").getByRole("button", { name: "Close", exact: true }).click();
    await hidden(page.getByTestId("settings-dialog"));
    await screenshot(page, "terminal-highlight-light.png");
  });
});

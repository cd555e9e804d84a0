// The terminal workspace over SSH against a real OpenSSH sshd on loopback:
// the host-key question, size, search, copy and paste, paste review, a
// 50 MB stream, a flood held at the device, tabs that end and reconnect, broadcast and button bars, and
// pictures of the pane in the dark and light themes.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import {
  SKIP_REASON,
  assertStreamInOrder,
  closeBrowser,
  closeOverlays,
  dragTabToPaneEdge,
  openPage,
  screenshot,
  startBackend,
  startSshLab,
  waitFor,
} from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 20_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });
const POLL = { tries: 200, intervalMs: 100 };

const tabs = (page) => page.locator('[data-testid^="session-tab-"]');
const tabIds = async (page) =>
  (await tabs(page).evaluateAll((els) => els.map((e) => e.dataset.testid))).map((t) => t.slice("session-tab-".length));
const paneOf = (page, id) => page.locator(`[data-testid="terminal-pane"][data-session-id="${id}"]`);
const bufferOf = (page, id) =>
  paneOf(page, id)
    .getByTestId("xterm-host")
    .evaluate((el) => el.readBuffer())
    .catch(() => "");
/** The lines of a pane's buffer, right-trimmed. */
const linesOf = async (page, id) => (await bufferOf(page, id)).split("\n").map((l) => l.trimEnd());

/** Waits until a line of the pane's buffer is exactly `line`: shell output, never the typed command. */
const waitForLine = (page, id, line, what = line) =>
  waitFor(
    () => linesOf(page, id),
    (lines) => lines.includes(line),
    `the line ${what}`,
    POLL,
  );

const waitForPrompt = (page, id) =>
  waitFor(
    () => bufferOf(page, id),
    (t) => /[$#]\s*$/.test(t),
    "the remote prompt",
    { tries: 300, intervalMs: 100 },
  );

/** Types a command into a pane and waits for a line of its output. */
async function run(page, id, command, outputLine) {
  await paneOf(page, id).getByTestId("xterm-host").click();
  await page.keyboard.type(command);
  await page.keyboard.press("Enter");
  await waitForLine(page, id, outputLine);
}

/** Opens the device from the sidebar; with `hostKey`, answers the host-key question that comes first. */
async function connect(page, deviceId, { hostKey } = {}) {
  const before = await tabIds(page);
  await page.getByTestId(`device-row-${deviceId}`).dblclick();
  if (hostKey) await hostKey(page.getByTestId("host-key-dialog"));
  const ids = await waitFor(
    () => tabIds(page),
    (list) => list.length === before.length + 1,
    "a new session tab",
    POLL,
  );
  const id = ids.find((i) => !before.includes(i));
  await waitForPrompt(page, id);
  return id;
}

async function chooseTheme(page, name, mode) {
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByTestId("general-theme-select").click();
  await page.getByRole("option", { name }).click();
  await page.getByTestId("settings-dialog").getByRole("button", { name: "Close", exact: true }).click();
  await hidden(page.getByTestId("settings-dialog"));
  const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
  assert.equal(dark, mode === "dark", `${name} is a ${mode} theme`);
}

/** Sends one command on a page socket of its own, as the page frames it, and returns the reply frame. */
function invoke(page, pageUrl, cmd, args) {
  const { host, hash } = new URL(pageUrl);
  const url = `ws://${host}/ipc?${hash.slice(1)}`;
  return page.evaluate(
    ({ url, cmd, args }) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        const timer = setTimeout(() => {
          ws.close();
          reject(new Error(`no reply to ${cmd}`));
        }, 30_000);
        ws.onerror = () => reject(new Error("the socket failed"));
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd, args }));
        ws.onmessage = (m) => {
          const data = JSON.parse(m.data);
          const frame = (Array.isArray(data) ? data : [data]).find((f) => f.id === 1);
          if (!frame) return;
          clearTimeout(timer);
          ws.close();
          resolve(frame);
        };
      }),
    { url, cmd, args },
  );
}

describe("the terminal workspace over SSH", { skip: SKIP_REASON, timeout: 600_000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-sshterm-"));
  let sshd;
  let backend;
  let view;
  let page;
  let first;

  before(async () => {
    sshd = await startSshLab(dir);
    const inventory = sshd.inventory([{ id: "lab" }, { id: "lab-hl", lines: ["syntax_highlighting = true"] }]);
    backend = await startBackend({ SHELL: "/bin/bash" }, { inventory });
    view = await openPage(backend, { width: 1280, height: 800 });
    page = view.page;
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    // A served page has no View menu: the palette switches the bars on.
    await visible(page.getByTestId("device-sidebar"));
    for (const [search, item] of [
      ["toggle button bar", "toggle-button-bar"],
      ["toggle broadcast bar", "toggle-broadcast-bar"],
    ]) {
      await page.keyboard.press("Control+k");
      await visible(page.getByTestId("command-palette-list"));
      await page.keyboard.type(search);
      await page.getByTestId(`command-item-${item}`).click();
      await hidden(page.getByTestId("command-palette-list"));
    }
    await visible(page.getByTestId("broadcast-bar"));
    await visible(page.getByTestId("button-bar"));
  });
  beforeEach(() => (page ? closeOverlays(page) : undefined));

  after(async () => {
    await view?.close();
    await backend?.stop();
    await sshd?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("asks about a new host key in both themes, connects nowhere when refused and opens a prompt once trusted", async () => {
    const where = new RegExp(`127\\.0\\.0\\.1:${sshd.port}`);
    assert.ok(
      await page.evaluate(() => document.documentElement.classList.contains("dark")),
      "the default theme is dark",
    );
    await page.getByTestId("device-row-lab").dblclick();
    const dialog = page.getByTestId("host-key-dialog");
    await visible(dialog);
    assert.match(await dialog.innerText(), where);
    assert.match(await dialog.innerText(), /Verify host key/);
    await screenshot(page, "ssh-host-key-dark.png");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await hidden(dialog);
    await visible(page.getByText(`user declined to trust the host key for 127.0.0.1:${sshd.port}`).first());
    assert.equal(await tabs(page).count(), 0);

    await chooseTheme(page, /GitHub Light/, "light");
    first = await connect(page, "lab", {
      hostKey: async (d) => {
        await visible(d);
        assert.match(await d.innerText(), where);
        await screenshot(page, "ssh-host-key-light.png");
        await page.getByTestId("host-key-trust").click();
        await hidden(d);
      },
    });
    await run(page, first, "echo remote-$((6*7))", "remote-42");
    assert.deepEqual(view.pageErrors, []);
  });

  it("keeps the remote size in step with the window and finds text in the scrollback", async () => {
    const sizes = async () =>
      [...(await bufferOf(page, first)).matchAll(/^(\d+) (\d+)\s*\n\s*size-(\d+)$/gm)].map((m) =>
        m.slice(1).map(Number),
      );
    await run(page, first, "stty size; echo size-$((1+0))", "size-1");
    const [rows, cols] = (await sizes()).at(-1);
    await page.setViewportSize({ width: 900, height: 560 });
    // The pane refits, then sends the new size once the grid has settled; ask until the session sees it.
    let n = 1;
    await waitFor(
      async () => {
        n += 1;
        await run(page, first, `stty size; echo size-$((${n}+0))`, `size-${n}`);
        return (await sizes()).at(-1);
      },
      ([r, c]) => r < rows && c < cols,
      "stty size to follow the smaller window",
      { tries: 10, intervalMs: 200 },
    );
    await page.setViewportSize({ width: 1280, height: 800 });
    await waitFor(
      async () => {
        n += 1;
        await run(page, first, `stty size; echo size-$((${n}+0))`, `size-${n}`);
        return (await sizes()).at(-1);
      },
      ([r, c]) => r === rows && c === cols,
      "stty size back at the first window's size",
      { tries: 10, intervalMs: 200 },
    );

    await run(page, first, "for i in 1 2 3; do echo needle-$((i*100)); done", "needle-300");
    await page.keyboard.press("Control+f");
    const overlay = page.getByTestId("search-overlay");
    await visible(overlay);
    const count = () => page.getByTestId("search-count").innerText();
    await page.getByTestId("search-input").fill("needle-");
    const found = await waitFor(count, (t) => /^\d+\/\d+$/.test(t), "a match count");
    // The typed loop holds "needle-" once, each of its three output lines once.
    assert.equal(found.split("/")[1], "4");
    await page.getByTestId("search-input").press("Enter");
    await waitFor(count, (t) => t !== found && /^\d+\/4$/.test(t), "the next match");
    await page.getByTestId("search-input").fill("needle-200");
    await waitFor(count, (t) => t === "1/1", "one match for one printed line");
    await page.getByTestId("search-input").fill("no-such-text-anywhere");
    await waitFor(count, (t) => t === "0/0", "no matches");
    await page.keyboard.press("Escape");
    await hidden(overlay);
    // Ctrl+K in the focused terminal opens the palette instead of reaching the session.
    await page.keyboard.press("Control+k");
    await visible(page.getByTestId("command-palette-list"));
    await page.keyboard.press("Escape");
    await hidden(page.getByTestId("command-palette-list"));
    // Ctrl+F never reached the session: the shell still runs what is typed next.
    await run(page, first, "echo after-search-$((2*2))", "after-search-4");
  });

  it("copies a selection and pastes one line straight into the session", async () => {
    // Clear the screen so that the word to copy sits on its first row.
    await run(
      page,
      first,
      "printf '\\033[H\\033[2J'; echo copy-$((7*6))-tok; stty size; echo sized-$((5+5))",
      "sized-10",
    );
    const [rows, cols] = (await linesOf(page, first))
      .findLast((l) => /^\d+ \d+$/.test(l))
      .split(" ")
      .map(Number);
    const screen = await paneOf(page, first).locator(".xterm-screen").boundingBox();
    const cell = { w: screen.width / cols, h: screen.height / rows };
    await page.mouse.dblclick(screen.x + cell.w * 3.5, screen.y + cell.h / 2);
    await page.keyboard.press("Control+Shift+C");
    await waitFor(
      () => page.evaluate(() => navigator.clipboard.readText()),
      (t) => t === "copy-42-tok",
      "the copied word",
    );

    await page.keyboard.type("echo pasted-");
    await page.keyboard.press("Control+Shift+V");
    await waitFor(
      () => bufferOf(page, first),
      (t) => t.includes("echo pasted-copy-42-tok"),
      "the pasted word at the prompt",
    );
    assert.equal(await page.getByTestId("paste-review-dialog").count(), 0, "one line needs no review");
    await page.keyboard.press("Enter");
    await waitForLine(page, first, "pasted-copy-42-tok");
  });

  it("reviews a three-line paste: cancel sends nothing and the edited text is what runs", async () => {
    const paste = async (text) => {
      await page.evaluate((t) => navigator.clipboard.writeText(t), text);
      await paneOf(page, first).getByTestId("xterm-host").click();
      await page.keyboard.press("Control+Shift+V");
    };
    const lines = "echo r1-$((1+1))\necho r2-$((2+2))\necho r3-$((3+3))";
    const dialog = page.getByTestId("paste-review-dialog");

    await paste(lines);
    await visible(dialog);
    assert.match(await dialog.innerText(), /contains\s*3\s*lines/);
    assert.equal(await page.getByTestId("paste-edit-textarea").inputValue(), lines);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await hidden(dialog);
    await run(page, first, "echo cancelled-$((8+1))", "cancelled-9");
    assert.ok(!(await bufferOf(page, first)).includes("r1-"), "the cancelled paste sent nothing");

    await paste(lines);
    await visible(dialog);
    await page.getByTestId("paste-edit-textarea").fill(lines.replace("echo r2-$((2+2))", "echo edited-$((5*5))"));
    await page.getByTestId("paste-confirm").click();
    await hidden(dialog);
    await waitFor(
      () => bufferOf(page, first),
      (t) => t.includes("echo r3-$((3+3))"),
      "the pasted text at the prompt",
    );
    await page.keyboard.press("Enter");
    await waitForLine(page, first, "r3-6");
    const out = await linesOf(page, first);
    assert.ok(out.includes("r1-2") && out.includes("edited-25"), "every edited line ran");
    assert.ok(!out.includes("r2-4") && !out.some((l) => l.includes("r2-$")), "the replaced line was not sent");
  });

  it("shows 50 MB of remote output in order up to its last number while the page keeps scrolling", async () => {
    // `seq 1 6400000` prints 50,088,897 bytes.
    const last = 6_400_000;
    const pane = paneOf(page, first);
    await pane.getByTestId("xterm-host").click();
    await page.keyboard.type(`seq 1 ${last}; echo stream-end-$((40+2))`);
    await page.keyboard.press("Enter");

    // While the stream runs the page answers the wheel: the view leaves the end and stays off it.
    const viewport = pane.locator(".xterm-viewport");
    await waitFor(
      () => viewport.evaluate((el) => el.scrollHeight > el.clientHeight * 50),
      Boolean,
      "a long scrollback",
      POLL,
    );
    await pane.hover();
    const offEnd = () => viewport.evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop);
    // The widget drops a wheel turn that lands while it moves the view itself; a user turns again.
    await waitFor(
      async () => {
        await page.mouse.wheel(0, -4000);
        return waitFor(offEnd, (px) => px > 1000, "the view off the end", { tries: 10, intervalMs: 100 }).catch(
          () => 0,
        );
      },
      (px) => px > 1000,
      "the view scrolled back from the end",
      { tries: 5, intervalMs: 100 },
    );
    assert.ok(
      !(await bufferOf(page, first)).includes("stream-end-42"),
      "the stream was still running while the view scrolled",
    );

    const lines = await waitFor(
      () => linesOf(page, first),
      (l) => l.includes("stream-end-42"),
      "the end of the stream",
      {
        tries: 1200,
        intervalMs: 250,
      },
    );
    assertStreamInOrder(lines, "stream-end-42", { last, atLeast: 30_000, log: backend.log() });

    // The session's scrollback holds the skipped bytes: its newest lines are complete and in order.
    const saved = path.join(dir, "stream.txt");
    const reply = await invoke(page, backend.url, "export_session", {
      args: { session_id: first, destination: saved, encryption: { kind: "none" } },
    });
    assert.ok("ok" in reply, `export_session: ${JSON.stringify(reply.err)}`);
    const text = fs.readFileSync(saved, "utf8").split(/\r?\n/);
    const retained = text
      .slice(0, text.indexOf("stream-end-42"))
      .filter((l) => /^\d+$/.test(l))
      .map(Number);
    assert.ok(retained.length > 32_000, `the scrollback holds ${retained.length} numbers`);
    assert.equal(retained.at(-1), last);
    for (let i = 1; i < retained.length; i++) {
      if (retained[i] !== retained[i - 1] + 1)
        assert.fail(`${retained[i]} follows ${retained[i - 1]} in the scrollback`);
    }
    assert.deepEqual(view.pageErrors, []);
  });

  it("holds a flood at the device while the page draws, and an interrupt ends it", async () => {
    const pidFile = path.join(dir, "flood.pid");
    await paneOf(page, first).getByTestId("xterm-host").click();
    await page.keyboard.type(`sh -c 'echo $$ > ${pidFile}; exec yes flood-line'`);
    await page.keyboard.press("Enter");
    const pid = await waitFor(
      () => (fs.existsSync(pidFile) ? fs.readFileSync(pidFile, "utf8").trim() : ""),
      (p) => p !== "",
      "the flood's process",
      POLL,
    );
    // The device waits: the program sleeps in a write, and writes nothing more, while the page draws.
    const proc = (name) => {
      try {
        return fs.readFileSync(`/proc/${pid}/${name}`, "utf8");
      } catch {
        return "";
      }
    };
    let written = -1;
    await waitFor(
      () => {
        const state = proc("stat").split(") ")[1]?.[0];
        const wchan = proc("wchan");
        const now = Number(proc("io").match(/^wchar: (\d+)$/m)?.[1] ?? -2);
        const still = now === written && state === "S" && (wchan.includes("write") || wchan === "wait_woken");
        written = now;
        return still;
      },
      (still) => still,
      "the flood held at the device",
      { tries: 600, intervalMs: 100 },
    );
    await page.keyboard.press("Control+c");
    await page.keyboard.type("echo after-$((2*3))");
    await page.keyboard.press("Enter");
    await waitForLine(page, first, "after-6");
    assert.equal(proc("stat"), "", "the flood ended");
    assert.deepEqual(view.pageErrors, []);
  });

  it("runs three sessions in tabs; a session that ends says so and Enter reconnects it in place", async () => {
    const second = await connect(page, "lab");
    const third = await connect(page, "lab");
    assert.deepEqual(await tabIds(page), [first, second, third]);
    for (const [i, id] of [first, second, third].entries()) {
      await page.getByTestId(`session-tab-${id}`).click();
      await run(page, id, `echo tab-$((${i + 1}*11))`, `tab-${(i + 1) * 11}`);
    }

    await page.getByTestId(`session-tab-${second}`).click();
    await paneOf(page, second).getByTestId("xterm-host").click();
    await page.keyboard.type("exit");
    await page.keyboard.press("Enter");
    const status = paneOf(page, second).getByTestId("terminal-status");
    await visible(status);
    assert.equal(await status.innerText(), "session ended: remote closed the channel — press Enter to reconnect");
    assert.match(await paneOf(page, second).innerText(), /ended:\s*lab/);

    await page.keyboard.press("Enter");
    const ids = await waitFor(
      () => tabIds(page),
      (list) => list.length === 3 && !list.includes(second),
      "the reconnected tab",
    );
    const again = ids[1];
    assert.deepEqual([ids[0], ids[2]], [first, third], "the tab keeps its place");
    await waitForPrompt(page, again);
    assert.equal(await paneOf(page, again).getByTestId("terminal-status").count(), 0);
    await run(page, again, "echo back-$((4+5))", "back-9");
    assert.match(await paneOf(page, again).innerText(), /connected:\s*lab/);

    // The palette closes a tab and connects a device through the same operations as the session panel.
    const palette = async (search, item) => {
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press("Control+k");
      await visible(page.getByTestId("command-palette-list"));
      await page.keyboard.type(search);
      await page.getByTestId(`command-item-${item}`).click();
      await hidden(page.getByTestId("command-palette-list"));
    };
    await palette("close", `session-close-${third}`);
    await waitFor(
      () => tabIds(page),
      (list) => list.length === 2 && !list.includes(third),
      "the closed tab gone",
      POLL,
    );
    await palette("connect to lab", "device-connect-lab");
    const reopened = await waitFor(
      () => tabIds(page),
      (list) => list.length === 3,
      "the palette's new tab",
      POLL,
    );
    await waitForPrompt(page, reopened[2]);
  });

  it("broadcasts one line to the targeted sessions and sends a button's stored string to the focused one", async () => {
    const [a, b, c] = await tabIds(page);
    await page.getByTestId("broadcast-targets").click();
    await page.getByTestId(`broadcast-target-${c}`).uncheck();
    await page.keyboard.press("Escape");
    await waitFor(
      () => page.getByTestId("broadcast-targets").innerText(),
      (t) => /Sending to 2 of 3/.test(t),
      "two targets",
    );
    await page.getByTestId("broadcast-input").fill("echo bc-$((3*3))");
    await page.getByTestId("broadcast-input").press("Enter");
    await waitForLine(page, a, "bc-9");
    await waitForLine(page, b, "bc-9");
    assert.equal(await page.getByTestId("broadcast-input").inputValue(), "");
    // The excluded session got nothing: what it runs next is all it shows.
    await page.getByTestId(`session-tab-${c}`).click();
    await run(page, c, "echo still-$((1+2))", "still-3");
    assert.ok(!(await bufferOf(page, c)).includes("bc-"), "the excluded session received no broadcast");

    await page.getByTestId("button-bar").click({ button: "right", position: { x: 5, y: 5 } });
    await page.getByRole("menuitem", { name: "New button…" }).click();
    await page.getByLabel("Label").fill("quarter");
    await page.getByLabel("String").fill("echo btn-$((5*5))\\r");
    await page.getByTestId("map-button-save").click();
    await page.getByTestId(`session-tab-${b}`).click();
    await paneOf(page, b).getByTestId("xterm-host").click();
    await page.getByTestId("button-bar-button").click();
    await waitForLine(page, b, "btn-25");
    for (const other of [a, c])
      assert.ok(!(await bufferOf(page, other)).includes("btn-"), "only the focused session ran it");
    assert.deepEqual(view.pageErrors, []);
  });

  it("runs a button string with a delay as written, without a question, and leaves Ctrl+J to the frame", async () => {
    const [id] = await tabIds(page);
    await page.getByTestId(`session-tab-${id}`).click();
    await page.getByTestId("button-bar").click({ button: "right", position: { x: 5, y: 5 } });
    await page.getByRole("menuitem", { name: "New button…" }).click();
    await page.getByLabel("Label").fill("two-step");
    await page.getByLabel("String").fill("echo step-$((2+3))\\r\\pecho step-$((4+4))\\r");
    await page.getByTestId("map-button-save").click();
    await paneOf(page, id).getByTestId("xterm-host").click();
    await page.getByTestId("button-bar-button").filter({ hasText: "two-step" }).click();
    await waitForLine(page, id, "step-5");
    await waitForLine(page, id, "step-8");
    assert.equal(await page.getByTestId("paste-review-dialog").count(), 0, "a written string is not reviewed");

    // Ctrl+J toggles the chat from a focused terminal and sends the shell nothing:
    // "echo a", Ctrl+J, "b" is one line, "echo ab", not two.
    const chatOpen = async () => (await page.getByTestId("chat-panel").count()) > 0;
    const wasOpen = await chatOpen();
    await paneOf(page, id).getByTestId("xterm-host").click();
    await page.keyboard.type("echo jay-a");
    await page.keyboard.press("Control+j");
    await waitFor(chatOpen, (open) => open !== wasOpen, "the chat panel toggled");
    await paneOf(page, id).getByTestId("xterm-host").click();
    await page.keyboard.type("b");
    await page.keyboard.press("Enter");
    await waitForLine(page, id, "jay-ab");
    assert.ok(!(await linesOf(page, id)).includes("jay-a"), "Ctrl+J reached the shell");
    await page.keyboard.press("Control+j");
    await waitFor(chatOpen, (open) => open === wasOpen, "the chat panel back");
    assert.deepEqual(view.pageErrors, []);
  });

  it("draws highlighted device output and a split layout in the light and dark themes", async () => {
    const [a] = await tabIds(page);
    const hl = await connect(page, "lab-hl");
    await visible(paneOf(page, hl).getByText("syntax highlighting"));
    const sample = [
      "Gi0/1 is up, line protocol is down",
      "  0 input errors, 5 CRC errors",
      "neighbor 10.0.0.2 vlan 20 state ESTABLISHED",
      "WARNING: fan 2 FAILED, temperature CRITICAL",
    ];
    await run(page, hl, `printf '%s\\n' ${sample.map((l) => `'${l}'`).join(" ")} hl-done`, "hl-done");
    const lines = await linesOf(page, hl);
    for (const l of sample) assert.ok(lines.includes(l), `colours change no text: ${l}`);
    await screenshot(page, "ssh-highlight-light.png");
    await chooseTheme(page, /Velmora Default/, "dark");
    await screenshot(page, "ssh-highlight-dark.png");

    // Drop the highlighted session's tab on the right edge of the first session's pane.
    await page.getByTestId(`session-tab-${a}`).click();
    await dragTabToPaneEdge(page, hl, "right");
    await waitFor(
      () => page.locator('[data-testid="terminal-pane"]:visible').count(),
      (n) => n === 2,
      "two panes side by side",
    );
    const [left, rightPane] = await Promise.all([paneOf(page, a).boundingBox(), paneOf(page, hl).boundingBox()]);
    assert.ok(rightPane.x >= left.x + left.width - 1, "the dropped pane sits to the right");
    await run(page, hl, "echo split-$((9+9)) is up", "split-18 is up");
    await screenshot(page, "ssh-split-dark.png");
    await chooseTheme(page, /GitHub Light/, "light");
    await screenshot(page, "ssh-split-light.png");
    assert.deepEqual(view.pageErrors, []);
  });
});

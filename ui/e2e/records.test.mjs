// Session records from a terminal tab against the real backend and an SSH
// session on a real sshd: a session log, plain and age-encrypted exports,
// command captures, a collection and the diff of two captures. The served
// program has no window, so the page asks for each file's path itself.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import {
  SKIP_REASON,
  closeBrowser,
  closeOverlays,
  dragTabToPaneEdge,
  fillPathField,
  openPage,
  screenshot,
  startBackend,
  startSshLab,
  waitFor,
} from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 20_000;
// A capture waits for the device to fall quiet: seconds each on a loaded machine.
const CAPTURE_TIMEOUT = 90_000;
const visible = (locator, timeout = TIMEOUT) => locator.waitFor({ state: "visible", timeout });
const hidden = (locator, timeout = TIMEOUT) => locator.waitFor({ state: "hidden", timeout });
const poll = { tries: 200, intervalMs: 100 };

/** Opens the tab's context menu, as a right-click does, and takes one entry. */
async function tabMenu(page, sessionId, entry) {
  const tab = page.getByTestId(`session-tab-${sessionId}`);
  const box = await tab.boundingBox();
  await tab.dispatchEvent("contextmenu", {
    bubbles: true,
    cancelable: true,
    button: 2,
    clientX: box.x + 10,
    clientY: box.y + box.height / 2,
  });
  await page.getByRole("menuitem", { name: entry }).click();
}

async function pickOption(page, triggerTestId, name) {
  await page.getByTestId(triggerTestId).click();
  await page.getByRole("option", { name }).click();
}

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Decrypts an age file with the real `age -d`, which reads the passphrase from a terminal. */
function ageDecrypt(file, passphrase) {
  const out = `${file}.plain`;
  const ran = spawnSync("script", ["-qec", `age -d -o '${out}' '${file}'`, "/dev/null"], {
    input: `${passphrase}\n`,
    timeout: 30_000,
    encoding: "utf8",
  });
  assert.equal(ran.status, 0, `age -d failed: ${ran.stdout}${ran.stderr}`);
  return fs.readFileSync(out, "utf8");
}

describe("session records from the pane", { skip: SKIP_REASON, timeout: 420_000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-rec-"));
  const confFile = path.join(dir, "conf.txt");
  let downloads;
  let sshd;
  let backend;
  let view;
  let page;
  let sessionId;

  const pane = () => page.locator(`[data-testid="terminal-pane"][data-session-id="${sessionId}"]`);
  const paneText = () =>
    pane()
      .getByTestId("xterm-host")
      .evaluate((el) => el.readBuffer())
      .catch(() => "");
  const run = async (command, marker) => {
    await pane().getByTestId("xterm-host").click();
    await page.keyboard.type(command);
    await page.keyboard.press("Enter");
    await waitFor(
      async () => (await paneText()).slice(-4000),
      (t) => t.includes(marker),
      `pane text ${marker}`,
      poll,
    );
  };
  const dialog = () => page.getByTestId("captures-dialog");
  const prompt = () => page.getByTestId("path-prompt");
  const pathField = () => prompt().getByTestId("path-prompt-input");
  /** Answers the page's path field with `file`; the field must offer a path that matches `offered`. */
  const typePath = async (offered, file) => {
    await visible(prompt());
    assert.match(await pathField().inputValue(), offered);
    await (await fillPathField(page, file)).press("Enter");
    await hidden(prompt());
  };
  /** A pattern for a file in the Downloads folder whose name matches the pattern text `name`. */
  const inDownloads = (name) => new RegExp(`^${escapeRegExp(downloads)}/${name}$`);
  const captureRows = () => dialog().getByTestId("capture-row");

  before(async () => {
    sshd = await startSshLab(dir);
    backend = await startBackend({ SHELL: "/bin/bash" }, { inventory: sshd.inventory([{ id: "loopback" }]) });
    // Saved files start in the Downloads folder when there is one.
    downloads = path.join(backend.root, "home", "Downloads");
    fs.mkdirSync(downloads);
    view = await openPage(backend, { width: 1280, height: 860 });
    page = view.page;
    await visible(page.getByTestId("device-sidebar"));
    await page.getByTestId("device-row-loopback").dblclick();
    await visible(page.getByTestId("host-key-dialog"));
    await page.getByTestId("host-key-trust").click();
    const tab = page.locator('[data-testid^="session-tab-"]');
    await waitFor(
      () => tab.count(),
      (n) => n === 1,
      "a session tab",
    );
    sessionId = (await tab.first().getAttribute("data-testid")).slice("session-tab-".length);
    await waitFor(paneText, (t) => /[$#]\s*$/.test(t), "the remote prompt", poll);
  });
  beforeEach(() => (page ? closeOverlays(page) : undefined));

  after(async () => {
    await view?.close();
    await backend?.stop();
    await sshd?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("logs the session to a typed path from the tab's menu until logging stops", async () => {
    const logFile = path.join(dir, "session.log");
    const dot = page.getByTestId(`session-tab-${sessionId}`).getByTestId("tab-logging-dot");
    const offered = inDownloads("loopback-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d-\\d{3}Z\\.log");

    // The field offers a name in the Downloads folder and catches a path that is not a full one.
    await tabMenu(page, sessionId, "Log session to file...");
    await visible(prompt());
    assert.match(await prompt().innerText(), /^Log session to file\n/);
    assert.match(await pathField().inputValue(), offered);
    await screenshot(page, "path-prompt-log.png");
    // The name is selected, as in a save dialog: typing replaces it and keeps the folder and extension.
    await waitFor(
      () =>
        pathField().evaluate((el) =>
          document.activeElement === el ? el.value.slice(el.selectionStart, el.selectionEnd) : "",
        ),
      (selected) => /^loopback-[\dT-]+Z$/.test(selected),
      "the selected file name",
    );
    await page.keyboard.type("my-session");
    assert.equal(await pathField().inputValue(), path.join(downloads, "my-session.log"));
    await pathField().fill("session.log");
    await prompt().getByTestId("path-prompt-confirm").click();
    await visible(prompt().getByText("Type the full path, starting with /."));
    // Cancel does nothing.
    await prompt().getByRole("button", { name: "Cancel" }).click();
    await hidden(prompt());
    assert.equal(await dot.count(), 0);

    // The program's own settings file is refused with the reason.
    const settings = [fs.existsSync(backend.configPath), backend.readConfig()];
    await tabMenu(page, sessionId, "Log session to file...");
    await typePath(offered, backend.configPath);
    await visible(
      page.getByText(
        /^Could not start logging: cannot open log file: cannot write to .*: it is the program's own settings file/,
      ),
    );
    assert.equal(await dot.count(), 0);
    assert.deepEqual(
      [fs.existsSync(backend.configPath), backend.readConfig()],
      settings,
      "the settings file is untouched",
    );

    await tabMenu(page, sessionId, "Log session to file...");
    await typePath(offered, logFile);
    await visible(dot);

    await run("echo logged-$((40+2))", "logged-42");
    await waitFor(
      () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8") : ""),
      (t) => t.includes("logged-42"),
      "the log file's output",
      poll,
    );

    await tabMenu(page, sessionId, "Stop logging");
    await hidden(dot);
    const size = fs.statSync(logFile).size;
    await run("echo after-$((1+1))", "after-2");
    assert.ok(!fs.readFileSync(logFile, "utf8").includes("after-2"), "nothing is logged after the stop");
    assert.equal(fs.statSync(logFile).size, size);
  });

  it("exports the scrollback as text and age-encrypted to typed paths", async () => {
    await run("echo exported-$((3*3))", "exported-9");
    const exportDialog = page.getByTestId("export-scrollback-dialog");
    const confirm = exportDialog.getByTestId("export-confirm");
    const idle = () =>
      waitFor(
        async () => (await confirm.innerText()) === "Export" && (await confirm.isEnabled()),
        Boolean,
        "the idle Export button",
        poll,
      );
    const plainName = inDownloads("velmora-loopback-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.txt");

    // A cancelled path field leaves the export dialog open and idle.
    await tabMenu(page, sessionId, "Export scrollback...");
    await visible(exportDialog);
    assert.match(await exportDialog.innerText(), /Session:\s*loopback/);
    await confirm.click();
    await visible(prompt());
    assert.match(await prompt().innerText(), /^Save scrollback\n/);
    assert.match(await pathField().inputValue(), plainName);
    await prompt().locator("button", { hasText: "Cancel" }).click();
    await hidden(prompt());
    await idle();
    assert.ok(await exportDialog.isVisible());

    // The inventory is refused: the reason stays in the dialog, the file is untouched.
    const inventory = backend.readInventory();
    await confirm.click();
    await typePath(plainName, backend.inventoryPath);
    await visible(exportDialog.getByText(/^write failed: cannot write to .*: it is the program's own inventory/));
    await idle();
    assert.equal(backend.readInventory(), inventory);

    const plain = path.join(dir, "export.txt");
    await confirm.click();
    await typePath(plainName, plain);
    await hidden(exportDialog);
    await visible(page.getByText("Scrollback exported"));
    assert.ok(fs.readFileSync(plain, "utf8").includes("exported-9"));

    await tabMenu(page, sessionId, "Export scrollback...");
    await visible(exportDialog);
    await exportDialog.getByTestId("export-encrypt").check();
    const [pass, again] = [
      exportDialog.getByLabel("Passphrase", { exact: true }),
      exportDialog.getByLabel("Confirm passphrase"),
    ];
    await pass.fill("seven77");
    await again.fill("seven77");
    assert.ok(await confirm.isDisabled(), "seven characters are too short");
    // The greyed-out Export says why.
    await visible(exportDialog.getByText("The passphrase needs at least 8 characters (7 so far)."));
    await pass.fill("correct horse");
    await again.fill("correct hors");
    await visible(exportDialog.getByText("Passphrases don't match."));
    assert.ok(await confirm.isDisabled());
    await again.fill("correct horse");
    await hidden(exportDialog.getByText("Passphrases don't match."));
    const sealed = path.join(dir, "export.age");
    await confirm.click();
    await visible(prompt());
    assert.match(await prompt().innerText(), /^Save encrypted scrollback\n/);
    await typePath(inDownloads("velmora-loopback-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.age"), sealed);
    await hidden(exportDialog);
    // Sealing takes a while (scrypt); the file appears whole, by rename, when it is done.
    await waitFor(async () => fs.existsSync(sealed), Boolean, "the sealed export", { tries: 1200, intervalMs: 100 });
    const bytes = fs.readFileSync(sealed);
    assert.ok(bytes.subarray(0, 21).toString() === "age-encryption.org/v1", "the file is in the age format");
    assert.ok(!bytes.includes("exported-9"), "the output is not in the clear");
    assert.ok(ageDecrypt(sealed, "correct horse").includes("exported-9"));
  });

  it("captures commands and a collection, then diffs two captures", { timeout: 300_000 }, async () => {
    fs.writeFileSync(confFile, "hostname r1\nvlan 10\nntp server 10.0.0.1\n");
    await tabMenu(page, sessionId, "Compare captures / diff output...");
    await visible(dialog());
    await visible(dialog().getByText("No captures yet."));
    assert.equal(
      await dialog().getByTestId("capture-session-select").innerText(),
      "loopback",
      "the tab's session is preselected",
    );
    assert.match(await dialog().getByTestId("captures-footer").innerText(), /^Saved to .*\/Velmora\/captures$/);

    const commandInput = dialog().getByTestId("capture-command-input");
    assert.equal(await commandInput.inputValue(), "show running-config");
    await commandInput.fill(`  cat ${confFile}  `);
    await dialog().getByTestId("capture-run").click();
    await visible(page.getByText(`Captured "cat ${confFile}" from loopback`), CAPTURE_TIMEOUT);
    await waitFor(
      () => captureRows().count(),
      (n) => n === 1,
      "the first capture's row",
      poll,
    );

    fs.writeFileSync(confFile, "hostname r1\nvlan 20\nntp server 10.0.0.1\n");
    await dialog().getByTestId("capture-run").click();
    await waitFor(
      () => captureRows().count(),
      (n) => n === 2,
      "the second capture's row",
      { tries: 900, intervalMs: 100 },
    );

    // A collection: blank lines and spaces are dropped when it is saved.
    await dialog().getByTestId("collection-name-input").fill("  pair ");
    await dialog().getByTestId("collection-commands-input").fill("echo one-$((1+1))\n\n   echo two-$((2+1))  \n");
    await dialog().getByRole("button", { name: "Save" }).click();
    const row = dialog().getByTestId("collection-row");
    await waitFor(
      () => row.innerText(),
      (t) => /^pair \(2\)/.test(t),
      "the saved collection",
      poll,
    );
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("velmora.collections")));
    assert.deepEqual(
      stored.map((c) => [c.name, c.commands]),
      [["pair", ["echo one-$((1+1))", "echo two-$((2+1))"]]],
    );
    await row.getByRole("button", { name: "Run" }).click();
    await visible(page.getByText('Ran "pair" — 2 captures'), CAPTURE_TIMEOUT);
    await waitFor(
      () => captureRows().count(),
      (n) => n === 4,
      "the collection's captures",
      poll,
    );
    const rowTexts = await captureRows().allInnerTexts();
    assert.ok(rowTexts[0].includes("echo two-$((2+1))"), `newest first: ${rowTexts[0]}`);
    assert.ok(rowTexts[1].includes("echo one-$((1+1))"));

    // The two captures of the file, older as A.
    const fileRows = rowTexts.filter((t) => t.includes(confFile)).map((t) => t.split("\n")[0].trim());
    assert.equal(fileRows.length, 2);
    const compare = dialog().getByTestId("diff-compare");
    await pickOption(page, "diff-a-select", fileRows[1]);
    await pickOption(page, "diff-b-select", fileRows[1]);
    assert.ok(await compare.isDisabled(), "the same capture twice cannot be compared");
    await pickOption(page, "diff-b-select", fileRows[0]);
    await compare.click();
    const output = dialog().getByTestId("diff-output");
    await visible(output);
    // A capture holds the command line and its output as text: no terminal
    // control sequences, no prompt after it.
    const [deleted, inserted, equal] = await Promise.all(
      ["delete", "insert", "equal"].map((op) => output.locator(`[data-op="${op}"]`).allInnerTexts()),
    );
    assert.ok(deleted.includes("- vlan 10") && !deleted.includes("- vlan 20"), `deleted: ${JSON.stringify(deleted)}`);
    assert.ok(
      inserted.includes("+ vlan 20") && !inserted.includes("+ vlan 10"),
      `inserted: ${JSON.stringify(inserted)}`,
    );
    assert.ok(equal.includes("  ntp server 10.0.0.1"), `equal: ${JSON.stringify(equal)}`);
    const lines = [...deleted, ...inserted, ...equal];
    assert.ok(
      lines.every((l) => !l.includes("\x1b") && !l.includes("[?2004") && !/[$#]\s*$/.test(l)),
      `lines: ${JSON.stringify(lines)}`,
    );
    assert.ok(
      fileRows.every((t) => / · \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(t)),
      `local time to the second: ${fileRows}`,
    );
    assert.match(
      await dialog().getByTestId("diff-summary").innerText(),
      new RegExp(`^\\+${inserted.length}\\s+-${deleted.length}$`),
    );
    await screenshot(page, "captures-diff-dark.png");
    await page.keyboard.press("Escape");
    await hidden(dialog());
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByTestId("general-theme-select").click();
    await page.getByRole("option", { name: /GitHub Light/ }).click();
    await page.getByTestId("settings-dialog").getByRole("button", { name: "Close", exact: true }).click();
    await hidden(page.getByTestId("settings-dialog"));
    // Reopened from the palette's action, the dialog still shows the last diff.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Control+k");
    await visible(page.getByTestId("command-palette-list"));
    await page.keyboard.type("compare captures");
    await page.getByTestId("command-item-nav-captures").click();
    await visible(dialog());
    await visible(dialog().getByTestId("diff-output"));
    await screenshot(page, "captures-diff-light.png");

    // Deleting capture A empties its picker and removes its row.
    await dialog().getByRole("button", { name: "Delete capture from loopback" }).nth(3).click();
    await waitFor(
      () => captureRows().count(),
      (n) => n === 3,
      "one capture fewer",
      poll,
    );
    assert.equal(await dialog().getByTestId("diff-a-select").innerText(), "Pick a capture");
    assert.ok(await compare.isDisabled());
    assert.deepEqual(view.pageErrors, []);
    await page.keyboard.press("Escape");
    await hidden(dialog());
  });

  it("names three sessions to one device alike in the tab strip, the palette and the captures dialog", async () => {
    const tabs = page.locator('[data-testid^="session-tab-"]');
    const tabIds = async () =>
      (await tabs.evaluateAll((els) => els.map((e) => e.dataset.testid))).map((t) => t.slice("session-tab-".length));
    const ids = [sessionId];
    for (const n of [2, 3]) {
      await page.getByTestId("device-row-loopback").dblclick();
      const now = await waitFor(tabIds, (list) => list.length === n, `session tab ${n}`, poll);
      ids.push(now.find((id) => !ids.includes(id)));
    }
    const [first, second, third] = ids;
    // The second session becomes a pane beside the first: the strip shows two tabs.
    await page.getByTestId(`session-tab-${first}`).click();
    await dragTabToPaneEdge(page, second, "right");
    await waitFor(
      tabIds,
      (list) => list.length === 2 && !list.includes(second),
      "the second session in a split pane",
      poll,
    );

    const tabName = (id) => page.getByTestId(`session-tab-${id}`).locator("span.font-mono").innerText();
    assert.equal(await tabName(first), "loopback");
    assert.equal(await tabName(third), "loopback (3)");

    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Control+k");
    await visible(page.getByTestId("command-palette-list"));
    await page.keyboard.type("focus loopback");
    assert.match(await page.getByTestId(`command-item-session-focus-${third}`).innerText(), /Focus loopback \(3\)/);
    assert.match(await page.getByTestId(`command-item-session-focus-${second}`).innerText(), /Focus loopback \(2\)/);
    await page.keyboard.press("Escape");
    await hidden(page.getByTestId("command-palette-list"));

    await page.getByTestId(`session-tab-${third}`).click();
    await tabMenu(page, third, "Compare captures / diff output...");
    await visible(dialog());
    assert.equal(
      await dialog().getByTestId("capture-session-select").innerText(),
      "loopback (3)",
      "the tab's own name",
    );
    await dialog().getByTestId("capture-session-select").click();
    assert.deepEqual(await page.getByRole("option").allInnerTexts(), ["loopback", "loopback (2)", "loopback (3)"]);
    await page.keyboard.press("Escape");
    assert.deepEqual(view.pageErrors, []);
  });
});

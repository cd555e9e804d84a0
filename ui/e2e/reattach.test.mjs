// A page loaded while the program's sessions and transfers run, against a real
// OpenSSH sshd on loopback: it shows the terminal, its output so far, the files
// tab and the running transfer again; closing a page asks first only while
// something runs.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, openPage, screenshot, startBackend, startSshLab, waitFor } from "./harness.mjs";
import { descendantsOf, goTo, row, rowStates } from "./filesPage.mjs";

after(closeBrowser);

const TIMEOUT = 30_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const POLL = { tries: 600, intervalMs: 100 };
const GiB = 1024 * 1024 * 1024;

const bufferOf = (page, id) =>
  page
    .locator(`[data-testid="terminal-pane"][data-session-id="${id}"]`)
    .getByTestId("xterm-host")
    .evaluate((el) => el.readBuffer())
    .catch(() => "");

const sftpServers = (sshdPid) =>
  descendantsOf(sshdPid).filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "sftp-server";
    } catch {
      return false;
    }
  });

/** Closes the page as a user would; resolves with the kind of question it asked, answered "stay". */
async function askedOnClose(page) {
  const question = page.waitForEvent("dialog", { timeout: TIMEOUT });
  await page.close({ runBeforeUnload: true });
  const dialog = await question;
  const kind = dialog.type();
  await dialog.dismiss();
  return kind;
}

describe("a page loaded while sessions run", { skip: SKIP_REASON, timeout: 900_000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-reattach-"));
  const localDir = path.join(dir, "local");
  const remoteDir = path.join(dir, "remote");
  let sshd;
  let backend;
  const views = [];
  let stopped = [];

  before(async () => {
    fs.mkdirSync(localDir);
    fs.mkdirSync(remoteDir);
    sshd = await startSshLab(dir);
    backend = await startBackend({}, { inventory: sshd.inventory([{ id: "lab" }]) });
  });

  after(async () => {
    for (const pid of stopped) {
      try {
        process.kill(pid, "SIGCONT");
      } catch {
        // Already gone.
      }
    }
    for (const v of views) await v.close().catch(() => undefined);
    await backend?.stop();
    await sshd?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("closes an idle page without asking", async () => {
    const idle = await openPage(backend);
    views.push(idle);
    await visible(idle.page.getByTestId("device-row-lab"));
    // A question on leaving needs a page the user has touched.
    await idle.page.getByTestId("device-row-lab").click();
    const asked = [];
    idle.page.on("dialog", (d) => {
      asked.push(d.type());
      void d.dismiss();
    });
    const closed = idle.page.waitForEvent("close", { timeout: TIMEOUT });
    await idle.page.close({ runBeforeUnload: true });
    await closed;
    assert.deepEqual(asked, []);
  });

  it("shows the open terminal, files tab and running transfer again, and asks before leaving them", async () => {
    const first = await openPage(backend);
    views.push(first);
    const page = first.page;
    await page.getByTestId("device-row-lab").dblclick();
    await visible(page.getByTestId("host-key-dialog"));
    await page.getByTestId("host-key-trust").click();
    const pane = page.getByTestId("terminal-pane");
    await visible(pane);
    const terminalId = await pane.getAttribute("data-session-id");
    await waitFor(
      () => bufferOf(page, terminalId),
      (t) => /[$#]\s*$/.test(t),
      "the remote prompt",
      POLL,
    );
    await pane.getByTestId("xterm-host").click();
    await page.keyboard.type("echo reattach-$((6*7))");
    await page.keyboard.press("Enter");
    await waitFor(
      () => bufferOf(page, terminalId),
      (t) => t.includes("\nreattach-42"),
      "the command's output",
      POLL,
    );

    const fd = fs.openSync(path.join(localDir, "large.bin"), "w");
    fs.ftruncateSync(fd, GiB);
    fs.closeSync(fd);
    await page.getByTestId("panel-switcher").getByRole("tab", { name: "Files" }).click();
    await page.getByTestId("device-row-lab").dblclick();
    await visible(page.getByTestId("files-tab"));
    const filesId = await page.getByTestId("files-tab").getAttribute("data-session-id");
    await goTo(page, "local", localDir);
    await goTo(page, "remote", remoteDir);
    await row(page, "local", "large.bin").click();
    await page.getByTestId("files-local-transfer").click();
    const [running] = await waitFor(
      () => rowStates(page),
      (r) => r.length === 1 && r[0].state === "running",
      "the upload running",
      POLL,
    );
    // The device's file server stops answering: the upload stays running however long the test takes.
    stopped = sftpServers(sshd.pid);
    assert.ok(stopped.length > 0, "the sftp server runs under sshd");
    for (const pid of stopped) process.kill(pid, "SIGSTOP");

    // Leaving now asks; staying keeps the page.
    assert.equal(await askedOnClose(page), "beforeunload");
    assert.equal(page.isClosed(), false);

    const second = await openPage(backend);
    views.push(second);
    const again = second.page;
    await visible(again.getByTestId(`session-tab-${terminalId}`));
    await visible(again.getByTestId(`session-tab-${filesId}`));
    const rows = await waitFor(
      () => rowStates(again),
      (r) => r.length === 1,
      "the transfer row again",
      POLL,
    );
    assert.equal(rows[0].id, running.id);
    assert.equal(rows[0].state, "running");
    assert.match(rows[0].text, /large\.bin/);

    await again.getByTestId(`session-tab-${terminalId}`).click();
    // The output shown before the reload is there, and the session still answers.
    const shown = await waitFor(
      () => bufferOf(again, terminalId),
      (t) => t.includes("\nreattach-42"),
      "the output so far",
      POLL,
    );
    assert.ok(shown.includes("reattach-42"));
    await again
      .locator(`[data-testid="terminal-pane"][data-session-id="${terminalId}"]`)
      .getByTestId("xterm-host")
      .click();
    await again.keyboard.type("echo after-$((6*8))");
    await again.keyboard.press("Enter");
    await waitFor(
      () => bufferOf(again, terminalId),
      (t) => t.includes("\nafter-48"),
      "output after reattaching",
      POLL,
    );
    await screenshot(again, "reattach-terminal-1440.png");

    await again.getByTestId(`session-tab-${filesId}`).click();
    for (const pid of stopped) process.kill(pid, "SIGCONT");
    stopped = [];
    await again.getByTestId(`transfer-cancel-${running.id}`).click();
    await waitFor(
      () => rowStates(again),
      (r) => r.length === 1 && r[0].state === "cancelled",
      "the transfer cancelled",
      POLL,
    );
    // With the file server answering again, the reattached tab lists the remote home.
    await waitFor(
      () => again.getByTestId("files-remote-path").inputValue(),
      (v) => v === os.userInfo().homedir,
      "the reattached files tab in the remote home",
      POLL,
    );
    await screenshot(again, "reattach-files-1440.png");
  });
});

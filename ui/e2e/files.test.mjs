// The file browser against a real OpenSSH sshd (with its SFTP server) on
// loopback: both panes, folder operations, transfers both ways by drag and
// drop, a file that ends at another size than listed, the overwrite question,
// progress and cancel of large files, a lost connection and its reconnect, a
// folder holding a FIFO, the program's end on SIGTERM, pictures of the
// browser and the queue; and the Files sidebar's search, its strip for a
// failed open and a group's devices opened in turn.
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
  freePort,
  openPage,
  screenshot,
  startBackend,
  startSshLab,
  waitFor,
} from "./harness.mjs";
import { barOf, descendantsOf, finishedTransfers, goTo, knownIds, row, rowStates } from "./filesPage.mjs";

after(closeBrowser);

const TIMEOUT = 30_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });
const POLL = { tries: 600, intervalMs: 100 };
const MiB = 1024 * 1024;

/** Fills the open name dialog and saves. */
async function nameDialog(page, name) {
  const dialog = page.getByTestId("file-name-dialog");
  await visible(dialog);
  await page.getByTestId("file-name-input").fill(name);
  await page.getByTestId("file-name-save").click();
  return dialog;
}

function writeTree(root, files) {
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  }
}

function readTree(root) {
  const out = {};
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, e.name);
      if (e.isDirectory()) walk(full);
      else out[path.relative(root, full)] = fs.readFileSync(full, "utf8");
    }
  };
  walk(root);
  return out;
}

describe("the file browser over SFTP", { skip: SKIP_REASON, timeout: 900_000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-files-"));
  const localDir = path.join(dir, "local");
  const remoteDir = path.join(dir, "remote");
  let sshd;
  let backend;
  let view;
  let page;

  before(async () => {
    fs.mkdirSync(localDir);
    fs.mkdirSync(remoteDir);
    sshd = await startSshLab(dir);
    backend = await startBackend({}, { inventory: sshd.inventory([{ id: "lab" }]) });
    view = await openPage(backend, { width: 1440, height: 900 });
    page = view.page;
    await page.getByTestId("panel-switcher").getByRole("tab", { name: "Files" }).click();
    await visible(page.getByTestId("files-sidebar"));
  });
  beforeEach(() => (page ? closeOverlays(page) : undefined));

  after(async () => {
    await view?.close();
    await backend?.stop();
    await sshd?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("opens a device's files in a tab and browses both panes", async () => {
    writeTree(localDir, { "alpha.txt": "a", "nested/inner.txt": "i", ".dotfile": "d" });
    writeTree(remoteDir, {
      "big.log": "x".repeat(5000),
      "small.log": "y",
      "sub/deep.txt": "d",
      "sub/back\\slash.txt": "b",
      "sub/new\nline.txt": "n",
    });
    await visible(page.getByTestId("files-empty-state"));

    await page.getByTestId("device-row-lab").dblclick();
    const hostKey = page.getByTestId("host-key-dialog");
    await visible(hostKey);
    await page.getByTestId("host-key-trust").click();
    await visible(page.getByTestId("files-tab"));
    const sessionId = await page.getByTestId("files-tab").getAttribute("data-session-id");
    await visible(page.getByTestId(`tab-files-glyph-${sessionId}`));
    assert.equal(
      await page.evaluate(() => String(window.getSelection())),
      "",
      "opening a row selects none of its text",
    );
    // The remote pane starts in the device's home folder.
    assert.equal(await page.getByTestId("files-remote-path").inputValue(), os.userInfo().homedir);

    await goTo(page, "local", localDir);
    await goTo(page, "remote", remoteDir);
    await visible(row(page, "local", "alpha.txt"));
    await visible(row(page, "remote", "big.log"));
    assert.equal(await row(page, "local", ".dotfile").count(), 0, "dot-files stay hidden");
    await page.getByTestId("files-local-hidden").click();
    await visible(row(page, "local", ".dotfile"));
    await page.getByTestId("files-local-hidden").click();
    await hidden(row(page, "local", ".dotfile"));

    const names = (side) =>
      page
        .getByTestId(`files-${side}-list`)
        .locator('[role="option"]')
        .evaluateAll((els) => els.map((e) => e.dataset.testid.replace(/^files-\w+-row-/, "")));
    assert.deepEqual(await names("remote"), ["sub", "big.log", "small.log"]);
    await page.getByTestId("files-remote-sort-size").click();
    assert.deepEqual(await names("remote"), ["sub", "small.log", "big.log"], "folders first, then smallest first");
    await page.getByTestId("files-remote-sort-size").click();
    assert.match(await page.getByTestId("files-remote-sort-size").innerText(), /▼/);
    assert.deepEqual(await names("remote"), ["sub", "big.log", "small.log"], "folders first, then largest first");
    await page.getByTestId("files-remote-sort-name").click();

    assert.equal(await page.getByTestId("files-remote-skipped").count(), 0);
    await row(page, "remote", "sub").dblclick();
    await visible(row(page, "remote", "deep.txt"));
    assert.equal(await page.getByTestId("files-remote-path").inputValue(), path.join(remoteDir, "sub"));
    // The two names no listing can hold are counted, not silently dropped.
    assert.equal(
      await page.getByTestId("files-remote-skipped").innerText(),
      "2 names not shown: they contain a backslash, a newline, a tab or another control character.",
    );
    await page.getByTestId("files-remote-up").click();
    await visible(row(page, "remote", "big.log"));
    await hidden(page.getByTestId("files-remote-skipped"));

    await page.getByTestId("session-info-panel-closed").getByRole("button").click();
    const info = page.getByTestId("session-info-files");
    await visible(info);
    assert.equal(await info.getByTestId("session-info-state").innerText(), "Connected");
    assert.match(await info.innerText(), /SFTP file transfer/);
    await screenshot(page, "files-browser.png");
    assert.deepEqual(view.pageErrors, []);
  });

  it("creates, renames and deletes on both sides, asking before each delete", async () => {
    for (const [side, root] of [
      ["local", localDir],
      ["remote", remoteDir],
    ]) {
      await page.getByTestId(`files-${side}-mkdir`).click();
      await hidden(await nameDialog(page, "made"));
      await visible(row(page, side, "made"));
      assert.ok(fs.statSync(path.join(root, "made")).isDirectory(), `${side} folder made`);

      await row(page, side, "made").click();
      await page.getByTestId(`files-${side}-list`).press("F2");
      const dialog = await nameDialog(page, "..");
      await visible(dialog.getByText("That name is reserved."));
      await hidden(await nameDialog(page, "renamed"));
      await visible(row(page, side, "renamed"));
      assert.ok(fs.existsSync(path.join(root, "renamed")) && !fs.existsSync(path.join(root, "made")));

      fs.writeFileSync(path.join(root, "renamed", "inside.txt"), "x");
      await row(page, side, "renamed").click();
      await page.getByTestId(`files-${side}-list`).press("Delete");
      const confirm = page.getByTestId("confirm-delete-dialog");
      await visible(confirm);
      const place = side === "local" ? "on this computer" : "on the device";
      assert.match(await confirm.innerText(), /Delete "renamed"\?/);
      assert.match(
        await confirm.innerText(),
        new RegExp(
          `Permanently deletes the folder "renamed" and all its contents ${place}\\. This cannot be undone\\.`,
        ),
      );
      await confirm.getByRole("button", { name: "Cancel" }).click();
      await hidden(confirm);
      assert.ok(fs.existsSync(path.join(root, "renamed")), "cancel keeps it");
      await page.getByTestId(`files-${side}-list`).press("Delete");
      await visible(confirm);
      await page.getByTestId("confirm-delete").click();
      await hidden(confirm);
      await hidden(row(page, side, "renamed"));
      assert.ok(!fs.existsSync(path.join(root, "renamed")), `${side} folder deleted with its contents`);
    }
  });

  it("drags a folder from this computer to the device and back", async () => {
    const tree = { "a.txt": "first", "b/c.txt": "second", "b/d/e.txt": "third" };
    writeTree(path.join(localDir, "bundle"), tree);
    await page.getByTestId("files-local-refresh").click();
    await visible(row(page, "local", "bundle"));

    let known = await knownIds(page);
    await row(page, "local", "bundle").dragTo(page.getByTestId("files-pane-remote"));
    let [done] = await finishedTransfers(page, known, 1);
    assert.equal(done.state, "done", done.text);
    assert.deepEqual(readTree(path.join(remoteDir, "bundle")), tree);
    await visible(row(page, "remote", "bundle"));

    const back = path.join(localDir, "back");
    fs.mkdirSync(back);
    await goTo(page, "local", back);
    known = await knownIds(page);
    await row(page, "remote", "bundle").dragTo(page.getByTestId("files-pane-local"));
    [done] = await finishedTransfers(page, known, 1);
    assert.equal(done.state, "done", done.text);
    assert.deepEqual(readTree(path.join(back, "bundle")), tree);
    await visible(row(page, "local", "bundle"));
    await goTo(page, "local", localDir);
  });

  it("keeps a file that ends at another size than listed and says so on its row", async () => {
    // The kernel lists its files under /proc at 0 bytes and reads them whole.
    const expected = fs.readFileSync("/proc/sys/kernel/random/boot_id", "utf8");
    await goTo(page, "remote", "/proc/sys/kernel/random");
    await visible(row(page, "remote", "boot_id"));
    const known = await knownIds(page);
    await row(page, "remote", "boot_id").dragTo(page.getByTestId("files-pane-local"));
    const [done] = await finishedTransfers(page, known, 1);
    assert.equal(done.state, "done", done.text);
    assert.equal(fs.readFileSync(path.join(localDir, "boot_id"), "utf8"), expected);
    assert.equal(
      await page.getByTestId(`transfer-warning-${done.id}`).innerText(),
      `boot_id ended at ${expected.length} B of the 0 B listed: the file changed on the server during the copy`,
    );
    fs.rmSync(path.join(localDir, "boot_id"));
    await goTo(page, "remote", remoteDir);
  });

  it("asks once before overwriting: cancel, skip existing, overwrite all", async () => {
    fs.writeFileSync(path.join(localDir, "same.txt"), "from this computer");
    fs.writeFileSync(path.join(localDir, "fresh.txt"), "new");
    fs.writeFileSync(path.join(remoteDir, "same.txt"), "on the device");
    await page.getByTestId("files-local-refresh").click();
    await visible(row(page, "local", "fresh.txt"));
    const dialog = page.getByTestId("files-overwrite-dialog");
    const upload = async () => {
      await row(page, "local", "fresh.txt").click();
      await row(page, "local", "same.txt").click({ modifiers: ["Control"] });
      await page.getByTestId("files-local-transfer").click();
      await visible(dialog);
      const text = await dialog.innerText();
      assert.match(text, /1 item already exists/);
      assert.match(text, /This name is already in use on lab\. Choose once for the whole transfer\./);
      assert.match(text, /same\.txt/);
    };

    let known = await knownIds(page);
    await upload();
    await page.getByTestId("files-overwrite-cancel").click();
    await hidden(dialog);
    assert.deepEqual(await knownIds(page), known, "cancel starts nothing");
    assert.ok(!fs.existsSync(path.join(remoteDir, "fresh.txt")));

    await upload();
    await page.getByTestId("files-overwrite-skip").click();
    await hidden(dialog);
    const skipped = await finishedTransfers(page, known, 2);
    assert.ok(
      skipped.every((r) => r.state === "done"),
      JSON.stringify(skipped),
    );
    assert.equal(fs.readFileSync(path.join(remoteDir, "same.txt"), "utf8"), "on the device");
    assert.equal(fs.readFileSync(path.join(remoteDir, "fresh.txt"), "utf8"), "new");

    known = await knownIds(page);
    fs.rmSync(path.join(remoteDir, "fresh.txt"));
    await upload();
    await page.getByTestId("files-overwrite-all").click();
    await hidden(dialog);
    await finishedTransfers(page, known, 2);
    assert.equal(fs.readFileSync(path.join(remoteDir, "same.txt"), "utf8"), "from this computer");
  });

  it("shows the progress of large files, asks before closing the tab, and cancels a running one", async () => {
    // Sparse files: large on the wire, quick to make. The last is large enough
    // to be still running when its cancel arrives.
    const sizes = { 1: 200 * MiB, 2: 200 * MiB, 3: 2048 * MiB };
    for (const [n, size] of Object.entries(sizes)) {
      const fd = fs.openSync(path.join(localDir, `large-${n}.bin`), "w");
      fs.ftruncateSync(fd, size);
      fs.closeSync(fd);
    }
    const partialsOf = (name) =>
      fs.readdirSync(remoteDir).filter((f) => f.startsWith(`${name}.`) && f.endsWith(".velmorapart"));
    await page.getByTestId("transfer-queue-clear").click();
    await page.getByTestId("files-local-refresh").click();
    await visible(row(page, "local", "large-3.bin"));
    // Records what the running rows show on every change of the page, so that
    // progress and overlap are seen however quickly a transfer ends.
    await page.evaluate(() => {
      window.__seen = [];
      window.__mostRunning = 0;
      new MutationObserver(() => {
        const running = document.querySelectorAll('[data-testid^="transfer-row-"][data-state="running"]');
        window.__mostRunning = Math.max(window.__mostRunning, running.length);
        for (const el of running) {
          const bar = el.querySelector('[role="progressbar"]');
          window.__seen.push(bar?.getAttribute("aria-valuenow"));
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });

    for (const n of [1, 2, 3]) {
      await row(page, "local", `large-${n}.bin`).click();
      await page.getByTestId("files-local-transfer").click();
    }
    const rows = await waitFor(
      () => rowStates(page),
      (r) => r.length === 3,
      "three transfer rows",
      POLL,
    );
    const last = rows.find((r) => r.text.includes("large-3.bin"));
    await screenshot(page, "files-queue.png");

    // Closing the tab now would cut the transfers off: it asks first.
    await page.getByRole("button", { name: "Close lab" }).click();
    const ask = page.getByTestId("close-tab-confirm");
    await visible(ask);
    assert.match(await ask.innerText(), /Cancel transfers and close\?/);
    assert.match(await ask.innerText(), /still in progress to lab\. Closing this tab cancels/);
    await ask.getByRole("button", { name: "Keep open" }).click();
    await hidden(ask);

    // The last one is cancelled while it runs: its partial file is on the device by then.
    const progress = page.getByTestId(`transfer-progress-${last.id}`);
    await waitFor(
      async () => ({
        state: await page.getByTestId(`transfer-row-${last.id}`).getAttribute("data-state"),
        pct: Number(await progress.getAttribute("aria-valuenow")),
        partials: partialsOf("large-3.bin").length,
      }),
      (r) => r.state === "running" && r.pct > 0 && r.partials === 1,
      "the last transfer's first progress",
      { tries: 1200, intervalMs: 100 },
    );
    await page.getByTestId(`transfer-cancel-${last.id}`).click();
    const end = await finishedTransfers(page, [], 3);
    const stateOf = (name) => end.find((r) => r.text.includes(name))?.state;
    assert.deepEqual(
      { 1: stateOf("large-1.bin"), 2: stateOf("large-2.bin"), 3: stateOf("large-3.bin") },
      { 1: "done", 2: "done", 3: "cancelled" },
    );
    await waitFor(
      () => fs.readdirSync(remoteDir).filter((f) => f.startsWith("large-3.bin")),
      (names) => names.length === 0,
      "the cancelled file and its partial file to be gone",
      POLL,
    );
    for (const n of [1, 2]) assert.equal(fs.statSync(path.join(remoteDir, `large-${n}.bin`)).size, 200 * MiB);
    // Finished rows keep their bar and its percentage: full when done, where
    // it stopped when cancelled.
    for (const r of end) {
      const bar = await barOf(page, r.id);
      if (r.state === "done") {
        assert.deepEqual(bar, { value: "100", percent: "100%", errorColour: false }, r.text);
      } else {
        assert.ok(bar && Number(bar.value) > 0, `${r.text}: ${JSON.stringify(bar)}`);
        assert.deepEqual(bar, { value: bar.value, percent: `${bar.value}%`, errorColour: false }, r.text);
      }
    }
    assert.equal(await page.evaluate(() => window.__mostRunning), 1, "transfers run one after another");
    const seen = await page.evaluate(() => window.__seen);
    assert.ok(
      seen.some((pct) => Number(pct) > 0 && Number(pct) < 100),
      `a running row showed partial progress: ${JSON.stringify(seen.slice(0, 10))}`,
    );

    // A file whose size reads as 0 but that holds bytes, as the kernel's
    // files do, has a total of 0 and ends at 100 %.
    fs.symlinkSync("/proc/version", path.join(localDir, "kernel-version"));
    await page.getByTestId("files-local-refresh").click();
    await row(page, "local", "kernel-version").click();
    const before = await knownIds(page);
    await page.getByTestId("files-local-transfer").click();
    const [versionRow] = await finishedTransfers(page, before, 1);
    assert.equal(versionRow.state, "done", versionRow.text);
    assert.equal(
      fs.readFileSync(path.join(remoteDir, "kernel-version"), "utf8"),
      fs.readFileSync("/proc/version", "utf8"),
    );
    assert.deepEqual(await barOf(page, versionRow.id), { value: "100", percent: "100%", errorColour: false });
    await screenshot(page, "files-queue-finished.png");
    for (const n of [1, 2]) fs.rmSync(path.join(remoteDir, `large-${n}.bin`));
    for (const dir of [localDir, remoteDir]) fs.rmSync(path.join(dir, "kernel-version"));
  });

  it("shows a lost connection, reconnects in the same folders and runs the lost transfer again", async () => {
    // A transfer under way when the connection drops: a sparse file far
    // longer than the test lets run.
    const fd = fs.openSync(path.join(localDir, "huge.bin"), "w");
    fs.ftruncateSync(fd, 64 * 1024 * MiB);
    fs.closeSync(fd);
    await page.getByTestId("transfer-queue-clear").click();
    await page.getByTestId("files-local-refresh").click();
    await row(page, "local", "huge.bin").click();
    await page.getByTestId("files-local-transfer").click();
    const [lost] = await waitFor(
      () => rowStates(page),
      (r) => r.length === 1 && r[0].state === "running",
      "the transfer running",
      POLL,
    );
    // The sshd processes below the listener serve the files session's connection alone.
    const connections = descendantsOf(sshd.pid);
    assert.ok(connections.length > 0, "the files session holds an sshd connection");
    for (const pid of connections) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Gone with its parent.
      }
    }

    const banner = page.getByTestId("files-ended-banner");
    await visible(banner);
    assert.match(
      await banner.innerText(),
      /The file transfer connection closed\. Reconnecting keeps this tab and both folders\./,
    );
    assert.ok(await page.getByTestId("files-remote-mkdir").isDisabled(), "the remote pane is disabled");
    await row(page, "local", "alpha.txt").click();
    assert.ok(await page.getByTestId("files-local-transfer").isDisabled(), "transfers wait for the reconnect");
    assert.equal(await page.getByTestId("session-info-state").innerText(), "Ended");

    fs.writeFileSync(path.join(remoteDir, "after.txt"), "after");
    await page.getByTestId("files-reconnect").click();
    await hidden(banner);
    assert.equal(await page.getByTestId("files-remote-path").inputValue(), remoteDir);
    await visible(row(page, "remote", "after.txt"));
    assert.equal(await page.getByTestId("session-info-state").innerText(), "Connected");

    // The transfer the drop ended runs again from its row.
    await waitFor(
      () => rowStates(page),
      (r) => r.some((x) => x.id === lost.id && x.state === "error"),
      "the lost transfer shown as failed",
      POLL,
    );
    const failedBar = await barOf(page, lost.id);
    assert.ok(
      failedBar?.errorColour,
      `the failed row's bar is drawn in the error colour: ${JSON.stringify(failedBar)}`,
    );
    assert.equal(failedBar.percent, `${failedBar.value}%`);
    await page.getByTestId(`transfer-retry-${lost.id}`).click();
    await waitFor(
      () => rowStates(page),
      (r) => r.some((x) => x.id === lost.id && x.state === "running"),
      "the same row running again",
      POLL,
    );
    await page.getByTestId(`transfer-cancel-${lost.id}`).click();
    const [again] = await finishedTransfers(page, [], 1);
    assert.equal(again.id, lost.id);
    assert.equal(again.state, "cancelled");
    assert.deepEqual(
      fs.readdirSync(remoteDir).filter((n) => n.endsWith(".velmorapart") || n === "huge.bin"),
      [],
      "neither the file nor a partial file is left on the device",
    );
    await page.getByTestId("transfer-queue-clear").click();
    fs.rmSync(path.join(localDir, "huge.bin"));

    // With nothing in flight, closing the tab asks nothing and ends the session.
    await page.getByRole("button", { name: "Close lab" }).click();
    await hidden(page.getByTestId("files-tab"));
    await visible(page.getByTestId("files-empty-state"));
    assert.deepEqual(view.pageErrors, []);
  });

  // Last: it ends the program.
  it("uploads a folder around a FIFO, goes on after its cancel, and ends on SIGTERM mid-transfer", async () => {
    // Breadth-first: the FIFO comes before the file without an end one folder down.
    const piped = path.join(localDir, "piped");
    fs.mkdirSync(path.join(piped, "deeper"), { recursive: true });
    const made = spawnSync("mkfifo", [path.join(piped, "pipe")]);
    assert.equal(made.status, 0, String(made.stderr));
    const fd = fs.openSync(path.join(piped, "deeper", "endless.bin"), "w");
    fs.ftruncateSync(fd, 64 * 1024 * MiB);
    fs.closeSync(fd);
    fs.writeFileSync(path.join(localDir, "next.txt"), "after the folder");

    await page.getByTestId("device-row-lab").dblclick();
    await visible(page.getByTestId("files-tab"));
    await goTo(page, "local", localDir);
    await goTo(page, "remote", remoteDir);
    await page.getByTestId("files-local-refresh").click();
    const upload = async (name) => {
      await row(page, "local", name).click();
      await page.getByTestId("files-local-transfer").click();
    };
    await upload("piped");
    await upload("next.txt");
    const isFolder = (r) => !r.text.includes("next.txt");
    const folder = (
      await waitFor(
        () => rowStates(page),
        (r) => r.length === 2 && r.some((x) => isFolder(x) && x.state === "running"),
        "the folder's upload running",
        POLL,
      )
    ).find(isFolder);
    await waitFor(
      () =>
        fs.existsSync(path.join(remoteDir, "piped", "deeper")) &&
        fs.readdirSync(path.join(remoteDir, "piped", "deeper")),
      (names) => Array.isArray(names) && names.some((n) => n.endsWith(".velmorapart")),
      "the file past the FIFO arriving",
      POLL,
    );
    await page.getByTestId(`transfer-cancel-${folder.id}`).click();
    const end = await finishedTransfers(page, [], 2);
    assert.deepEqual(
      end.map((r) => [isFolder(r), r.state]).sort(),
      [
        [false, "done"],
        [true, "cancelled"],
      ],
      JSON.stringify(end),
    );
    assert.equal(fs.readFileSync(path.join(remoteDir, "next.txt"), "utf8"), "after the folder");
    assert.ok(!fs.existsSync(path.join(remoteDir, "piped", "pipe")));

    // The same upload running again when the program is told to end.
    await page.getByTestId("transfer-queue-clear").click();
    fs.rmSync(path.join(remoteDir, "piped"), { recursive: true });
    await page.getByTestId("files-remote-refresh").click();
    await hidden(row(page, "remote", "piped"));
    await upload("piped");
    await waitFor(
      () => rowStates(page),
      (r) => r.length === 1 && r[0].state === "running",
      "the folder's upload running again",
      POLL,
    );
    const stopped = backend;
    backend = null;
    const { endedOnItsOwn } = await stopped.stop();
    assert.ok(endedOnItsOwn, `velmora was still running after SIGTERM\n--- stderr\n${stopped.log().slice(-4000)}`);
    // The transfer's end on the way out touched nothing already gone.
    assert.doesNotMatch(stopped.log(), /runtime error|Sanitizer/);
  });
});

describe("the Files sidebar over the inventory", { skip: SKIP_REASON, timeout: 300_000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-files-sidebar-"));
  let sshd;
  let backend;
  let view;

  before(async () => {
    sshd = await startSshLab(dir);
    // "nowhere" is a device on a port nothing listens on.
    const closed = await freePort();
    const devices = [{ id: "first" }, ...["pair-a", "pair-b"].map((id) => ({ id, lines: ['group = "pair"'] }))];
    const inventory = `${sshd.inventory(devices)}[[device]]\nid = "nowhere"\nhost = "127.0.0.1"\nport = ${closed}\nvendor = "linux"\nauth = "lab"\n`;
    backend = await startBackend({}, { inventory });
    view = await openPage(backend, { width: 1440, height: 900 });
    await view.page.getByTestId("panel-switcher").getByRole("tab", { name: "Files" }).click();
    await visible(view.page.getByTestId("files-sidebar"));
  });

  after(async () => {
    await view?.close();
    await backend?.stop();
    await sshd?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("searches, shows a failed open in a strip, and opens a group's devices in turn with one summary", async () => {
    const { page } = view;
    const sidebar = page.getByTestId("files-sidebar");
    const search = sidebar.getByPlaceholder("Search devices...");
    await search.fill("no-such-device");
    await visible(sidebar.getByText("No devices match your search."));
    await search.fill("");

    await page.getByTestId("device-row-nowhere").dblclick();
    await visible(page.locator("[data-sonner-toast]", { hasText: 'Couldn\'t open file transfer to "nowhere"' }));
    const strip = sidebar.getByRole("alert");
    await visible(strip);
    assert.match(await strip.innerText(), /127\.0\.0\.1/);
    await strip.getByRole("button", { name: "Dismiss file transfer error" }).click();
    await hidden(strip);

    // The host key is trusted once; the group's devices share it.
    await page.getByTestId("device-row-first").dblclick();
    await visible(page.getByTestId("host-key-dialog"));
    await page.getByTestId("host-key-trust").click();
    const tabs = page.locator('[data-testid^="tab-files-glyph-"]');
    await waitFor(
      () => tabs.count(),
      (n) => n === 1,
      "the first files tab",
      POLL,
    );

    // A right-click as the tree gets it, without a button release landing on the menu.
    const group = page.getByTestId("group-row-pair");
    const box = await group.boundingBox();
    await group.dispatchEvent("contextmenu", {
      bubbles: true,
      cancelable: true,
      button: 2,
      clientX: box.x + 20,
      clientY: box.y + box.height / 2,
    });
    await page.getByRole("menuitem", { name: "Launch all in group (2 devices)" }).click();
    await visible(page.locator("[data-sonner-toast]", { hasText: "Opened 2 file transfers" }));
    assert.equal(await tabs.count(), 3);
    assert.deepEqual(view.pageErrors, []);
  });
});

// Files dragged onto a files tab from the desktop, against a real OpenSSH
// sshd on loopback. The served page has no window, so the test sends the
// window's drag notifications itself, as frames on the page's socket; the
// uploads they start are real. A drag of rows between the panes that both
// the page and the window report starts one transfer.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import {
  SKIP_REASON,
  closeBrowser,
  closeOverlays,
  openPage,
  screenshot,
  startBackend,
  startSshLab,
  waitFor,
} from "./harness.mjs";
import { descendantsOf, finishedTransfers, goTo, knownIds, row, rowStates } from "./filesPage.mjs";

after(closeBrowser);

const TIMEOUT = 30_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });
const POLL = { tries: 600, intervalMs: 100 };
// The page's pixels are this many physical pixels; the window reports physical ones.
const SCALE = 2;

/** The physical-pixel position of a CSS point inside `locator`'s box, at fractions (fx, fy) of it. */
async function physicalPoint(locator, fx = 0.5, fy = 0.5) {
  const box = await locator.boundingBox();
  return { x: Math.round((box.x + box.width * fx) * SCALE), y: Math.round((box.y + box.height * fy) * SCALE) };
}

describe("files dropped on a files tab from the desktop", { skip: SKIP_REASON, timeout: 900_000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-filesdrop-"));
  const localDir = path.join(dir, "local");
  const remoteDir = path.join(dir, "remote");
  const sockets = [];
  let sshd;
  let backend;
  let view;
  let page;

  /** Sends one window notification to the page, as the desktop window would. */
  const notify = (name, payload = null) => {
    for (const ws of sockets) ws.send(JSON.stringify({ event: `window:drag-${name}`, payload }));
  };

  before(async () => {
    fs.mkdirSync(localDir);
    fs.mkdirSync(remoteDir);
    sshd = await startSshLab(dir);
    backend = await startBackend({}, { inventory: sshd.inventory([{ id: "lab" }]) });
    view = await openPage(backend, {
      width: 1440,
      height: 900,
      deviceScaleFactor: SCALE,
      onSocket: (ws) => sockets.push(ws),
    });
    page = view.page;
    await page.getByTestId("panel-switcher").getByRole("tab", { name: "Files" }).click();
    await visible(page.getByTestId("files-sidebar"));
    await page.getByTestId("device-row-lab").dblclick();
    await visible(page.getByTestId("host-key-dialog"));
    await page.getByTestId("host-key-trust").click();
    await visible(page.getByTestId("files-tab"));
    await goTo(page, "local", localDir);
    await goTo(page, "remote", remoteDir);
  });
  beforeEach(() => (page ? closeOverlays(page) : undefined));

  after(async () => {
    await view?.close();
    await backend?.stop();
    await sshd?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("shows the drop overlay over the tab and uploads two dropped files byte for byte", async () => {
    const files = {
      "report one.bin": crypto.randomBytes(300_000),
      "notes.txt": Buffer.from("line 1\r\nline 2 \u00e9\n"),
    };
    const sources = [];
    for (const [name, bytes] of Object.entries(files)) {
      const source = path.join(dir, "desktop", name);
      fs.mkdirSync(path.dirname(source), { recursive: true });
      fs.writeFileSync(source, bytes);
      sources.push(source);
    }
    assert.equal(await page.evaluate(() => window.devicePixelRatio), SCALE);
    const overlay = page.getByTestId("files-os-drop-overlay");
    const inside = await physicalPoint(page.getByTestId("files-pane-remote"));
    // Left of the tab: the sidebar.
    const outside = await physicalPoint(page.getByTestId("files-sidebar"));

    notify("enter", { paths: sources, position: inside });
    await visible(overlay);
    assert.equal(await overlay.getByText("Drop to upload to lab", { exact: true }).count(), 1);
    assert.match(await overlay.innerText(), new RegExp(remoteDir.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
    await screenshot(page, "files-os-drop-overlay.png");

    // The position is in physical pixels: the sidebar is outside the tab.
    notify("over", { paths: sources, position: outside });
    await hidden(overlay);
    notify("over", { paths: sources, position: inside });
    await visible(overlay);
    notify("leave");
    await hidden(overlay);

    const known = await knownIds(page);
    notify("over", { paths: sources, position: inside });
    await visible(overlay);
    notify("drop", { paths: sources, position: inside });
    await hidden(overlay);
    const done = await finishedTransfers(page, known, 2);
    assert.deepEqual(
      done.map((r) => r.state),
      ["done", "done"],
      done.map((r) => r.text).join("\n"),
    );
    for (const [name, bytes] of Object.entries(files)) {
      assert.ok(fs.readFileSync(path.join(remoteDir, name)).equals(bytes), `${name} arrived byte for byte`);
      await visible(row(page, "remote", name));
    }
    assert.deepEqual(view.pageErrors, []);
  });

  it("starts one download when both the page and the window report a drop of rows", async () => {
    const bytes = crypto.randomBytes(50_000);
    fs.writeFileSync(path.join(remoteDir, "pulled.bin"), bytes);
    await page.getByTestId("files-remote-refresh").click();
    await visible(row(page, "remote", "pulled.bin"));
    const known = await knownIds(page);

    const from = await row(page, "remote", "pulled.bin").boundingBox();
    const onto = await page.getByTestId("files-pane-local").boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(onto.x + onto.width / 2, onto.y + onto.height / 2, { steps: 12 });
    // The window's notice of the drop comes first; the page's own drop follows.
    const point = await physicalPoint(page.getByTestId("files-pane-local"));
    notify("over", { paths: [], position: point });
    notify("drop", { paths: [], position: point });
    await waitFor(
      async () => (await rowStates(page)).filter((r) => !known.includes(r.id)).length,
      (n) => n >= 1,
      "the download to start",
      POLL,
    );
    await page.mouse.up();
    const [done, ...more] = await finishedTransfers(page, known, 1);
    assert.deepEqual(more, []);
    assert.equal(done.state, "done", done.text);
    assert.ok(fs.readFileSync(path.join(localDir, "pulled.bin")).equals(bytes));
    // Nothing else was queued, nor asked about, once the page's drop had come too.
    await page.getByTestId("files-local-refresh").click();
    await visible(row(page, "local", "pulled.bin"));
    assert.equal((await rowStates(page)).filter((r) => !known.includes(r.id)).length, 1);
    assert.equal(await page.getByTestId("files-overwrite-dialog").count(), 0);
    assert.deepEqual(view.pageErrors, []);
  });

  it("asks for a reconnect instead of uploading files dropped on a closed session", async () => {
    const source = path.join(dir, "desktop", "late.txt");
    fs.mkdirSync(path.dirname(source), { recursive: true });
    fs.writeFileSync(source, "late");
    // The sshd processes below the listener serve the files session's connection alone.
    for (const pid of descendantsOf(sshd.pid)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Gone with its parent.
      }
    }
    await visible(page.getByTestId("files-ended-banner"));
    const known = await knownIds(page);
    const inside = await physicalPoint(page.getByTestId("files-pane-remote"));
    notify("enter", { paths: [source], position: inside });
    await visible(page.getByTestId("files-os-drop-overlay"));
    notify("drop", { paths: [source], position: inside });
    await hidden(page.getByTestId("files-os-drop-overlay"));
    const refusal = page
      .locator("[data-sonner-toast]")
      .filter({ hasText: "Reconnect before uploading — this file transfer session is closed." });
    await visible(refusal);
    assert.deepEqual(
      (await rowStates(page)).filter((r) => !known.includes(r.id)),
      [],
    );
    assert.equal(fs.existsSync(path.join(remoteDir, "late.txt")), false);
    await refusal.getByRole("button", { name: "Close toast" }).click();
    await page.getByTestId("files-reconnect").click();
    await hidden(page.getByTestId("files-ended-banner"));
    assert.deepEqual(view.pageErrors, []);
  });
});

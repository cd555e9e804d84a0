// An SSH session opened from the device sidebar against a real OpenSSH sshd
// on loopback: the host-key question, the first prompt and a command's output.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, openPage, startBackend, waitFor } from "./harness.mjs";

const TIMEOUT = 20_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

/** A port on 127.0.0.1 that nothing listens on right now. */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

/** A real sshd on 127.0.0.1 that lets `clientKey` in; resolves once its port accepts. */
async function startSshd(dir, clientKey) {
  const hostKey = path.join(dir, "ssh_host_ed25519_key");
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", hostKey]);
  fs.copyFileSync(`${clientKey}.pub`, path.join(dir, "authorized_keys"));
  const port = await freePort();
  const config = path.join(dir, "sshd_config");
  fs.writeFileSync(
    config,
    [
      `ListenAddress 127.0.0.1:${port}`,
      `HostKey ${hostKey}`,
      `AuthorizedKeysFile ${path.join(dir, "authorized_keys")}`,
      "PidFile none",
      "StrictModes no",
      "UsePAM no",
      "PermitRootLogin prohibit-password",
      "PasswordAuthentication no",
      "KbdInteractiveAuthentication no",
      "",
    ].join("\n"),
  );
  // The privilege separation folder sshd insists on; a fresh machine may not have it yet.
  try {
    fs.mkdirSync("/run/sshd", { recursive: true, mode: 0o755 });
  } catch {
    // Not root: sshd then runs without privilege separation.
  }
  let log = "";
  const child = spawn("/usr/sbin/sshd", ["-D", "-e", "-f", config], { stdio: ["ignore", "ignore", "pipe"] });
  child.stderr.on("data", (chunk) => (log += chunk));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await exited;
    }
  };
  try {
    await waitFor(
      () => (child.exitCode === null ? accepts(port) : Promise.reject(new Error(`sshd exited: ${log}`))),
      Boolean,
      `sshd on port ${port}`,
    );
  } catch (err) {
    await stop();
    throw err;
  }
  return { port, stop, log: () => log };
}

describe("an SSH session from the inventory", { skip: SKIP_REASON, timeout: 180_000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-sshd-"));
  const clientKey = path.join(dir, "id_ed25519");
  let sshd;
  let backend;
  let view;

  before(async () => {
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", clientKey]);
    sshd = await startSshd(dir, clientKey);
    const inventory = [
      "[auth.lab]",
      `username = ${JSON.stringify(os.userInfo().username)}`,
      `secret = { backend = "ssh_key", path = ${JSON.stringify(clientKey)} }`,
      "[[device]]",
      'id = "loopback"',
      'host = "127.0.0.1"',
      `port = ${sshd.port}`,
      'vendor = "linux"',
      'auth = "lab"',
      "",
    ].join("\n");
    backend = await startBackend({ SHELL: "/bin/bash" }, { inventory });
    view = await openPage(backend, { width: 1280, height: 800 });
    await visible(view.page.getByTestId("device-sidebar"));
  });

  after(async () => {
    await view?.close();
    await backend?.stop();
    await sshd?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("connects after the host key is trusted and runs a command at the remote prompt", async () => {
    const { page } = view;
    await page.getByTestId("device-row-loopback").dblclick();

    const dialog = page.getByTestId("host-key-dialog");
    await visible(dialog);
    assert.match(await dialog.innerText(), new RegExp(`127\\.0\\.0\\.1:${sshd.port}`));
    await page.getByTestId("host-key-trust").click();
    await hidden(dialog);

    const tab = page.locator('[data-testid^="session-tab-"]');
    await waitFor(() => tab.count(), (n) => n === 1, "a session tab");
    const id = (await tab.first().getAttribute("data-testid")).slice("session-tab-".length);
    const pane = page.locator(`[data-testid="terminal-pane"][data-session-id="${id}"]`);
    const text = () => pane.getByTestId("xterm-host").evaluate((el) => el.readBuffer()).catch(() => "");
    const poll = { tries: 150, intervalMs: 100 };
    await waitFor(text, (t) => /[$#]\s*$/.test(t), "the remote prompt", poll);

    await pane.getByTestId("xterm-host").click();
    await page.keyboard.type("echo velmora-$((6*7))");
    await page.keyboard.press("Enter");
    // The typed line holds the arithmetic, so only the shell's own output contains the result.
    await waitFor(text, (t) => t.includes("velmora-42"), "the command's output", poll);
    assert.deepEqual(view.pageErrors, []);
  });
});

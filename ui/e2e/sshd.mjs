// A real OpenSSH sshd on loopback for the page tests that open device sessions.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { waitFor } from "./harness.mjs";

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

/**
 * A client key, a real sshd that lets it in, and the inventory text of the
 * Linux device "loopback" on that sshd. `stop` ends sshd and removes the files.
 */
export async function startLoopbackDevice() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-sshd-"));
  const clientKey = path.join(dir, "id_ed25519");
  try {
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", clientKey]);
    const sshd = await startSshd(dir, clientKey);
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
    return {
      port: sshd.port,
      inventory,
      log: sshd.log,
      async stop() {
        await sshd.stop();
        fs.rmSync(dir, { recursive: true, force: true });
      },
    };
  } catch (err) {
    fs.rmSync(dir, { recursive: true, force: true });
    throw err;
  }
}

// Starts the real backend (`velmora --serve`) in a throw-away home and drives
// its page in Debian's headless Chromium.
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import chromiumSetup from "./chromium.cjs";

export const VELMORA_BIN = process.env.VELMORA_BIN ?? "";
export const SKIP_REASON = VELMORA_BIN
  ? false
  : "VELMORA_BIN is not set: point it at a built velmora executable (e.g. VELMORA_BIN=build/test/velmora npm run e2e)";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const SCREENSHOT_DIR = process.env.VELMORA_SCREENSHOTS ?? path.join(repoRoot, "build", "screenshots");
const { CHROMIUM, CHROMIUM_ARGS } = chromiumSetup;
// Generous: the sanitizer build starts slowly on a loaded machine.
const START_TIMEOUT_MS = 60_000;
// SIGTERM ends the program within this, however loaded the machine; past it, SIGKILL.
const STOP_TIMEOUT_MS = 30_000;
// A second launch of the sanitizer build starts slowly on a loaded machine.
const LAUNCH_TIMEOUT_MS = 90_000;

/**
 * A backend with its own home, configuration and data folders. `env` adds
 * variables (feature switches, overrides); every other VELMORA_* variable of
 * the caller's environment is dropped. `inventory`, when given, is the text
 * of velmora.toml before the start.
 */
function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Ends every process of the group: SIGTERM, then SIGKILL after the stop timeout. */
async function stopGroup(pgid) {
  const send = (name) => {
    try {
      process.kill(-pgid, name);
    } catch {
      // Already gone.
    }
  };
  send("SIGTERM");
  const deadline = Date.now() + STOP_TIMEOUT_MS;
  while (groupAlive(pgid) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  if (!groupAlive(pgid)) return;
  send("SIGKILL");
  for (let i = 0; i < 100 && groupAlive(pgid); i++) await new Promise((r) => setTimeout(r, 50));
}

/**
 * `user` ({uid, gid}) runs the backend as that user, with its folders handed
 * over to it: a user without the rights that root has (to capture, say).
 * `prefix` is a command that runs the backend in its place, as
 * `unshare --user` does.
 */
export async function startBackend(env = {}, { inventory, secretService = false, user, prefix = [] } = {}) {
  // The page's browser starts meanwhile.
  launchBrowser();
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-"));
  const dirs = Object.fromEntries(
    ["home", "config", "data", "cache", "state", "run"].map((d) => [d, path.join(root, d)]),
  );
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const configPath = path.join(dirs.config, "Velmora", "config.toml");
  const inventoryPath = path.join(root, "velmora.toml");
  if (inventory !== undefined) fs.writeFileSync(inventoryPath, inventory, { mode: 0o600 });
  if (user) {
    const handOver = (p) => {
      fs.chownSync(p, user.uid, user.gid);
      if (fs.statSync(p).isDirectory()) for (const e of fs.readdirSync(p)) handOver(path.join(p, e));
    };
    handOver(root);
  }

  const base = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("VELMORA_")));
  const childEnv = {
    ...base,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_STATE_HOME: dirs.state,
    XDG_RUNTIME_DIR: dirs.run,
    VELMORA_CONFIG: configPath,
    VELMORA_INVENTORY: inventoryPath,
    VELMORA_KNOWN_HOSTS: path.join(root, "known_hosts.toml"),
    NO_COLOR: "1",
    ...env,
  };
  delete childEnv.DISPLAY;
  delete childEnv.WAYLAND_DISPLAY;

  // With `secretService`, the backend runs inside a private D-Bus session with
  // gnome-keyring's Secret Service, in a process group of its own so that
  // stopping it also stops the bus and the keyring.
  const program = [...prefix, path.resolve(VELMORA_BIN), "--serve", "--port", "0"];
  // The wrapper gives the bus a runtime folder of its own; the backend keeps
  // this one, where a second launch finds its single-instance socket.
  const child = secretService
    ? spawn(
        path.join(repoRoot, "libs", "domain", "velmora_auth", "tests", "with_secret_service.sh"),
        ["/usr/bin/env", `XDG_RUNTIME_DIR=${dirs.run}`, ...program],
        {
          env: childEnv,
          cwd: root,
          stdio: ["ignore", "pipe", "pipe"],
          detached: true,
        },
      )
    : spawn(program[0], program.slice(1), {
        env: childEnv,
        cwd: root,
        stdio: ["ignore", "pipe", "pipe"],
        ...(user ? { uid: user.uid, gid: user.gid } : {}),
      });
  const signal = (name) => {
    try {
      if (secretService) process.kill(-child.pid, name);
      else child.kill(name);
    } catch {
      // Already gone.
    }
  };
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));

  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(
      () => fail(new Error(`velmora printed no URL within ${START_TIMEOUT_MS} ms`)),
      START_TIMEOUT_MS,
    );
    const fail = (err) => {
      clearTimeout(timer);
      signal("SIGKILL");
      reject(new Error(`${err.message}\n--- stdout\n${out}\n--- stderr\n${log}`));
    };
    child.once("error", fail);
    child.once("exit", (code, signal) => fail(new Error(`velmora exited early (${code ?? signal})`)));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /^(http:\/\/127\.0\.0\.1:\d+\/#token=\S+)$/m.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners("exit");
      child.removeAllListeners("error");
      resolve(m[1]);
    });
  });

  return {
    url,
    root,
    /** The backend's environment, for a second launch that hands it arguments. */
    env: childEnv,
    configPath,
    inventoryPath,
    readInventory: () => (fs.existsSync(inventoryPath) ? fs.readFileSync(inventoryPath, "utf8") : null),
    log: () => log,
    readConfig: () => (fs.existsSync(configPath) ? fs.readFileSync(configPath, "utf8") : ""),
    /** Resolves with the program's exit code and signal once it has ended by itself. */
    exited: new Promise((resolve) => child.once("exit", (code, sig) => resolve({ code, signal: sig }))),
    /**
     * Ends the program: `how` (SIGTERM), then SIGKILL after the stop timeout. Tells whether
     * `how` alone ended it, and with which exit code or signal. With `keep`, its folders stay
     * for the test to read until `remove()`.
     */
    async stop(how = "SIGTERM", { keep = false } = {}) {
      let endedOnItsOwn = true;
      let code = child.exitCode;
      let sig = child.signalCode;
      if (secretService) {
        // The wrapper can end before the program it started; the process group holds them all.
        await stopGroup(child.pid);
      } else if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once("exit", (c, s) => resolve([c, s])));
        signal(how);
        const timer = setTimeout(() => {
          endedOnItsOwn = false;
          signal("SIGKILL");
        }, STOP_TIMEOUT_MS);
        [code, sig] = await exited;
        clearTimeout(timer);
      }
      if (!keep) fs.rmSync(root, { recursive: true, force: true });
      return { endedOnItsOwn, code, signal: sig };
    },
    remove() {
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

/** An inventory of `n` devices in 100 groups of ten subgroups. */
export function largeInventory(n) {
  const lines = ['[auth.lab]\nusername = "ops"\nsecret = { backend = "env", var = "LAB_PW" }\n'];
  for (let i = 0; i < n; i++) {
    const id = `dev-${String(i).padStart(5, "0")}`;
    lines.push(
      `[[device]]\nid = "${id}"\nhost = "10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}"\nvendor = "junos"\ngroup = "site-${i % 100}/rack-${i % 10}"\nauth = "lab"\n`,
    );
  }
  return lines.join("\n");
}

// One headless Chromium per process: starting it costs seconds on a loaded
// machine, a context of its own per page costs little and shares no storage.
let browserLaunch = null;
// Chromium keeps its crash reports under the home it is given, so it gets one of its own.
let browserHome = null;

function launchBrowser() {
  if (!browserLaunch) {
    browserHome ??= fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-chromium-"));
    const env = {
      ...process.env,
      HOME: browserHome,
      XDG_CONFIG_HOME: path.join(browserHome, "config"),
      XDG_CACHE_HOME: path.join(browserHome, "cache"),
    };
    browserLaunch = chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, env });
    // A failed start is reported where a page is opened.
    browserLaunch.catch(() => {});
  }
  return browserLaunch;
}

/** Ends the shared Chromium; a test file calls it once after all its tests. */
export async function closeBrowser() {
  const launch = browserLaunch;
  browserLaunch = null;
  const browser = await launch?.catch(() => null);
  await browser?.close();
  if (browserHome) fs.rmSync(browserHome, { recursive: true, force: true });
  browserHome = null;
}

// `VELMORA_VIEWPORT=1000x650` walks the suites at another window size, where a test names none.
const [DEFAULT_WIDTH, DEFAULT_HEIGHT] = (process.env.VELMORA_VIEWPORT ?? "1440x900").split("x").map(Number);

/** A page of its own (fresh storage and permissions) in headless Chromium, at the backend's address. */
export async function openPage(
  backend,
  { width = DEFAULT_WIDTH, height = DEFAULT_HEIGHT, deviceScaleFactor = 1, onSocket } = {},
) {
  let browser = await launchBrowser();
  if (!browser.isConnected()) {
    browserLaunch = null;
    browser = await launchBrowser();
  }
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor });
  // A locator's wait covers a backend round trip of the sanitizer build on a loaded machine.
  context.setDefaultTimeout(60_000);
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (err) => pageErrors.push(err));
  if (onSocket) {
    // The page's socket goes through to the real backend; the test may add
    // frames of its own, or take over the page's frames through `server`.
    await page.routeWebSocket(/\/ipc\?token=/, (ws) => {
      const server = ws.connectToServer();
      onSocket(ws, server);
    });
  }
  await page.goto(backend.url);
  return {
    page,
    pageErrors,
    async close() {
      await context.close();
    },
  };
}

export async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = path.join(SCREENSHOT_DIR, name);
  await page.screenshot({ path: file });
  return file;
}

/**
 * Polls `read` until `accept` holds: at most `tries` reads, and however slow
 * the reads are, never past four times the nominal wait plus half a minute.
 * The default leaves a backend round trip of the sanitizer build on a loaded
 * machine half a minute.
 */
export async function waitFor(read, accept, what, { tries = 300, intervalMs = 100 } = {}) {
  const deadline = Date.now() + 4 * tries * intervalMs + 30_000;
  let last;
  for (let i = 0; i < tries; i++) {
    last = await read();
    if (accept(last)) return last;
    if (Date.now() >= deadline) break;
    await new Promise((r) => setTimeout(r, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}; last value: ${JSON.stringify(last)}`);
}

/**
 * Types `file` into the page's path field of a save or open question, once the
 * field has settled: focused, with the offered file name selected (or the
 * caret after the offered folder). The field selects the name a moment after
 * it gets the focus; filling before that lets the late selection cut the
 * typed path into the offered one.
 */
export async function fillPathField(page, file) {
  const field = page.getByTestId("path-prompt").getByTestId("path-prompt-input");
  await waitFor(
    () =>
      field.evaluate((el) => {
        const start = el.value.lastIndexOf("/") + 1;
        const dot = el.value.lastIndexOf(".");
        const end = dot > start ? dot : el.value.length;
        return document.activeElement === el && el.selectionStart === start && el.selectionEnd === end;
      }),
    Boolean,
    "the path field to settle",
  );
  // The field's own selection may still land between the select-all and the
  // typing of a fill, which then types after the offered folder: filled
  // again until it holds the path.
  await waitFor(
    async () => {
      if ((await field.inputValue()) !== file) await field.fill(file);
      return field.inputValue();
    },
    (value) => value === file,
    "the path field to hold the typed path",
  );
  return field;
}

/** Drags a session's tab onto the `edge` drop zone ("right", "bottom" ...) of the pane in view. */
export async function dragTabToPaneEdge(page, sessionId, edge) {
  const tab = await page.getByTestId(`session-tab-${sessionId}`).boundingBox();
  await page.mouse.move(tab.x + tab.width / 2, tab.y + tab.height / 2);
  await page.mouse.down();
  await page.mouse.move(tab.x + tab.width / 2 + 10, tab.y + 40, { steps: 3 });
  const zone = page.getByTestId(`pane-drop-${edge}`).first();
  await zone.waitFor({ state: "visible", timeout: 20_000 });
  const box = await zone.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 10 });
  await page.mouse.up();
}

/** A port on 127.0.0.1 that nothing listens on right now. */
export function freePort() {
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
export async function startSshd(dir, clientKey) {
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
      // File-transfer sessions open the device's SFTP server, as on real gear.
      "Subsystem sftp /usr/lib/openssh/sftp-server",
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
  return { port, pid: child.pid, stop, log: () => log };
}

/**
 * A client key and a real sshd in `dir` that lets it in, with the inventory
 * text for devices on that sshd (`{ id, lines }`, `lines` adding keys).
 */
export async function startSshLab(dir) {
  const clientKey = path.join(dir, "id_ed25519");
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", clientKey]);
  const sshd = await startSshd(dir, clientKey);
  const inventory = (devices) =>
    [
      "[auth.lab]",
      `username = ${JSON.stringify(os.userInfo().username)}`,
      `secret = { backend = "ssh_key", path = ${JSON.stringify(clientKey)} }`,
      ...devices.flatMap(({ id, lines = [] }) => [
        "[[device]]",
        `id = ${JSON.stringify(id)}`,
        'host = "127.0.0.1"',
        `port = ${sshd.port}`,
        'vendor = "linux"',
        'auth = "lab"',
        ...lines,
      ]),
      "",
    ].join("\n");
  return { ...sshd, clientKey, inventory };
}

/**
 * Launches the program a second time in `backend`'s environment with `args`,
 * which it hands over the single-instance socket; resolves once it exited.
 * Asynchronous, so that this process keeps serving the page meanwhile.
 */
export async function secondLaunch(backend, ...args) {
  const started = Date.now();
  const r = await new Promise((resolve) => {
    execFile(VELMORA_BIN, args, { env: backend.env, timeout: LAUNCH_TIMEOUT_MS }, (err, _stdout, stderr) =>
      resolve({ err, stderr }),
    );
  });
  if (r.err) throw new Error(`second launch (after ${Date.now() - started} ms): ${r.err.message} ${r.stderr}`);
}

/**
 * Closes whatever dialog, palette or menu a failed test left open, so that the
 * next test starts from the bare page. Bounded: a few Escapes, each awaited.
 */
/**
 * The highest number standing alone on a line of `text`: not the last, since
 * the screen's last line may be one the page has drawn only the start of.
 */
export function highestNumberLine(text) {
  return Math.max(
    0,
    ...text
      .split("\n")
      .filter((l) => /^\d+$/.test(l.trim()))
      .map((l) => Number(l.trim())),
  );
}

export async function closeOverlays(page) {
  const open = page.locator(
    '[role="dialog"]:visible, [role="alertdialog"]:visible, [role="menu"]:visible, [cmdk-root]:visible',
  );
  for (let i = 0; i < 5 && (await open.count()) > 0; i++) {
    await page.keyboard.press("Escape");
    await open
      .first()
      .waitFor({ state: "hidden", timeout: 2_000 })
      .catch(() => undefined);
  }
  if ((await open.count()) > 0) throw new Error("a dialog stays open after Escape");
}

/**
 * Checks the numbers a `seq` stream left in the live view before its end
 * marker: they reach `last` in order, at least `atLeast` of them. A chunk the
 * output forwarder skipped for a page lagging behind leaves a hole (and may
 * join the halves of two numbers into one line); there are no more holes than
 * the skips the backend reported in its log.
 */
export function assertStreamInOrder(lines, marker, { last, atLeast, log }) {
  const numbers = lines
    .slice(0, lines.indexOf(marker))
    .filter((l) => /^\d+$/.test(l))
    .map(Number);
  assert.equal(numbers.at(-1), last);
  const kept = numbers.filter((n, i) => numbers[i - 1] === n - 1 || numbers[i + 1] === n + 1);
  assert.ok(kept.length > atLeast, `the view holds ${kept.length} numbers`);
  let holes = 0;
  for (let i = 1; i < kept.length; i++) {
    if (kept[i] <= kept[i - 1]) assert.fail(`${kept[i]} follows ${kept[i - 1]}`);
    if (kept[i] !== kept[i - 1] + 1) holes += 1;
  }
  const skips = log.match(/frontend lagged on pty output/g)?.length ?? 0;
  assert.ok(holes <= skips, `${holes} holes in the live view, ${skips} skips reported`);
}

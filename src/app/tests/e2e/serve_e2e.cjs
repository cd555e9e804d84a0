// `velmora --serve` driven by headless Chromium, with no display: the page
// loads and mounts, calls from the served origin are answered, the calls that
// need the window (file dialogs, clipboard, a code block's save dialog) refuse
// cleanly while a typed path saves a code block where the destination guard
// allows, events arrive (second launches with velmora:// links, each link
// once), sockets without the token, with a wrong token or a foreign Origin are
// refused, and confirm_quit ends the program with exit code 0.
//
// usage: node serve_e2e.cjs <velmora executable> <ui folder>
"use strict";

const assert = require("node:assert/strict");
const { spawn, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");

const [velmora, uiDir] = process.argv.slice(2);
const { chromium } = require(path.resolve(uiDir, "node_modules", "playwright-core"));
const { CHROMIUM, CHROMIUM_ARGS } = require(path.resolve(uiDir, "e2e", "chromium.cjs"));

// Generous: a bound for a hang, which the sanitizer build on a loaded machine must stay well inside.
const LIMIT = 120_000;

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    }),
  ]);
}

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = "";
    stream.on("data", (chunk) => {
      text += chunk;
      const nl = text.indexOf("\n");
      if (nl >= 0) resolve(text.slice(0, nl));
    });
    stream.on("end", () => reject(new Error("velmora ended without printing its address")));
  });
}

// The status of a WebSocket upgrade request (101 when accepted).
function upgradeStatus(port, target, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: "127.0.0.1",
      port,
      path: target,
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
        ...headers,
      },
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on("response", (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("error", reject);
    req.end();
  });
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-"));
  const runtimeDir = path.join(tmp, "run");
  fs.mkdirSync(runtimeDir, { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: tmp,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_CONFIG_HOME: path.join(tmp, "config"),
    XDG_DATA_HOME: path.join(tmp, "data"),
    NO_COLOR: "1",
    VELMORA_STRICT_TLS: " Yes ",
    VELMORA_INVENTORY: path.join(tmp, "velmora.toml"),
    VELMORA_E2E_SECRET: "e2e-secret-value",
    VELMORA_AGENT_CHAT_SAVE_TO_FILE: "1",
    VELMORA_AGENT_CHAT_SAVE_DIR: path.join(tmp, "snippets"),
    VELMORA_PCAP_DIR: path.join(tmp, "captures"),
  };
  // No display: GTK must never be reached.
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.XDG_DOWNLOAD_DIR;
  fs.mkdirSync(path.join(tmp, "Downloads"));
  fs.writeFileSync(
    env.VELMORA_INVENTORY,
    '[auth.lab]\nusername = "admin"\nsecret = { backend = "env", var = "VELMORA_E2E_SECRET" }\n',
  );
  // What a run that crashed during a live capture left: the capture's file
  // and its control files.
  fs.mkdirSync(env.VELMORA_PCAP_DIR, { mode: 0o700 });
  for (const ext of ["pcap", "running", "beat"]) {
    fs.writeFileSync(path.join(env.VELMORA_PCAP_DIR, `capture-20260101000000000-deadbeef.${ext}`), "1");
  }
  const server = spawn(velmora, ["--serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  // The browser starts while the program does; a failed start is reported where it is awaited.
  const browser = chromium.launchPersistentContext(path.join(tmp, "chromium"), {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    // Its crash reports go under this home, not the user's.
    env,
  });
  browser.catch(() => {});
  let stderr = "";
  server.stderr.on("data", (c) => (stderr += c));
  const exited = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
  try {
    const url = await withTimeout(firstLine(server.stdout), LIMIT, "the served address");
    const match = /^http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64})$/.exec(url);
    assert.ok(match, `printed address: ${url}`);
    const [, port, token] = match;

    // Sockets refused before the upgrade; a script without Origin is let in.
    const host = `127.0.0.1:${port}`;
    assert.equal(await upgradeStatus(port, "/ipc", { Host: host }), 403, "no token");
    assert.equal(await upgradeStatus(port, `/ipc?token=${"0".repeat(64)}`, { Host: host }), 403, "wrong token");
    assert.equal(
      await upgradeStatus(port, `/ipc?token=${token}`, { Host: host, Origin: "http://evil.example" }),
      403,
      "foreign Origin",
    );
    assert.equal(await upgradeStatus(port, `/ipc?token=${token}`, { Host: `evil.example:${port}` }), 403, "foreign Host");
    assert.equal(await upgradeStatus(port, `/ipc?token=${token}`, { Host: host }), 101, "script with the token");

    const context = await browser;
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));

    const response = await page.goto(url, { timeout: LIMIT });
    assert.equal(response.status(), 200);
    assert.match(response.headers()["content-security-policy"], /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/);
    // The root view mounts.
    await page.waitForSelector("#root > *", { timeout: LIMIT });

    // Calls from the served page, over the page bridge's socket.
    await page.evaluate(
      (address) =>
        new Promise((resolve, reject) => {
          const ws = new WebSocket(address);
          window.__frames = [];
          window.__pending = new Map();
          // Messages that queued behind a slow read arrive together as one array.
          ws.onmessage = (m) => {
            const data = JSON.parse(m.data);
            for (const frame of Array.isArray(data) ? data : [data]) {
              window.__frames.push(frame);
              if (typeof frame.id === "number") window.__pending.get(frame.id)?.(frame);
            }
          };
          ws.onopen = () => resolve();
          ws.onerror = () => reject(new Error("socket error"));
          let id = 0;
          window.__call = (cmd, args) =>
            new Promise((done) => {
              id += 1;
              window.__pending.set(id, done);
              ws.send(JSON.stringify({ id, cmd, args }));
            });
        }),
      `ws://${host}/ipc?token=${token}`,
    );
    const call = (cmd, args = {}) =>
      withTimeout(page.evaluate(([c, a]) => window.__call(c, a), [cmd, args]), LIMIT, cmd);

    assert.deepEqual(await call("network_state"), { id: 1, ok: "connected" });
    // The set-up step removed the crashed capture's control files and kept its file.
    assert.deepEqual(fs.readdirSync(env.VELMORA_PCAP_DIR), ["capture-20260101000000000-deadbeef.pcap"]);
    assert.deepEqual(await call("set_menu_checked", { id: "view-button-bar", checked: true }), { id: 2, ok: null });
    const fonts = await call("list_monospace_fonts");
    assert.ok(Array.isArray(fonts.ok), JSON.stringify(fonts));
    assert.deepEqual(await call("no_such_command"), { id: 4, err: "Command no_such_command not found" });
    assert.deepEqual(await call("set_menu_checked", { id: "view-button-bar" }), {
      id: 5,
      err: "invalid args `checked` for command `set_menu_checked`: command set_menu_checked missing required key checked",
    });
    // The credential registry is built at set-up and reads the inventory.
    const backends = await call("secret_backend_availability");
    assert.deepEqual(Object.keys(backends.ok).sort(), ["env", "keyring", "op", "ssh_agent", "ssh_key"]);
    assert.deepEqual(backends.ok.env, { status: "ready" });
    assert.deepEqual(await call("test_secret_resolve", { profileName: "lab" }), { id: 7, ok: { length: 16 } });
    assert.deepEqual(await call("test_secret_resolve", { profileName: "none" }), {
      id: 8,
      err: "auth profile 'none' not found",
    });

    // Without the window: the file dialogs and the clipboard refuse with
    // texts for the user, and the page learns where a typed path starts.
    const noWindow = [
      ["plugin:dialog|save", { options: { title: "Save scrollback" } }, "The file chooser needs Velmora's window, and this page runs without one; type the path instead."],
      ["plugin:dialog|open", { options: { title: "Choose your SSH private key" } }, "The file chooser needs Velmora's window, and this page runs without one; type the path instead."],
      ["plugin:clipboard-manager|read_text", {}, "The clipboard needs Velmora's window, and this page runs without one."],
      ["plugin:clipboard-manager|write_text", { text: "x" }, "The clipboard needs Velmora's window, and this page runs without one."],
      ["save_chat_snippet", { contents: "show version\n", suggestedName: "a.txt" }, "The save dialog needs Velmora's window; give the file's path instead."],
    ];
    for (const [cmd, args, text] of noWindow) assert.equal((await call(cmd, args)).err, text, cmd);
    assert.deepEqual((await call("file_dialog_places")).ok, {
      window: false,
      save_folder: path.join(tmp, "Downloads"),
      key_folder: path.join(tmp, ".ssh"),
    });
    // A code block goes to a typed path, through the destination guard.
    const typed = path.join(tmp, "snippets", "show.txt");
    assert.deepEqual((await call("save_chat_snippet", { contents: "show version\n", suggestedName: "a.txt", destination: typed })).ok, typed);
    assert.equal(fs.readFileSync(typed, "utf8"), "show version\n");
    const inventoryBefore = fs.readFileSync(env.VELMORA_INVENTORY, "utf8");
    const refused = await call("save_chat_snippet", { contents: "x", suggestedName: "a.txt", destination: env.VELMORA_INVENTORY });
    assert.match(refused.err ?? "", /^cannot write to .*: it is the program's own inventory/, JSON.stringify(refused));
    assert.equal(fs.readFileSync(env.VELMORA_INVENTORY, "utf8"), inventoryBefore);
    // Still alive and answering.
    assert.equal((await call("network_state")).ok, "connected");

    // Events: second launches hand their velmora:// links to this instance,
    // each link once, in argument order.
    const launch = (...links) => {
      const r = spawnSync(velmora, links, { env, timeout: LIMIT });
      assert.equal(r.status, 0, `second launch ${links}: ${r.stderr}`);
    };
    launch("velmora://host/path?q=1");
    launch("velmora://a", "velmora://b");
    launch();
    await page.waitForFunction(() => window.__frames.filter((f) => "event" in f).length >= 3, null, { timeout: LIMIT });
    // Nothing else is on its way: a last launch's link arrives right after.
    launch("velmora://last");
    await page.waitForFunction(() => window.__frames.filter((f) => "event" in f).length >= 4, null, { timeout: LIMIT });
    const events = await page.evaluate(() => window.__frames.filter((f) => "event" in f));
    assert.deepEqual(events, [
      { event: "deep-link://new-url", payload: ["velmora://host/path?q=1"] },
      { event: "deep-link://new-url", payload: ["velmora://a"] },
      { event: "deep-link://new-url", payload: ["velmora://b"] },
      { event: "deep-link://new-url", payload: ["velmora://last"] },
    ]);
    assert.deepEqual(problems, []);

    // Quitting with nothing live ends the program with 0 (the exit request
    // goes first, so the answer may not make it out).
    await page.evaluate(() => {
      window.__call("confirm_quit", {});
    });
    const end = await withTimeout(exited, LIMIT, "the program's exit");
    assert.deepEqual(end, { code: 0, signal: null });

    // Start-up logs the cloud TLS line once, before any line of the set-up step.
    const lines = stderr.split("\n");
    const tls = lines.flatMap((l, i) => (l.includes("configuring cloud TLS trust") ? [i] : []));
    assert.equal(tls.length, 1, stderr);
    assert.match(lines[tls[0]], /INFO velmora_app_lib: configuring cloud TLS trust strict_tls=true$/);
    const setup = lines.findIndex((l) => l.includes("velmora_net: following interface state"));
    assert.ok(setup > tls[0], stderr);
  } catch (e) {
    console.error(stderr);
    throw e;
  } finally {
    await (await browser.catch(() => null))?.close();
    if (server.exitCode === null) server.kill("SIGKILL");
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().then(
  () => console.log("serve e2e: ok"),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);

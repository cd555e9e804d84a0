// NetBox synchronisation in the import view against the real backend and a
// fake NetBox on loopback over HTTPS (token auth, two pages of devices):
// new, changed and stale rows, per-field decisions, and the apply.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 60_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });
const TOKEN = "0123456789abcdef-netbox";

/** One page as NetBox writes it: `next` is the absolute address of the page after, with the request's filters. */
function netboxPage(offset, origin) {
  const device = (id, name, site, platform, ip) => ({
    id,
    name,
    status: { value: "active" },
    site: { name: site },
    platform: { slug: platform },
    primary_ip4: { address: `${ip}/24` },
    primary_ip6: null,
    tags: [],
  });
  const first = offset === 0;
  return {
    count: 3,
    next: first ? `${origin}/api/dcim/devices/?limit=250&offset=2&status=active` : null,
    previous: null,
    results: first
      ? [device(1, "core1", "DC1", "cisco-nxos", "10.0.0.1"), device(2, "edge1", "DC2", "cisco-nxos", "10.0.0.20")]
      : [device(3, "sw1", "DC1", "arista-eos", "10.0.0.30")],
  };
}

/** A NetBox device list over HTTPS with a fresh self-signed certificate; its SHA-256 pin. */
async function startFakeNetBox(dir) {
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "ec",
      "-pkeyopt",
      "ec_paramgen_curve:prime256v1",
      "-nodes",
      "-keyout",
      key,
      "-out",
      cert,
      "-days",
      "2",
      "-subj",
      "/CN=127.0.0.1",
      "-addext",
      "subjectAltName=IP:127.0.0.1",
    ],
    { stdio: "ignore" },
  );
  const pem = fs.readFileSync(cert);
  const pin = new crypto.X509Certificate(pem).fingerprint256.replaceAll(":", "").toLowerCase();
  const requests = [];
  const server = https.createServer({ key: fs.readFileSync(key), cert: pem }, (req, res) => {
    requests.push({ url: req.url, authorization: req.headers.authorization });
    const prefix = "/api/dcim/devices/?limit=250&offset=";
    if (req.headers.authorization !== `Token ${TOKEN}`) {
      res.writeHead(403, { "content-type": "application/json" }).end('{"detail":"Invalid token"}');
    } else if (!req.url.startsWith(prefix)) {
      res.writeHead(404, { "content-type": "application/json" }).end("{}");
    } else {
      const offset = Number.parseInt(req.url.slice(prefix.length), 10);
      const page = netboxPage(offset, `https://${req.headers.host}`);
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(page));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `https://127.0.0.1:${server.address().port}/api`, pin, requests, close: () => server.close() };
}

const inventory = (netbox) => `[auth.lab]
username = "ops"
secret = { backend = "env", var = "LAB_PW" }

[[device]]
id = "core1"
host = "10.0.0.1"
vendor = "nxos"
group = "DC1"
auth = "lab"
netbox_id = "1"

[[device]]
id = "edge1"
host = "10.0.0.2"
vendor = "cisco_ios"
auth = "lab"
netbox_id = "2"

[[device]]
id = "old"
host = "10.0.0.9"
vendor = "linux"
auth = "lab"
netbox_id = "9"

[[api_session]]
id = "nb"
name = "NetBox"
vendor = "netbox"
kind = "generic"
base_url = "${netbox.url}"
auth = { scheme = "api_key", header = "Authorization", value_prefix = "Token " }
secret = { backend = "env", var = "VELMORA_NETBOX_TOKEN" }
pinned_cert_sha256 = "${netbox.pin}"
`;

function tomlOf(file) {
  const script = "import json, sys, tomllib\nprint(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))";
  return JSON.parse(execFileSync("python3", ["-c", script, file], { encoding: "utf8" }));
}

describe("NetBox synchronisation view", { skip: SKIP_REASON }, () => {
  let dir;
  let netbox;
  let backend;
  let view;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-netbox-"));
    netbox = await startFakeNetBox(dir);
    backend = await startBackend({ VELMORA_NETBOX_TOKEN: TOKEN }, { inventory: inventory(netbox) });
    // The user confirmed the instance's certificate earlier.
    const certs = path.join(backend.root, "config", "Velmora");
    fs.mkdirSync(certs, { recursive: true, mode: 0o700 });
    fs.writeFileSync(
      path.join(certs, "api_certs.toml"),
      `version = 1\n\n[[cert]]\nhost = "127.0.0.1"\nsha256 = "${netbox.pin}"\n`,
      { mode: 0o600 },
    );
    view = await openPage(backend);
  });

  after(async () => {
    await view?.close();
    await backend?.stop();
    netbox?.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it("previews new, changed and stale devices and applies the chosen decisions", async () => {
    const { page } = view;
    await page.getByRole("button", { name: "Import connections", exact: true }).click();
    await page.getByTestId("import-source-netbox").click();
    // The only NetBox controller is chosen already.
    await waitFor(
      () => page.getByTestId("netbox-session-select").inputValue(),
      (v) => v === "nb",
      "the only controller chosen",
    );
    await page.getByTestId("netbox-fetch").click();
    const summary = page.getByTestId("netbox-summary");
    await visible(summary.getByText("Fetched 3 from NetBox: 1 new, 1 changed, 1 stale, 1 unchanged"));
    assert.equal(netbox.requests.length, 2);
    assert.ok(netbox.requests.every((r) => r.authorization === `Token ${TOKEN}`));
    assert.ok(netbox.requests[0].url.endsWith("&status=active"), netbox.requests[0].url);

    // New: without a profile the row is left out, and the apply and the review say so.
    const leftOut = "Not applied: 1 new device (sw1: Pick an auth profile)";
    await visible(page.getByTestId("netbox-left-out"));
    assert.equal(await page.getByTestId("netbox-left-out").innerText(), leftOut);
    assert.equal(
      await page.getByTestId("netbox-review-left-out").innerText(),
      `${leftOut}. Fix these rows to apply them too.`,
    );
    await screenshot(page, "netbox-sync-left-out.png");
    // With the default profile it goes in.
    await page.getByTestId("netbox-default-auth").selectOption("lab");
    await hidden(page.getByTestId("netbox-left-out"));
    assert.equal(await page.getByTestId("netbox-review-left-out").count(), 0);
    await visible(page.getByLabel("Host for sw1"));
    assert.equal(await page.getByLabel("Auth for sw1").inputValue(), "lab");

    // Changed: the host is taken, the vendor is not.
    await page.getByTestId("netbox-tab-changed").click();
    const hostChange = page.getByTestId("netbox-change-edge1-host");
    await visible(hostChange);
    assert.equal(await hostChange.isChecked(), true);
    await page.getByTestId("netbox-change-edge1-vendor").uncheck();

    // Stale: deleted after a confirmation.
    await page.getByTestId("netbox-tab-stale").click();
    await page.getByTestId("netbox-stale-old-delete").click();
    await visible(page.getByTestId("netbox-tab-stale").getByText("Stale (1) · 1 to delete"));
    assert.equal(await page.getByTestId("netbox-commit").innerText(), "Apply 3 changes");
    await screenshot(page, "netbox-sync-stale.png");
    await page.getByTestId("netbox-commit").click();
    const confirm = page.getByTestId("netbox-confirm-dialog");
    await visible(confirm.getByText("Delete 1 device from the inventory?"));
    await confirm.getByTestId("netbox-confirm-deletes").click();
    await hidden(page.getByTestId("import-view"));
    await visible(page.getByText("NetBox sync applied — 1 added, 1 updated, 1 deleted"));

    const toml = tomlOf(backend.inventoryPath);
    assert.deepEqual(
      toml.device.map((d) => [d.id, d.host, d.vendor, d.group ?? null, d.netbox_id ?? null]),
      [
        ["core1", "10.0.0.1", "nxos", "DC1", "1"],
        ["edge1", "10.0.0.20", "cisco_ios", "DC2", "2"],
        ["sw1", "10.0.0.30", "arista_eos", "DC1", "3"],
      ],
    );
    assert.deepEqual(view.pageErrors, []);
  });
});

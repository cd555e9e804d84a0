// The import view against the real backend and the import tests' sample
// files: a SecureCRT export from the welcome panel, then an OpenSSH config
// from the sidebar, each with its logins mapped to existing and new auth
// profiles, reviewed and imported into velmora.toml.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 60_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

const samples = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src/commands/tests/data/import");

// Profiles and no device: the welcome panel shows, and the logins "admin"
// and "netops" find their profiles by user name.
const INVENTORY = `[auth.lab-admin]
username = "admin"
secret = { backend = "env", var = "LAB_ADMIN_PW" }

[auth.lab-ops]
username = "netops"
secret = { backend = "env", var = "LAB_OPS_PW" }

[auth.shared-ro]
username = "readonly"
secret = { backend = "env", var = "LAB_RO_PW" }

[auth.blank-user]
username = ""
secret = { backend = "env", var = "LAB_BLANK_PW" }
`;

function tomlOf(file) {
  const script = "import json, sys, tomllib\nprint(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))";
  return JSON.parse(execFileSync("python3", ["-c", script, file], { encoding: "utf8" }));
}

/** Picks a source and answers the page's path field with a sample file. */
async function chooseSource(page, source, file) {
  await page.getByTestId(`import-source-${source}`).click();
  const prompt = page.getByTestId("path-prompt");
  await visible(prompt);
  await prompt.getByTestId("path-prompt-input").fill(file);
  await prompt.getByTestId("path-prompt-confirm").click();
  await hidden(prompt);
  await visible(page.getByTestId("cred-step"));
}

/** Every login the preview found, with the profile chosen for it. */
function credentialRows(page) {
  return page
    .getByTestId("cred-step")
    .locator('li[data-testid^="cred-row-"]')
    .evaluateAll((rows) =>
      rows.map((r) => ({
        key: r.dataset.testid.slice("cred-row-".length),
        login: r.querySelector(".font-mono").textContent,
        choice: r.querySelector("select")?.value ?? "",
      })),
    );
}

/** Maps every login still without a profile to `profile`. */
async function mapRemaining(page, profile) {
  for (const row of await credentialRows(page)) {
    if (row.choice) continue;
    await page.getByTestId(`cred-select-${row.key}`).selectOption(profile);
  }
  await waitFor(
    () => credentialRows(page),
    (rows) => rows.every((r) => r.choice),
    "every login mapped",
  );
}

/** The key of the review row whose name field is labelled with `host`. */
const rowKeyOf = (page, host) =>
  page
    .getByLabel(`Name for ${host}`, { exact: true })
    .evaluate((el) => el.closest('[role="row"]').dataset.testid.slice("import-row-".length));

const errorsOf = (page, key) => page.getByTestId(`import-status-${key}`).locator("span[title]").getAttribute("title");

describe("import wizard", { skip: SKIP_REASON }, () => {
  let backend;
  let view;
  let page;

  before(async () => {
    backend = await startBackend({}, { inventory: INVENTORY });
    // The SecureCRT login's key file is there unencrypted, the OpenSSH
    // config's is encrypted, and its bastion key is not on this machine.
    const ssh = path.join(backend.root, "home", ".ssh");
    fs.mkdirSync(ssh, { recursive: true, mode: 0o700 });
    execFileSync("ssh-keygen", ["-q", "-t", "ecdsa", "-N", "", "-f", path.join(ssh, "lab_ecdsa")]);
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "secret phrase", "-f", path.join(ssh, "lab_ed25519")]);
    view = await openPage(backend);
    page = view.page;
  });

  after(async () => {
    await view?.close();
    await backend?.stop();
  });

  it("imports a SecureCRT export from the welcome panel with mapped logins", async () => {
    await visible(page.getByTestId("welcome-panel"));
    await page.getByTestId("welcome-import").click();
    await visible(page.getByTestId("import-view"));
    assert.equal(await page.getByTestId("import-step-label").innerText(), "1 · Source");
    await chooseSource(page, "secure_crt", path.join(samples, "securecrt.xml"));

    const step = page.getByTestId("cred-step");
    await visible(step.getByText(/distinct logins across 391 connections/));
    // "admin" reuses its profile; the key login is ready to become one.
    await waitFor(
      () => credentialRows(page),
      (list) => list.find((r) => r.login === "admin")?.choice === "lab-admin",
      "admin mapped to its profile",
    );
    const keyLogin = (await credentialRows(page)).find((r) => r.login === "labadmin");
    assert.ok(keyLogin, JSON.stringify(await credentialRows(page)));
    await visible(step.getByTestId(`cred-row-${keyLogin.key}`).getByText("key ready"));
    await visible(step.getByText("1 key / agent login is ready to create automatically."));
    await screenshot(page, "import-credentials-securecrt.png");
    await step.getByTestId("cred-batch-create").click();
    await waitFor(
      () => credentialRows(page),
      (list) => list.find((r) => r.login === "labadmin")?.choice === "labadmin",
      "the key login mapped to its new profile",
    );
    await mapRemaining(page, "shared-ro");
    await page.getByTestId("import-continue").click();

    // The review: the backend's notes behind their disclosure, and the
    // sessions whose port is 0 held back until they are given one.
    const summary = page.getByTestId("import-summary");
    await visible(summary.getByText("391 to import"));
    await visible(summary.getByText("32 with errors"));
    await summary.getByTestId("import-notes-toggle").click();
    assert.equal(await page.getByTestId("import-notes").locator("li").count(), 11);
    assert.equal(await page.getByTestId("import-commit").innerText(), "Import 359");
    const portZeroKey = await rowKeyOf(page, "10.100.0.9");
    assert.equal(await errorsOf(page, portZeroKey), "Port must be 1–65535");

    // Two rows of one name both fail until one of them is left out.
    await page.getByLabel("Name for 10.100.0.2", { exact: true }).fill("core-01-0");
    await waitFor(
      () => errorsOf(page, "1"),
      (t) => t === "Duplicate name within this import",
      "duplicate on row 1",
    );
    assert.equal(await errorsOf(page, "2"), "Duplicate name within this import");
    await visible(page.getByTestId("import-commit").getByText("Import 357"));
    await screenshot(page, "import-preview-securecrt.png");

    // In a 1000×650 window beside the open chat the columns that matter fit
    // without a sideways scroll; the port and group come back on request.
    const viewport = page.viewportSize();
    await page.setViewportSize({ width: 1000, height: 650 });
    await visible(page.getByTestId("chat-panel"));
    const table = page.getByRole("table");
    const columns = () =>
      table.evaluate((t) => {
        const header = t.querySelector('[role="row"]');
        const cells = {};
        for (const c of header.children) {
          const r = c.getBoundingClientRect();
          cells[c.textContent.trim() || c.getAttribute("aria-label")] = { left: r.left, right: r.right };
        }
        return { overflow: t.scrollWidth - t.clientWidth, right: t.getBoundingClientRect().right, cells };
      });
    const needed = ["Name", "Host", "Vendor", "Auth", "Status"];
    const narrow = await waitFor(
      columns,
      (c) => c.overflow <= 0 && needed.every((k) => c.cells[k] && c.cells[k].right <= c.right),
      "the columns that matter inside the table",
    );
    for (const k of ["Name", "Host", "Vendor", "Auth"]) {
      const { left } = narrow.cells[k];
      const next = Object.values(narrow.cells).find((c) => c.left > left)?.left ?? narrow.right;
      assert.ok(next - left >= 80, `${k}: ${JSON.stringify(narrow)}`);
    }
    // An address shows whole.
    assert.equal(
      await page.getByLabel("Host for core-10-0", { exact: true }).evaluate((el) => el.scrollWidth <= el.clientWidth),
      true,
    );
    await screenshot(page, "import-preview-1000x650.png");
    await page.getByTestId("import-all-columns").click();
    await waitFor(
      columns,
      (c) => c.cells.Port !== undefined && c.cells.Group !== undefined && c.overflow > 0,
      "every column, with a sideways scroll",
    );
    // A session's port of 0 is given one here.
    const portZero = page.getByLabel("Port for core-09-0", { exact: true });
    assert.equal(await portZero.inputValue(), "0");
    await portZero.fill("22");
    await visible(page.getByTestId(`import-status-${portZeroKey}`).getByText("ok"));
    await visible(summary.getByText("33 with errors"));
    await visible(page.getByTestId("import-commit").getByText("Import 358"));
    await page.getByTestId("import-all-columns").click();
    await waitFor(columns, (c) => c.cells.Port === undefined, "the port and group hidden again");
    await page.setViewportSize(viewport);
    await page.getByLabel("Include core-01-0").nth(1).uncheck();
    await visible(page.getByTestId("import-status-2").getByText("skipped"));
    await visible(page.getByTestId("import-status-1").getByText("ok"));
    await page.getByLabel("Include core-01-0").nth(1).check();
    await page.getByLabel("Name for 10.100.0.2", { exact: true }).fill("core-02-0");
    await visible(page.getByTestId("import-commit").getByText("Import 360"));

    await page.getByTestId("import-commit").click();
    await hidden(page.getByTestId("import-view"));
    await visible(page.getByText("Imported 360 devices"));

    // The 31 sessions still without a port stayed out.
    const toml = tomlOf(backend.inventoryPath);
    assert.equal(toml.device.length, 360);
    assert.equal(
      toml.device.find((d) => d.id === "core-18-0"),
      undefined,
    );
    assert.notEqual(
      toml.device.find((d) => d.id === "core-09-0"),
      undefined,
    );
    assert.ok(toml.device.every((d) => d.port !== 0));
    const core1 = toml.device.find((d) => d.id === "core-01-0");
    assert.deepEqual(
      { group: core1.group, auth: core1.auth, host: core1.host },
      { group: "Zürich/core", auth: "shared-ro", host: "10.100.0.1" },
    );
    assert.deepEqual(toml.auth.labadmin, {
      username: "labadmin",
      secret: { backend: "ssh_key", path: path.join(backend.root, "home", ".ssh", "lab_ecdsa") },
    });
    assert.equal(toml.device.find((d) => d.id === "dist-01-0").jump_via, "bastion");

    // The tree shows the device in its group, with its jump host.
    const search = page.getByPlaceholder("Search devices...");
    await search.fill("dist-01-0");
    await visible(page.getByTestId("device-row-dist-01-0").getByLabel("connects via bastion"));
    await search.fill("");
  });

  it("imports an OpenSSH config from the sidebar next to the devices already there", async () => {
    await page.getByRole("button", { name: "Import connections", exact: true }).click();
    await visible(page.getByTestId("import-view"));
    await chooseSource(page, "ssh_config", path.join(samples, "ssh_config"));
    const step = page.getByTestId("cred-step");
    await waitFor(
      () => credentialRows(page),
      (list) => list.find((r) => r.login === "netops")?.choice === "lab-ops",
      "netops mapped to its profile",
    );
    await visible(step.getByText("encrypted", { exact: true }).first());
    await visible(step.locator('[data-testid^="cred-passphrase-"]').first());
    await visible(step.getByText("not on this machine").first());
    await screenshot(page, "import-credentials-ssh-config.png");
    await mapRemaining(page, "shared-ro");
    await page.getByTestId("import-continue").click();

    // bastion is in the inventory already: its row starts left out.
    const summary = page.getByTestId("import-summary");
    await visible(summary.getByText("1 name conflict(s) skipped"));
    await visible(summary.getByText("301 to import"));
    const bastionKey = await rowKeyOf(page, "192.0.2.1");
    await visible(page.getByTestId(`import-status-${bastionKey}`).getByText("skipped"));
    await page.getByLabel("Include bastion").check();
    await waitFor(
      () => errorsOf(page, bastionKey),
      (t) => t === "A device with this name already exists",
      "the collision shown",
    );
    await page.getByLabel("Include bastion").uncheck();
    // The hosts whose Port is 0 wait for a port and stay out.
    await visible(summary.getByText("42 with errors"));
    const portZeroKey = await rowKeyOf(page, "10.0.0.7");
    assert.equal(await errorsOf(page, portZeroKey), "Port must be 1–65535");
    await visible(page.getByTestId("import-commit").getByText("Import 259"));
    await screenshot(page, "import-preview-ssh-config.png");
    await page.getByTestId("import-commit").click();
    await hidden(page.getByTestId("import-view"));

    const toml = tomlOf(backend.inventoryPath);
    assert.equal(toml.device.length, 360 + 259);
    assert.equal(
      toml.device.find((d) => d.id === "zurich-core07"),
      undefined,
    );
    assert.notEqual(
      toml.device.find((d) => d.id === "zurich-core06"),
      undefined,
    );
    const fw = toml.device.find((d) => d.id === "lyon-fw07");
    assert.deepEqual(
      { host: fw.host, port: fw.port, jump_via: fw.jump_via },
      { host: "10.2.3.7", port: 2222, jump_via: "bastion" },
    );
    const search = page.getByPlaceholder("Search devices...");
    await search.fill("lyon-fw07");
    await visible(page.getByTestId("device-row-lyon-fw07").getByLabel("connects via bastion"));
    await search.fill("");
  });

  it("asks for the user name of hosts that name none and flags a profile without one", async () => {
    const file = path.join(backend.root, "edge_config");
    fs.writeFileSync(file, "Host edge-a\n  HostName 10.9.0.1\n\nHost edge-b\n  HostName 10.9.0.2\n  User edgeops\n");
    await page.getByRole("button", { name: "Import connections", exact: true }).click();
    await visible(page.getByTestId("import-view"));
    await chooseSource(page, "ssh_config", file);
    const step = page.getByTestId("cred-step");
    const rows = await waitFor(
      () => credentialRows(page),
      (list) => list.length === 2,
      "two logins",
    );
    const nameless = rows.find((r) => r.login === "(default user)");
    assert.ok(nameless, JSON.stringify(rows));
    // Without a user name the login is not ready to become a profile.
    await visible(step.getByText("1 key / agent login is ready to create automatically."));
    await step.getByTestId(`cred-user-${nameless.key}`).fill("lab-user");
    await visible(step.getByText("2 key / agent logins are ready to create automatically."));
    await screenshot(page, "import-credentials-no-user-1440.png");

    await step.getByTestId("cred-batch-create").click();
    await waitFor(
      () => credentialRows(page),
      (list) => list.find((r) => r.key === nameless.key)?.choice === "lab-user",
      "the typed user's profile chosen",
    );

    // A profile without a user name is flagged here and holds its rows back in the review.
    await step.getByTestId(`cred-select-${nameless.key}`).selectOption("blank-user");
    await visible(step.getByTestId(`cred-no-user-${nameless.key}`));
    await page.getByTestId("import-continue").click();
    const edgeKey = await rowKeyOf(page, "10.9.0.1");
    await waitFor(
      () => errorsOf(page, edgeKey),
      (t) => t === 'Auth profile "blank-user" has no user name',
      "the row without a user flagged",
    );
    await visible(page.getByTestId("import-commit").getByText("Import 1"));
    await page.getByLabel("Auth for edge-a").selectOption("lab-user");
    await visible(page.getByTestId("import-commit").getByText("Import 2"));
    await page.getByTestId("import-commit").click();
    await hidden(page.getByTestId("import-view"));

    const toml = tomlOf(backend.inventoryPath);
    assert.equal(toml.auth["lab-user"].username, "lab-user");
    assert.equal(toml.device.find((d) => d.id === "edge-a").auth, "lab-user");
    assert.ok(Object.values(toml.auth).every((p) => p.username !== "(default user)"));
  });

  it("opens the import view from the command palette", async () => {
    await page.getByTestId("workspace").click();
    await page.keyboard.press("Control+k");
    await visible(page.getByTestId("command-palette-list"));
    await page.keyboard.type("import connections");
    await page.getByTestId("command-item-nav-import").click();
    await visible(page.getByTestId("import-view"));
    await page.getByRole("button", { name: "Cancel import" }).click();
    await hidden(page.getByTestId("import-view"));
    assert.deepEqual(view.pageErrors, []);
  });
});

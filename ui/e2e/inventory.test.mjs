// The inventory views against the real backend: auth profiles, the device
// editor, the tree's drag and drop and group menus, bulk edit, the CSV
// export, a large inventory, and the broken and empty inventory panels.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import {
  SKIP_REASON,
  closeBrowser,
  closeOverlays,
  fillPathField,
  largeInventory,
  openPage,
  screenshot,
  startBackend,
  waitFor,
} from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 15_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

const HAND_WRITTEN = "# Lab inventory: kept by hand, edited by Velmora.\n";
const SECRET = "Tr0ub4dor-typed-into-the-form";

/** Chooses an entry of a Radix select. */
async function pickOption(page, triggerTestId, name) {
  await page.getByTestId(triggerTestId).click();
  await page.getByRole("option", { name }).click();
}

/** Opens a picker's popover, types into its search and takes the item with this text. */
async function pickFromCombo(page, triggerTestId, search, itemText) {
  await page.getByTestId(triggerTestId).click();
  if (search) await page.keyboard.type(search);
  await page.getByRole("option", { name: itemText }).click();
}

/** Opens a row's context menu, as a right-click does, without a button release landing on the menu. */
async function rowMenu(page, testId) {
  const row = page.getByTestId(testId);
  const box = await row.boundingBox();
  await row.dispatchEvent("contextmenu", {
    bubbles: true,
    cancelable: true,
    button: 2,
    clientX: box.x + 20,
    clientY: box.y + box.height / 2,
  });
}

async function fillDevice(page, d) {
  const dialog = page.getByTestId("new-device-dialog");
  await visible(dialog);
  await dialog.getByTestId("device-id-input").fill(d.id);
  await dialog.getByTestId("device-host-input").fill(d.host);
  if (d.port) await dialog.getByTestId("device-port-input").fill(String(d.port));
  if (d.vendor) await pickFromCombo(page, "device-vendor-trigger", d.vendor.search, d.vendor.item);
  await pickOption(page, "device-auth-select", new RegExp(`^${d.auth}`));
  if (d.group) await pickFromCombo(page, "group-picker-trigger", d.group, `Create ${d.group}`);
  if (d.jump) await pickFromCombo(page, "jump-via-trigger", d.jump, new RegExp(`^${d.jump}`));
  for (const tag of d.tags ?? []) {
    await dialog.getByTestId("tags-input").fill(tag);
    await page.keyboard.press("Enter");
  }
  if (d.color) await dialog.getByRole("radio", { name: d.color, exact: true }).click();
  if (d.syntax) await dialog.getByTestId("device-syntax-highlighting").click();
  await dialog.getByTestId("device-save").click();
  await hidden(dialog);
}

async function dragOnto(page, source, target) {
  const from = await source.boundingBox();
  await page.mouse.move(from.x + 20, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 30, from.y + from.height / 2 + 10, { steps: 5 });
  const to = await target.boundingBox();
  await page.mouse.move(to.x + 30, to.y + to.height / 2, { steps: 10 });
  await page.mouse.up();
}

describe("editing the inventory", { skip: SKIP_REASON }, () => {
  let backend;
  let view;
  let agent;
  const keyDir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-keys-"));
  const keyFile = path.join(keyDir, "id_ed25519");
  const csvFile = path.join(keyDir, "sessions.csv");

  before(async () => {
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", keyFile]);
    const sock = path.join(keyDir, "agent.sock");
    agent = spawn("ssh-agent", ["-D", "-a", sock], { stdio: "ignore" });
    await waitFor(() => fs.existsSync(sock), Boolean, "the SSH agent's socket");
    execFileSync("ssh-add", ["-q", keyFile], { env: { ...process.env, SSH_AUTH_SOCK: sock }, stdio: "ignore" });
    backend = await startBackend({ LAB_PW: "from-the-environment", SSH_AUTH_SOCK: sock }, { inventory: HAND_WRITTEN });
    view = await openPage(backend);
    await visible(view.page.getByTestId("welcome-panel"));
  });
  beforeEach(() => (view ? closeOverlays(view.page) : undefined));
  after(async () => {
    await view?.close();
    await backend?.stop();
    agent?.kill();
    fs.rmSync(keyDir, { recursive: true, force: true });
  });

  it("creates, tests, edits and deletes auth profiles of each backend", async () => {
    const { page } = view;
    await page.getByTestId("sidebar-auth-profiles-button").click();
    const manager = page.getByTestId("auth-profile-manager");
    await visible(manager);
    const editor = page.getByTestId("auth-profile-editor");
    const addProfile = async (name, backendLabel, fill) => {
      await manager.getByTestId("auth-profile-add").click();
      await visible(editor);
      await editor.getByTestId("auth-profile-name").fill(name);
      await editor.getByTestId("auth-profile-username").fill("ops");
      await pickOption(page, "auth-profile-backend", backendLabel);
      await fill();
      await editor.getByTestId("auth-profile-save").click();
    };

    // A rule the backend also holds is shown at the field first, and beside Save.
    await addProfile("lab-env", "Environment variable", () =>
      editor.getByTestId("auth-profile-env-var").fill("lab_pw"),
    );
    await visible(editor.getByText("Must be an UPPER_SNAKE env var name", { exact: true }));
    assert.equal(
      await editor.getByTestId("auth-profile-error").innerText(),
      "Not saved: Must be an UPPER_SNAKE env var name",
    );
    await editor.getByTestId("auth-profile-env-var").fill("LAB_PW");
    await editor.getByTestId("auth-profile-save").click();
    await hidden(editor);

    // Without the program's window "Browse…" asks with the page's path field, starting in ~/.ssh.
    await addProfile("core-key", "SSH key file", async () => {
      await editor.getByRole("button", { name: "Browse…" }).click();
      const prompt = page.getByTestId("path-prompt");
      const field = prompt.getByTestId("path-prompt-input");
      await visible(prompt);
      assert.match(await prompt.innerText(), /^Choose your SSH private key\n/);
      assert.equal(await field.inputValue(), `${path.join(backend.root, "home", ".ssh")}/`);
      await screenshot(page, "path-prompt-key.png");
      // The caret waits after the folder.
      await waitFor(
        () =>
          field.evaluate(
            (el) =>
              document.activeElement === el &&
              el.selectionStart === el.value.length &&
              el.selectionEnd === el.value.length,
          ),
        Boolean,
        "the caret after the folder",
      );
      await page.keyboard.type("id_none");
      assert.equal(await field.inputValue(), `${path.join(backend.root, "home", ".ssh")}/id_none`);
      await field.fill(`${path.join(backend.root, "home", ".ssh")}/`);
      // The folder alone names no file.
      await prompt.getByTestId("path-prompt-confirm").click();
      await visible(prompt.getByText("The path ends in a folder; add the file's name."));
      await field.fill(keyFile);
      await prompt.getByTestId("path-prompt-confirm").click();
      await hidden(prompt);
      assert.equal(await editor.getByTestId("auth-profile-key-path").inputValue(), keyFile);
    });
    await hidden(editor);
    await addProfile("agent", "SSH agent (ssh-agent, 1Password, etc.)", async () => {});
    await hidden(editor);
    // Without a Secret Service the profile is saved and the secret refused; the secret goes nowhere else.
    await addProfile("vault", "OS keychain (passwords)", async () => {
      await editor.getByTestId("auth-profile-keyring-key").fill("velmora/vault");
      await editor.getByTestId("auth-profile-secret-value").fill(SECRET);
    });
    await visible(editor.getByTestId("auth-profile-error"));
    await editor.getByRole("button", { name: "Cancel" }).click();
    await hidden(editor);
    await visible(manager.getByTestId("auth-profile-not-enrolled-vault"));

    // Edit: a new username.
    await manager.getByTestId("auth-profile-edit-core-key").click();
    await visible(editor);
    await editor.getByTestId("auth-profile-username").fill("netops");
    await editor.getByTestId("auth-profile-save").click();
    await hidden(editor);
    await visible(manager.getByTestId("auth-profile-row-core-key").getByText("netops"));

    // Delete: confirmed, then gone.
    await manager.getByTestId("auth-profile-delete-vault").click();
    await page.getByTestId("auth-profile-delete-confirm").click();
    await hidden(manager.getByTestId("auth-profile-row-vault"));
    assert.deepEqual(
      await manager
        .getByTestId("auth-profile-list")
        .locator("li")
        .evaluateAll((rows) => rows.map((r) => r.dataset.testid)),
      ["auth-profile-row-agent", "auth-profile-row-core-key", "auth-profile-row-lab-env"],
    );
    await page.keyboard.press("Escape");
    await hidden(manager);

    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    for (const [where, text] of [
      ["velmora.toml", backend.readInventory()],
      ["the log", backend.log()],
      ["local storage", stored],
    ]) {
      assert.ok(!text.includes(SECRET), `the typed secret is in ${where}`);
    }
  });

  it("adds devices, tests the agent, edits, drags between groups and renames and deletes a group", async () => {
    const { page } = view;
    await page.getByTestId("sidebar-add-device").click();
    await fillDevice(page, { id: "bastion", host: "192.0.2.1", auth: "agent" });
    await page.getByLabel("Add device").click();
    await fillDevice(page, {
      id: "core-1",
      host: "192.0.2.10",
      port: 2222,
      auth: "core-key",
      vendor: { search: "arista", item: "Arista EOS" },
      group: "Lab",
      jump: "bastion",
      tags: ["prod", "core"],
      color: "Red",
      syntax: true,
    });
    await page.getByLabel("Add device").click();
    await fillDevice(page, { id: "edge-1", host: "192.0.2.20", auth: "lab-env" });

    await visible(page.getByTestId("device-row-core-1"));
    assert.match(await page.getByTestId("device-row-core-1").innerText(), /core-1[\s\S]*192\.0\.2\.10:2222/);
    await screenshot(page, "inventory-tree.png");

    // The agent profile's check reaches the agent the backend was started with.
    await rowMenu(page, "device-row-bastion");
    await page.getByTestId("device-menu-edit").click();
    const edit = page.getByTestId("edit-device-dialog");
    await visible(edit);
    await edit.getByRole("button", { name: "Test connection" }).click();
    await visible(edit.getByText("Agent reachable."));
    await screenshot(page, "inventory-device-editor.png");
    await edit.getByTestId("device-host-input").fill("192.0.2.2");
    await edit.getByTestId("device-save").click();
    await hidden(edit);

    // A field error in another section brings that section forward.
    await rowMenu(page, "device-row-edge-1");
    await page.getByTestId("device-menu-edit").click();
    await visible(edit);
    await edit.getByTestId("device-section-appearance").click();
    await edit.getByTestId("device-font-size-input").fill("5");
    await edit.getByTestId("device-section-connection").click();
    await edit.getByTestId("device-save").click();
    await visible(edit.getByText("8–32, or 0 for the global default"));
    await edit.getByTestId("device-font-size-input").fill("14");
    await edit.getByTestId("device-save").click();
    await hidden(edit);

    // Drag edge-1 into Lab, then core-1 out to the top level.
    await dragOnto(page, page.getByTestId("device-row-edge-1"), page.getByTestId("group-row-Lab"));
    await waitFor(
      () => backend.readInventory(),
      (t) => /id = "edge-1"[\s\S]*?group = "Lab"/.test(t),
      "edge-1 in Lab",
    );
    const core = page.getByTestId("device-row-core-1");
    const box = await core.boundingBox();
    await page.mouse.move(box.x + 20, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 30, box.y + box.height / 2 + 10, { steps: 5 });
    const zone = page.getByTestId("ungroup-zone");
    await visible(zone);
    const z = await zone.boundingBox();
    await page.mouse.move(z.x + 30, z.y + z.height / 2, { steps: 10 });
    await page.mouse.up();
    await waitFor(
      () => backend.readInventory(),
      (t) => !/id = "core-1"[^[]*group =/.test(t),
      "core-1 ungrouped",
    );

    // Rename Lab to Lab/Edge, then delete the group: its device moves up to Lab.
    await rowMenu(page, "group-row-Lab");
    await page.getByTestId("group-menu-rename").click();
    await page.getByTestId("rename-group-dialog-path").fill("Lab/Edge");
    await page.getByTestId("rename-group-dialog-submit").click();
    await visible(page.getByTestId("group-row-Lab/Edge"));
    await rowMenu(page, "group-row-Lab/Edge");
    await page.getByTestId("group-menu-delete").click();
    const confirm = page.getByTestId("confirm-delete-dialog");
    await visible(confirm.getByText('Its connections and subgroups move up to "Lab". No devices are deleted.'));
    await confirm.getByTestId("confirm-delete").click();
    await hidden(confirm);
    await hidden(page.getByTestId("group-row-Lab/Edge"));
  });

  it("bulk edits three devices, exports the list as CSV and leaves the file as expected", async () => {
    const { page } = view;
    await page.getByTestId("device-row-bastion").click();
    await page.getByTestId("device-row-core-1").click({ modifiers: ["Control"] });
    await page.getByTestId("device-row-edge-1").click({ modifiers: ["Control"] });
    await rowMenu(page, "device-row-edge-1");
    await page.getByTestId("device-menu-edit-selection").click();
    const bulk = page.getByTestId("bulk-edit-dialog");
    await visible(bulk);
    assert.equal(await bulk.getByTestId("bulk-apply").isDisabled(), true);
    await bulk.getByTestId("bulk-bold-mode-on").click();
    await bulk.getByTestId("bulk-font-size-mode-set").click();
    await bulk.getByLabel("Terminal font size").fill("16");
    await bulk.getByTestId("bulk-apply").click();
    await hidden(bulk);
    await visible(page.getByText("3 devices updated"));

    await page
      .getByTestId("device-tree")
      .dispatchEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: 150, clientY: 400 });
    await page.getByTestId("tree-menu-export").click();
    // Without the program's window the page asks for the path itself, starting in the download folder.
    const prompt = page.getByTestId("path-prompt");
    await visible(prompt);
    assert.match(await prompt.getByTestId("path-prompt-input").inputValue(), /\/velmora-sessions-[^/]*\.csv$/);
    await fillPathField(page, csvFile);
    await prompt.getByTestId("path-prompt-confirm").click();
    await hidden(prompt);
    await visible(page.getByText("Sessions exported"));
    const csv = fs.readFileSync(csvFile, "utf8").trim().split(/\r?\n/);
    assert.equal(csv.length, 4, csv.join("\n"));
    for (const id of ["bastion", "core-1", "edge-1"])
      assert.ok(
        csv.some((line) => line.includes(id)),
        `${id} in the CSV`,
      );

    const text = backend.readInventory();
    assert.equal(text, expectedInventory(keyFile));
  });
});

describe("an auth profile in the Secret Service", { skip: SKIP_REASON }, () => {
  let backend;
  let view;

  before(async () => {
    backend = await startBackend({}, { inventory: HAND_WRITTEN, secretService: true });
    view = await openPage(backend);
  });
  beforeEach(() => (view ? closeOverlays(view.page) : undefined));
  after(async () => {
    await view?.close();
    await backend?.stop();
  });

  it("stores the typed secret in the keyring only, finds it there, edits and deletes the profile", async () => {
    const { page } = view;
    await page.getByTestId("sidebar-auth-profiles-button").click();
    const manager = page.getByTestId("auth-profile-manager");
    await visible(manager);
    const editor = page.getByTestId("auth-profile-editor");
    const addKeyringProfile = async (name, secret) => {
      await manager.getByTestId("auth-profile-add").click();
      await visible(editor);
      await editor.getByTestId("auth-profile-name").fill(name);
      await editor.getByTestId("auth-profile-username").fill("ops");
      await pickOption(page, "auth-profile-backend", "OS keychain (passwords)");
      await editor.getByTestId("auth-profile-keyring-key").fill(`velmora/${name}`);
      if (secret) await editor.getByTestId("auth-profile-secret-value").fill(secret);
      await editor.getByTestId("auth-profile-save").click();
      await hidden(editor);
      await visible(manager.getByTestId(`auth-profile-row-${name}`));
    };
    await addKeyringProfile("vault", SECRET);
    await addKeyringProfile("unset", null);

    // Each row asks the keyring for its secret: the one never given is missing, the typed one is there.
    await visible(manager.getByTestId("auth-profile-not-enrolled-unset"));
    assert.equal(await manager.getByTestId("auth-profile-not-enrolled-vault").count(), 0);

    await manager.getByTestId("auth-profile-edit-vault").click();
    await visible(editor);
    await editor.getByTestId("auth-profile-username").fill("netops");
    // The keyring key is asked for again; a blank secret keeps the stored one.
    await editor.getByTestId("auth-profile-keyring-key").fill("velmora/vault");
    await editor.getByTestId("auth-profile-save").click();
    await hidden(editor);
    await visible(manager.getByTestId("auth-profile-row-vault").getByText("netops"));
    assert.equal(await manager.getByTestId("auth-profile-not-enrolled-vault").count(), 0);
    assert.match(
      backend.readInventory(),
      /\[auth\.vault\]\nusername = "netops"\nsecret = \{ backend = "keyring", key = "velmora\/vault" \}/,
    );

    await manager.getByTestId("auth-profile-delete-vault").click();
    await page.getByTestId("auth-profile-delete-confirm").click();
    await hidden(manager.getByTestId("auth-profile-row-vault"));
    assert.ok(!backend.readInventory().includes("[auth.vault]"));

    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    for (const [where, text] of [
      ["velmora.toml", backend.readInventory()],
      ["the log", backend.log()],
      ["local storage", stored],
    ]) {
      assert.ok(!text.includes(SECRET), `the typed secret is in ${where}`);
    }
  });
});

/** The file after the edits above: the hand-written comment stays on top. */
const expectedInventory = (keyFile) => `${HAND_WRITTEN}
[auth.lab-env]
username = "ops"
secret = { backend = "env", var = "LAB_PW" }

[auth.core-key]
username = "netops"
secret = { backend = "ssh_key", path = "${keyFile}" }

[auth.agent]
username = "ops"
secret = { backend = "ssh_agent" }

[[device]]
id = "bastion"
host = "192.0.2.2"
vendor = "junos"
auth = "agent"
font_size = 16
bold_color = true

[[device]]
id = "core-1"
host = "192.0.2.10"
port = 2222
vendor = "arista_eos"
color = "red"
tags = ["prod", "core"]
auth = "core-key"
syntax_highlighting = true
font_size = 16
bold_color = true
jump_via = "bastion"

[[device]]
id = "edge-1"
host = "192.0.2.20"
vendor = "junos"
group = "Lab"
auth = "lab-env"
font_size = 16
bold_color = true
`;

describe("a large inventory", { skip: SKIP_REASON }, () => {
  const COUNT = 10_000;
  let backend;
  let view;
  before(async () => {
    backend = await startBackend({}, { inventory: largeInventory(COUNT) });
  });
  beforeEach(() => (view ? closeOverlays(view.page) : undefined));
  after(async () => {
    await view?.close();
    await backend?.stop();
  });

  it("shows, scrolls and filters 10,000 devices, drawing only the rows on screen", async () => {
    const started = Date.now();
    view = await openPage(backend);
    const { page } = view;
    const tree = page.getByTestId("device-tree");
    await visible(tree.locator('[data-testid^="group-row-"]').first());
    const firstRender = Date.now() - started;
    const drawn = await tree.locator('[role="treeitem"], [data-testid^="group-row-"]').count();
    assert.ok(drawn > 0 && drawn < 200, `${drawn} rows drawn`);

    await tree.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await visible(tree.getByTestId("device-row-dev-09999"));

    // Each keystroke waits until the tree shows the narrower list.
    const search = page.getByTestId("device-search");
    const perKey = [];
    const typed = "dev-0999";
    for (let i = 0; i < typed.length; i++) {
      const t0 = Date.now();
      await search.press(typed[i] === "-" ? "Minus" : typed[i]);
      await page.waitForFunction(
        (q) => {
          const first = document.querySelector('[data-testid^="device-row-"]');
          return (
            document.querySelector('[data-testid="device-search"]').value === q &&
            (!first || first.dataset.testid.includes(q))
          );
        },
        typed.slice(0, i + 1),
        { timeout: TIMEOUT },
      );
      perKey.push(Date.now() - t0);
    }
    await visible(tree.getByTestId("device-row-dev-09990"));
    assert.equal(await tree.locator('[role="treeitem"]').count(), 10);
    console.log(`10,000 devices: first render ${firstRender} ms after opening; per keystroke ${perKey.join(", ")} ms`);
  });
});

describe("a broken and an empty inventory", { skip: SKIP_REASON }, () => {
  it("shows the reader's error with its position and leaves the file untouched", async () => {
    const broken = '# hand-written\n[[device]]\nid = "r1"\nhost = "10.0.0.1\nvendor = "junos"\n';
    const backend = await startBackend({}, { inventory: broken });
    const view = await openPage(backend);
    try {
      const panel = view.page.getByTestId("broken-inventory-panel");
      await visible(panel);
      const error = await panel.locator("pre").innerText();
      assert.match(error, /velmora\.toml:4: unterminated string/);
      await visible(view.page.getByTestId("device-sidebar").getByRole("alert"));
      await screenshot(view.page, "inventory-broken.png");
      await view.page.getByLabel("Refresh inventory").click();
      assert.equal(backend.readInventory(), broken);
    } finally {
      await view.close();
      await backend.stop();
    }
  });

  it("shows the welcome panel, whose button opens the new-device dialog", async () => {
    const backend = await startBackend();
    const view = await openPage(backend);
    try {
      await visible(view.page.getByTestId("welcome-panel"));
      assert.equal(
        await view.page.getByTestId("welcome-import").innerText(),
        "Import from SecureCRT, ssh_config, or CSV",
      );
      await view.page.getByTestId("welcome-add-device").click();
      await visible(view.page.getByTestId("new-device-dialog"));
      await view.page.keyboard.press("Escape");
      await hidden(view.page.getByTestId("new-device-dialog"));

      // With another sidebar shown, the button shows the device sidebar with
      // its new-device dialog open; the file-transfer sidebar opens its own.
      const switcher = view.page.getByTestId("panel-switcher");
      for (const [tab, sidebar] of [
        ["APIs", "device-sidebar"],
        ["Files", "files-sidebar"],
      ]) {
        await switcher.getByRole("tab", { name: tab }).click();
        await view.page.getByTestId("welcome-add-device").click();
        await visible(view.page.getByTestId("new-device-dialog"));
        await visible(view.page.getByTestId(sidebar));
        await view.page.keyboard.press("Escape");
        await hidden(view.page.getByTestId("new-device-dialog"));
      }

      // The served page opens the guide in a browser tab of its own; the
      // site is answered here, so nothing leaves the machine.
      const context = view.page.context();
      await context.route("https://velmora.app/**", (route) =>
        route.fulfill({ status: 200, contentType: "text/html", body: "<title>quick start</title>" }),
      );
      const opened = context.waitForEvent("page", { timeout: TIMEOUT });
      await view.page.getByRole("button", { name: "View the quick-start guide" }).click();
      const guide = await opened;
      await guide.waitForLoadState("domcontentloaded", { timeout: TIMEOUT });
      assert.equal(guide.url(), "https://velmora.app/docs/quick-start");
      assert.deepEqual(view.pageErrors, []);
    } finally {
      await view.close();
      await backend.stop();
    }
  });
});

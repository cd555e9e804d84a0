// The frame against the real backend: layout, feature switches, settings
// that reach config.toml, locked settings, the offline and settings-file banners and themes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 15_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const hidden = (locator) => locator.waitFor({ state: "hidden", timeout: TIMEOUT });

async function switcherLabels(page) {
  const switcher = page.getByTestId("panel-switcher");
  await visible(switcher);
  return switcher.getByRole("tab").allInnerTexts();
}

async function openSettingsFromPalette(page) {
  await page.getByTestId("workspace").click();
  await page.keyboard.press("Control+k");
  await visible(page.getByTestId("command-palette-list"));
  await page.keyboard.type("open settings");
  await page.getByTestId("command-item-nav-settings").click();
  await visible(page.getByTestId("settings-dialog"));
  await hidden(page.getByTestId("command-palette-list"));
}

/** Closes whatever dialog an earlier case left open, so that each case starts from the bare frame. */
async function closeDialogs(page) {
  for (const id of ["settings-dialog", "command-palette-list"]) {
    const dialog = page.getByTestId(id);
    if ((await dialog.count()) === 0) continue;
    await page.keyboard.press("Escape");
    await hidden(dialog);
  }
}

async function rootTheme(page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    const style = root.style;
    return {
      dark: root.classList.contains("dark"),
      themeId: root.dataset.themeId ?? null,
      background: style.getPropertyValue("--background"),
      primary: style.getPropertyValue("--primary"),
      computedBackground: getComputedStyle(document.body).backgroundColor,
    };
  });
}

describe("the frame with the default backend", { skip: SKIP_REASON }, () => {
  let backend;
  let view;
  const injected = [];

  before(async () => {
    backend = await startBackend();
    view = await openPage(backend, { onSocket: (ws) => injected.push(ws) });
  });
  after(async () => {
    await view?.close();
    await backend?.stop();
  });
  beforeEach(() => closeDialogs(view.page));

  it("renders the frame with every view and the default dark theme", async () => {
    const { page } = view;
    assert.deepEqual(await switcherLabels(page), ["SSH", "APIs", "Terminal", "Files", "pcaps"]);
    await visible(page.getByTestId("device-sidebar"));
    await visible(page.getByTestId("workspace"));
    await visible(page.getByTestId("chat-panel"));
    await visible(page.getByTestId("session-info-panel-closed"));
    const theme = await rootTheme(page);
    assert.equal(theme.dark, true);
    assert.equal(theme.themeId, "velmora-default");
    assert.equal(theme.background, "240 5% 4.1%");
    // Let the inventory query settle so the picture shows the frame at rest.
    await hidden(page.getByText("Loading inventory..."));
    const file = await screenshot(page, "frame-dark.png");
    console.log(`screenshot: ${file}`);
    assert.deepEqual(view.pageErrors, []);
  });

  it("collapses and widens the sidebar and keeps the width", async () => {
    const { page } = view;
    await page.getByTestId("workspace").click();
    await page.keyboard.press("Control+b");
    await visible(page.getByTestId("sidebar-collapsed"));
    await page.getByRole("tab", { name: "Files" }).click();
    await visible(page.getByTestId("files-sidebar-collapsed"));
    await page.getByRole("button", { name: "Expand sidebar" }).click();
    await visible(page.getByTestId("files-sidebar"));
    await page.getByRole("tab", { name: "SSH" }).click();
    const handle = page.getByTestId("sidebar-resize-handle");
    const storedWidth = () =>
      page.evaluate(() => JSON.parse(localStorage.getItem("velmora.preferences") ?? "{}").sidebarWidth ?? null);
    // The automatic width: 280 pixels in a large window, less in a small one.
    const start = Number(await handle.getAttribute("aria-valuenow"));
    const max = Number(await handle.getAttribute("aria-valuemax"));
    if (page.viewportSize().width >= 1440) assert.equal(start, 280);
    await handle.focus();
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("ArrowRight");
    const widened = Math.min(start + 64 + 16, max);
    assert.ok(widened > start, JSON.stringify({ start, max }));
    assert.equal(await handle.getAttribute("aria-valuenow"), String(widened));
    assert.equal(await storedWidth(), widened);
    const sidebar = page.getByTestId("device-sidebar");
    assert.equal(Math.round((await sidebar.boundingBox()).width), widened);
    // Home goes back to the automatic width.
    await page.keyboard.press("Home");
    assert.equal(await handle.getAttribute("aria-valuenow"), String(start));
    assert.equal(await storedWidth(), null);
  });

  it("opens the settings dialog from the palette shortcut and at About from the menu", async () => {
    const { page } = view;
    await openSettingsFromPalette(page);
    assert.equal(await page.getByTestId("settings-tab-general").getAttribute("data-state"), "active");
    await visible(page.getByTestId("general-theme-row"));
    // The application menu's About entry, as the backend sends it.
    for (const ws of injected) ws.send(JSON.stringify({ event: "menu:about", payload: null }));
    await visible(page.getByTestId("about-tab"));
    await page.getByRole("button", { name: "Close", exact: true }).click();
    await hidden(page.getByTestId("settings-dialog"));
  });

  it("writes developer and network settings to config.toml", async () => {
    const { page } = view;
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByTestId("settings-tab-developers").click();
    const logToggle = page.getByTestId("developers-log-toggle");
    await visible(logToggle);
    await waitFor(() => logToggle.isEnabled(), Boolean, "the developer settings to load");
    assert.equal(await logToggle.getAttribute("aria-checked"), "false");
    await logToggle.click();
    await visible(page.getByText("Diagnostics saved"));
    const developer = await waitFor(
      () => backend.readConfig(),
      (text) => /\[developer\][^[]*log_to_file\s*=\s*true/.test(text),
      "log_to_file = true in config.toml",
    );
    assert.match(developer, /\[developer\][^[]*log_level\s*=\s*"info"/);
    await waitFor(
      () => logToggle.getAttribute("aria-checked"),
      (v) => v === "true",
      "the toggle to read On",
    );

    await page.getByTestId("settings-tab-network").click();
    const strict = page.getByTestId("network-strict-tls-toggle");
    await waitFor(() => strict.isEnabled(), Boolean, "the network settings to load");
    assert.equal(await strict.getAttribute("aria-checked"), "false");
    assert.equal(await page.getByTestId("network-env-override").count(), 0);
    await strict.click();
    await visible(page.getByText("Strict TLS enabled"));
    await waitFor(
      () => backend.readConfig(),
      (text) => /\[network\][^[]*strict_tls\s*=\s*true/.test(text),
      "strict_tls = true in config.toml",
    );
    await page.keyboard.press("Escape");
    await hidden(page.getByTestId("settings-dialog"));
  });

  it("shows the offline banner while the backend says disconnected", async () => {
    const { page } = view;
    const banner = page.getByTestId("offline-banner");
    assert.equal(await banner.count(), 0);
    const send = (state) => {
      for (const ws of injected) ws.send(JSON.stringify({ event: "network:state-changed", payload: { state } }));
    };
    send("disconnected");
    await visible(banner);
    assert.match(await banner.innerText(), /Velmora Cloud unreachable/);
    send("connected");
    await hidden(banner);
    send("disconnected");
    await visible(banner);
    await page.getByRole("button", { name: "Dismiss offline banner" }).click();
    await hidden(banner);
    assert.equal(await page.evaluate(() => localStorage.getItem("velmora.offlineBannerDismissed")), "true");
    send("connected");
    await waitFor(
      () => page.evaluate(() => localStorage.getItem("velmora.offlineBannerDismissed")),
      (v) => v === null,
      "the dismissal to be cleared",
    );
  });

  it("applies a light theme to the CSS variables and the class, and keeps it across a reload", async () => {
    const { page } = view;
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByTestId("general-theme-select").click();
    await page.getByRole("option", { name: /GitHub Light/ }).click();
    await visible(page.getByText("Theme: GitHub Light"));
    const light = await rootTheme(page);
    assert.deepEqual(
      { dark: light.dark, themeId: light.themeId, background: light.background, primary: light.primary },
      { dark: false, themeId: "github-light", background: "0 0% 100%", primary: "212 92% 45%" },
    );
    assert.equal(light.computedBackground, "rgb(255, 255, 255)");
    await page.keyboard.press("Escape");
    await hidden(page.getByTestId("settings-dialog"));

    await page.reload();
    await visible(page.getByTestId("panel-switcher"));
    const reloaded = await rootTheme(page);
    assert.equal(reloaded.themeId, "github-light");
    assert.equal(reloaded.dark, false);
    // The picture of a window that starts in the light theme, at rest.
    await hidden(page.getByText("Loading inventory..."));
    await page.mouse.move(0, 0);
    const file = await screenshot(page, "frame-light.png");
    console.log(`screenshot: ${file}`);
    assert.deepEqual(view.pageErrors, []);
  });
});

describe("the frame with features switched off and an overridden setting", { skip: SKIP_REASON }, () => {
  let backend;
  let view;

  before(async () => {
    backend = await startBackend({
      VELMORA_TERMINAL_ENABLED: "0",
      VELMORA_FILES_ENABLED: "0",
      VELMORA_PCAP_ENABLED: "0",
      VELMORA_STRICT_TLS: "1",
    });
    view = await openPage(backend);
  });
  after(async () => {
    await view?.close();
    await backend?.stop();
  });
  beforeEach(() => closeDialogs(view.page));

  it("hides the views whose feature is off", async () => {
    const { page } = view;
    await waitFor(
      () => switcherLabels(page),
      (labels) => labels.length === 2,
      "the switcher to drop three views",
    );
    assert.deepEqual(await switcherLabels(page), ["SSH", "APIs"]);
  });

  it("locks the setting that the environment decides", async () => {
    const { page } = view;
    await openSettingsFromPalette(page);
    await page.getByTestId("settings-tab-network").click();
    const override = page.getByTestId("network-env-override");
    await visible(override);
    assert.match(await override.innerText(), /VELMORA_STRICT_TLS/);
    const strict = page.getByTestId("network-strict-tls-toggle");
    assert.equal(await strict.getAttribute("aria-checked"), "true");
    assert.equal(await strict.isDisabled(), true);
    // The capture folder row goes with the capture feature.
    await page.getByTestId("settings-tab-general").click();
    await visible(page.getByTestId("general-theme-row"));
    assert.equal(await page.getByTestId("general-capture-folder-row").count(), 0);
  });
});

describe("the frame with a settings file that does not parse", { skip: SKIP_REASON }, () => {
  let backend;
  let view;

  before(async () => {
    backend = await startBackend();
    fs.mkdirSync(path.dirname(backend.configPath), { recursive: true });
    fs.writeFileSync(backend.configPath, "[network]\nstrict_tls = tru\n", { mode: 0o600 });
    view = await openPage(backend);
  });
  after(async () => {
    await view?.close();
    await backend?.stop();
  });

  it("says why the settings show their defaults and leaves the file alone", async () => {
    const { page } = view;
    const banner = page.getByTestId("settings-file-banner");
    await visible(banner);
    const text = await banner.innerText();
    assert.match(text, /config\.toml cannot be read/);
    assert.match(text, /existing config\.toml is malformed: TOML parse error at line 2/);
    await page.getByRole("button", { name: "Dismiss settings file banner" }).click();
    await hidden(banner);
    assert.equal(backend.readConfig(), "[network]\nstrict_tls = tru\n");
  });
});

describe("the frame in a 1000×650 window", { skip: SKIP_REASON }, () => {
  let backend;
  let view;

  before(async () => {
    backend = await startBackend();
    view = await openPage(backend, { width: 1000, height: 650 });
    await visible(view.page.getByTestId("device-sidebar"));
  });
  after(async () => {
    await view?.close();
    await backend?.stop();
  });

  const widthOf = (page, testId) =>
    page
      .getByTestId(testId)
      .first()
      .evaluate((el) => el.getBoundingClientRect().width);

  it("narrows the side panels before the workspace, and closing the chat widens only the workspace", async () => {
    const { page } = view;
    await visible(page.getByTestId("chat-panel"));
    const open = {
      sidebar: await widthOf(page, "device-sidebar"),
      chat: await widthOf(page, "chat-panel"),
      workspace: await widthOf(page, "workspace"),
    };
    // The workspace keeps room for two panes of a split side by side, and the chat stays inside the window.
    assert.ok(open.workspace >= 540, JSON.stringify(open));
    assert.ok(open.chat <= 240, JSON.stringify(open));
    const chatBox = await page.getByTestId("chat-panel").boundingBox();
    assert.ok(chatBox.x + chatBox.width <= 1000, JSON.stringify(chatBox));
    await screenshot(page, "frame-1000x650-chat-open.png");
    // A sidebar too narrow for its title leaves it to the rail rather than show a few letters of it.
    for (const name of ["APIs", "Terminal", "Files", "pcaps", "SSH"]) {
      await page.getByTestId("panel-switcher").getByRole("tab", { name }).click();
      const title = await page
        .locator("aside header h2")
        .first()
        .evaluate((el) => ({
          text: el.textContent,
          cut: el.scrollWidth > el.clientWidth,
          shown: el.getBoundingClientRect().width > 1,
        }));
      assert.ok(!(title.cut && title.shown), `${name}: ${JSON.stringify(title)}`);
    }
    await visible(page.getByTestId("device-sidebar"));

    // The keychain's badge, when shown, stays clear of the Settings gear.
    const badge = page.getByTestId("account-chip-keychain");
    if ((await badge.count()) > 0) {
      const gear = await page.getByRole("button", { name: "Settings" }).first().boundingBox();
      const chip = await badge.boundingBox();
      assert.ok(
        chip.x + chip.width <= gear.x,
        `badge ${JSON.stringify(chip)} overlaps the gear ${JSON.stringify(gear)}`,
      );
    }

    await page.getByRole("button", { name: "Close chat panel" }).click();
    await visible(page.getByTestId("chat-panel-closed"));
    const closed = {
      sidebar: await widthOf(page, "device-sidebar"),
      workspace: await widthOf(page, "workspace"),
    };
    assert.equal(closed.sidebar, open.sidebar, "the sidebar keeps its width");
    assert.ok(closed.workspace > open.workspace + open.chat / 2, JSON.stringify({ open, closed }));
    await screenshot(page, "frame-1000x650-chat-closed.png");
    await page.getByRole("button", { name: "Open chat panel" }).click();
    await visible(page.getByTestId("chat-panel"));

    // With Session info open as well, every panel stays inside the window.
    await page.getByRole("button", { name: "Open session info panel" }).click();
    await visible(page.getByTestId("session-info-panel"));
    const info = await page.getByTestId("session-info-panel").boundingBox();
    const chat = await page.getByTestId("chat-panel").boundingBox();
    assert.ok(info.width >= 200 && chat.x + chat.width <= 1000, JSON.stringify({ info, chat }));
    await screenshot(page, "frame-1000x650-session-info-open.png");
    await page.getByRole("button", { name: "Close session info panel" }).click();
    await visible(page.getByTestId("session-info-panel-closed"));

    // Collapsing the sidebar gives its room to the workspace alone.
    const chatOpen = await widthOf(page, "chat-panel");
    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    await visible(page.getByTestId("sidebar-collapsed"));
    assert.equal(await widthOf(page, "chat-panel"), chatOpen, "the chat keeps its width");
    await page.getByRole("button", { name: "Expand sidebar" }).click();
    await visible(page.getByTestId("device-sidebar"));
    assert.deepEqual(view.pageErrors, []);
  });

  it("widens the sidebar by a drag, within the workspace's floor, and keeps the width", async () => {
    const { page } = view;
    const sidebar = page.getByTestId("device-sidebar");
    const start = await widthOf(page, "device-sidebar");
    /** Drags the sidebar's handle by `dx` and waits for the width that `accept` takes. */
    const drag = async (dx, accept, what) => {
      const handle = await page.getByTestId("sidebar-resize-handle").boundingBox();
      const x = handle.x + handle.width / 2;
      const y = handle.y + handle.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx, y, { steps: 8 });
      await page.mouse.up();
      return waitFor(() => widthOf(page, "device-sidebar"), accept, what);
    };
    // The handle follows the pointer while it stays within the bounds.
    await drag(40, (w) => Math.abs(w - (start + 40)) <= 1, "the sidebar's edge under the pointer");
    const widened = await drag(400, (w) => w > start + 41, "the sidebar at its widest");
    const layout = async () => ({
      sidebar: await widthOf(page, "device-sidebar"),
      workspace: await widthOf(page, "workspace"),
      chat: await page.getByTestId("chat-panel").boundingBox(),
    });
    const dragged = await layout();
    assert.ok(dragged.workspace >= 480, JSON.stringify(dragged));
    assert.ok(dragged.chat.x + dragged.chat.width <= 1000, JSON.stringify(dragged));
    await screenshot(page, "frame-1000x650-sidebar-dragged.png");

    // Closing the chat leaves the chosen width alone, and a reload keeps it.
    await page.getByRole("button", { name: "Close chat panel" }).click();
    await visible(page.getByTestId("chat-panel-closed"));
    assert.equal(await widthOf(page, "device-sidebar"), widened);
    await page.getByRole("button", { name: "Open chat panel" }).click();
    await visible(page.getByTestId("chat-panel"));
    assert.equal(
      await page.evaluate(() => JSON.parse(localStorage.getItem("velmora.preferences")).sidebarWidth),
      widened,
    );
    await page.reload();
    await visible(sidebar);
    await visible(page.getByTestId("chat-panel"));
    assert.deepEqual(await layout(), dragged);

    // A double-click on the handle goes back to the automatic width.
    await page.getByTestId("sidebar-resize-handle").dblclick();
    await waitFor(
      () => widthOf(page, "device-sidebar"),
      (w) => w === start,
      "the automatic width again",
    );
    assert.deepEqual(view.pageErrors, []);
  });
});

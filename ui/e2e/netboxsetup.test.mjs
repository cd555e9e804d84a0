// Setting up a NetBox sync from nothing against the real backend and a fake
// NetBox on loopback: the sync step opens the APIs editor on the NetBox
// preset, whose base URL must end in /api, and a device without a primary IP
// is flagged where its name stands in for the host.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

after(closeBrowser);

const TIMEOUT = 60_000;
const visible = (locator) => locator.waitFor({ state: "visible", timeout: TIMEOUT });
const TOKEN = "nb-token-77";

/** One page of two devices, one of them without a primary IP. */
async function startFakeNetBox() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ url: req.url, authorization: req.headers.authorization });
    if (req.headers.authorization !== `Token ${TOKEN}` || !req.url.startsWith("/api/dcim/devices/")) {
      res.writeHead(404, { "content-type": "application/json" });
      res.end(JSON.stringify({ detail: "Not found." }));
      return;
    }
    const device = (id, name, ip) => ({
      id,
      name,
      status: { value: "active" },
      site: { name: "DC9" },
      platform: { slug: "arista-eos" },
      primary_ip4: ip ? { address: `${ip}/24` } : null,
      primary_ip6: null,
      tags: [],
    });
    res.writeHead(200, { "content-type": "application/json" });
    res.end(
      JSON.stringify({
        count: 2,
        next: null,
        previous: null,
        results: [device(11, "spine1", "10.9.9.1"), device(12, "leaf9", null)],
      }),
    );
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

describe("NetBox set-up from the sync step", { skip: SKIP_REASON }, () => {
  let netbox;
  let backend;
  let view;

  before(async () => {
    netbox = await startFakeNetBox();
    backend = await startBackend({ VELMORA_NETBOX_TOKEN: TOKEN });
    view = await openPage(backend);
  });

  after(async () => {
    await view?.close();
    await backend?.stop();
    await netbox?.close();
  });

  it("links to the editor, checks the /api base and flags a name used as host", async () => {
    const { page } = view;
    await page.getByTestId("welcome-import").click();
    await page.getByTestId("import-source-netbox").click();
    await page.getByTestId("netbox-open-api-editor").click();

    const editor = page.getByTestId("api-controller-editor");
    await visible(editor);
    await visible(page.getByTestId("api-sidebar"));
    assert.equal(await editor.getByLabel("Vendor", { exact: true }).inputValue(), "netbox");
    const base = editor.getByLabel("Base URL", { exact: true });
    assert.equal(await base.getAttribute("placeholder"), "https://netbox.example.com/api");
    await editor.getByLabel("ID", { exact: true }).fill("nb");
    await editor.getByLabel("Name", { exact: true }).fill("Lab NetBox");
    await base.fill(netbox.url);
    await editor.getByTestId("api-editor-tab-authentication").click();
    await editor.getByLabel("Credential backend", { exact: true }).selectOption("env");
    await editor.getByLabel("Environment variable", { exact: true }).fill("VELMORA_NETBOX_TOKEN");
    await editor.getByTestId("api-controller-save").click();
    // Refused before anything is fetched: the form goes back to the field,
    // which says why, and so does the line beside Save.
    const apiBase = "NetBox's API lives under /api: https://netbox.example.com/api";
    await visible(editor.getByText(apiBase, { exact: true }));
    assert.equal(await editor.getByTestId("api-controller-error").innerText(), `Not saved: ${apiBase}`);
    assert.equal(netbox.requests.length, 0);
    await screenshot(page, "netbox-base-url-check-1440.png");
    await base.fill(`${netbox.url}/api`);
    await editor.getByTestId("api-controller-save").click();
    await editor.waitFor({ state: "hidden", timeout: TIMEOUT });

    await page.getByTestId("netbox-session-select").selectOption("nb");
    await page.getByTestId("netbox-fetch").click();
    await visible(page.getByLabel("Host for leaf9"));
    assert.equal(await page.getByLabel("Host for leaf9").getAttribute("data-host-from-name"), "true");
    assert.equal(await page.getByLabel("Host for spine1").getAttribute("data-host-from-name"), null);
    await visible(page.getByTestId("import-name-hosts").getByText("1 without a primary IP use their name as host"));
    await screenshot(page, "netbox-name-as-host-1440.png");
    await waitFor(
      () => netbox.requests.length,
      (n) => n > 0,
      "the device list fetched",
    );
    assert.deepEqual(view.pageErrors, []);
  });
});

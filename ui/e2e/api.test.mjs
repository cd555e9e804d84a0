// The APIs view against the real backend and a fake Apstra-style controller
// on loopback HTTPS with a self-signed certificate made by openssl.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { SKIP_REASON, closeBrowser, closeOverlays, openPage, screenshot, startBackend, waitFor } from "./harness.mjs";

const TOKEN = "tok-5f2c";
const PASSWORD = "lab-pass-91";

/** An HTTPS controller on 127.0.0.1 that records requests and answers like Apstra's login and listings. */
async function startFakeController(dir) {
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "rsa:2048",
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
  const pem = fs.readFileSync(cert, "utf8");
  const fingerprint = new crypto.X509Certificate(pem).fingerprint256.replace(/:/g, "");
  const requests = [];
  const server = https.createServer({ key: fs.readFileSync(key), cert: pem }, (req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body });
      const reply = (status, value) => {
        res.writeHead(status, { "content-type": "application/json", "x-fake": "apstra" });
        res.end(JSON.stringify(value));
      };
      if (req.method === "POST" && req.url === "/api/aaa/login") {
        const creds = JSON.parse(body || "{}");
        if (creds.username === "ops" && creds.password === PASSWORD) return reply(201, { token: TOKEN, id: "u1" });
        return reply(401, { errors: "bad credentials" });
      }
      if (req.headers.authtoken !== TOKEN) return reply(401, { errors: "no token" });
      if (req.method === "GET" && req.url.startsWith("/api/blueprints/")) {
        return reply(200, { id: req.url.split("/")[3], label: "dc1", status: "active", nodes: 12 });
      }
      if (req.method === "GET" && req.url === "/api/blueprints")
        return reply(200, { items: [{ id: "bp-7", label: "dc1" }] });
      if (req.method === "POST" && req.url === "/api/blueprints") return reply(201, { id: "bp-8" });
      return reply(404, { errors: "not found" });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `https://127.0.0.1:${server.address().port}`,
    fingerprint,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

const BEARER = "lit-token-3";
const POSTMAN = {
  info: { name: "Lab checks", schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
  variable: [{ key: "base", value: "https://lab.example/api" }],
  auth: { type: "bearer", bearer: [{ key: "token", value: BEARER, type: "string" }] },
  item: [
    {
      name: "Reads",
      item: [
        {
          name: "Blueprint dc1",
          request: {
            method: "GET",
            url: "{{base}}/blueprints/bp-7",
            header: [{ key: "Authorization", value: "x" }],
          },
        },
        {
          name: "Blueprints",
          request: {
            method: "GET",
            url: { raw: "{{base}}/blueprints", host: ["{{base}}"], path: ["blueprints"] },
          },
        },
      ],
    },
  ],
  event: [{ listen: "prerequest", script: { exec: ["window.__postmanRan = true"] } }],
};

describe("API controllers", { skip: SKIP_REASON }, () => {
  let backend;
  let controller;
  let view;
  let page;
  let dir;
  // The controller's accent colour as its swatch draws it.
  let accent;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-api-e2e-"));
    controller = await startFakeController(dir);
    backend = await startBackend({ APSTRA_LAB_PW: PASSWORD });
    view = await openPage(backend);
    page = view.page;
    await page.getByRole("tab", { name: "APIs", exact: true }).click();
    await page.getByTestId("api-sidebar").waitFor({ timeout: 60_000 });
  });

  after(async () => {
    await view?.close();
    await backend?.stop();
    await controller?.close();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });
  after(closeBrowser);
  beforeEach(() => closeOverlays(page));

  it("lists controllers without a missing-command error and adds one with a vendor preset", async () => {
    const sidebar = page.getByTestId("api-sidebar");
    await sidebar.getByText("No API controllers yet.").waitFor({ timeout: 60_000 });
    assert.equal(await sidebar.getByRole("alert").count(), 0);

    await page.getByRole("button", { name: "Add controller" }).click();
    const editor = page.getByTestId("api-controller-editor");
    await editor.getByLabel("ID", { exact: true }).fill("lab-apstra");
    await editor.getByLabel("Name", { exact: true }).fill("Lab Apstra");
    await editor.getByLabel("Vendor", { exact: true }).selectOption("apstra");
    await editor.getByLabel("Base URL", { exact: true }).fill(controller.url);
    await editor.getByTestId("api-editor-tab-authentication").click();
    assert.equal(await editor.getByLabel("Auth", { exact: true }).inputValue(), "login_credentials");
    await editor.getByTestId("api-vendor-hint").waitFor();
    await editor.getByLabel("Username", { exact: true }).fill("ops");
    await editor.getByLabel("Credential backend", { exact: true }).selectOption("env");
    await editor.getByLabel("Environment variable", { exact: true }).fill("APSTRA_LAB_PW");
    await editor.getByTestId("api-editor-tab-organization").click();
    await editor.getByLabel("Group (optional)", { exact: true }).fill("DC / Lab");
    await editor.getByTestId("api-editor-tab-appearance").click();
    await editor.getByRole("radio", { name: "Green" }).click();
    accent = await editor.getByRole("radio", { name: "Green" }).evaluate((el) => getComputedStyle(el).backgroundColor);
    await editor.getByTestId("api-editor-tab-authentication").click();
    await screenshot(page, "api-controller-editor.png");
    await editor.getByTestId("api-controller-save").click();
    await editor.waitFor({ state: "hidden", timeout: 60_000 });

    await page.getByTitle("Launch Lab Apstra").waitFor({ timeout: 60_000 });
    const inventory = backend.readInventory();
    assert.match(inventory, /lab-apstra/);
    assert.doesNotMatch(inventory, new RegExp(PASSWORD));
  });

  it("trusts the certificate after showing its fingerprint, logs in and installs the token header", async () => {
    await page.getByRole("button", { name: "Show Lab Apstra endpoints" }).click();
    await page.getByRole("button", { name: "Log in first" }).waitFor();
    await page.getByTestId("api-request-apstra-1").click();
    const tab = page.getByTestId("api-request-tab");
    await waitFor(
      () => tab.getByLabel("Path", { exact: true }).inputValue(),
      (v) => v === "/api/aaa/login",
      "the login path",
    );
    // Its tab in the strip is edged in the controller's colour.
    const border = await page
      .locator('[data-testid^="session-tab-"][data-active="true"]')
      .evaluate((el) => [getComputedStyle(el).borderLeftWidth, getComputedStyle(el).borderLeftColor]);
    assert.ok(accent && accent !== "rgba(0, 0, 0, 0)", `the swatch has a colour: ${accent}`);
    assert.deepEqual(border, ["2px", accent]);
    await tab.getByText("from stored credential").first().waitFor();

    await tab.getByTestId("api-send").click();
    await page.getByTestId("api-write-confirm").getByRole("button", { name: "Send POST" }).click();
    const dialog = page.getByTestId("api-cert-dialog");
    await dialog.waitFor({ timeout: 60_000 });
    const shown = await dialog.getByTestId("api-cert-fingerprint").textContent();
    assert.equal(shown.replace(/:/g, ""), controller.fingerprint.toUpperCase());
    await dialog.getByRole("button", { name: "Trust & connect" }).click();

    await waitFor(
      () =>
        tab
          .getByTestId("api-status")
          .textContent()
          .catch(() => ""),
      (t) => t.includes("201"),
      "the login reply",
      { tries: 600 },
    );
    await page.getByText("Captured {{apstraToken}}").waitFor({ timeout: 60_000 });
    const login = controller.requests.find((r) => r.path === "/api/aaa/login");
    assert.deepEqual(JSON.parse(login.body), { username: "ops", password: PASSWORD });
  });

  it("sends a GET with a variable and shows the response", async () => {
    await page.getByTestId("api-request-apstra-3").click();
    const tab = page.getByTestId("api-request-tab");
    await waitFor(
      () => tab.getByLabel("Path", { exact: true }).inputValue(),
      (v) => v === "/api/blueprints/{{blueprintId}}",
      "the blueprint path",
    );
    await tab.getByTestId("api-send").click();
    await tab.getByTestId("api-error").getByText("Set a value for {{blueprintId}} before sending.").waitFor();
    await tab.getByLabel("Variable blueprintId", { exact: true }).fill("bp-7");
    await tab.getByTestId("api-send").click();
    await waitFor(
      () =>
        tab
          .getByTestId("api-status")
          .textContent()
          .catch(() => ""),
      (t) => t.includes("200"),
      "the blueprint reply",
      { tries: 600 },
    );
    await tab.getByTestId("api-body-json").getByText('"dc1"').waitFor();
    const sent = controller.requests.at(-1);
    assert.equal(sent.path, "/api/blueprints/bp-7");
    assert.equal(sent.headers.authtoken, TOKEN);
    await screenshot(page, "api-request-tab-response.png");
  });

  it("asks before a POST and sends it only once confirmed", async () => {
    const tab = page.getByTestId("api-request-tab");
    const before = controller.requests.length;
    await tab.getByLabel("Method", { exact: true }).selectOption("POST");
    await tab.getByLabel("Path", { exact: true }).fill("/api/blueprints");
    assert.equal(await tab.getByLabel("Value", { exact: true }).inputValue(), "{{apstraToken}}");
    await tab.getByLabel("Body", { exact: true }).fill('{"label":"dc2"}');
    await tab.getByTestId("api-send").click();
    const confirm = page.getByTestId("api-write-confirm");
    await confirm.getByText("Send a POST to your live controller?").waitFor();
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "hidden" });
    assert.equal(controller.requests.length, before);
    await tab.getByTestId("api-send").click();
    await confirm.getByRole("button", { name: "Send POST" }).click();
    await waitFor(
      () =>
        tab
          .getByTestId("api-status")
          .textContent()
          .catch(() => ""),
      (t) => t.includes("201"),
      "the create reply",
      { tries: 600 },
    );
    assert.equal(controller.requests.at(-1).body, '{"label":"dc2"}');
  });

  it("sends a hand-typed GET after a POST without the POST's body type or variables", async () => {
    const tab = page.getByTestId("api-request-tab");
    await tab.getByLabel("Method", { exact: true }).selectOption("POST");
    await tab.getByRole("button", { name: "+ Add" }).click();
    await tab.getByLabel("Header", { exact: true }).last().fill("Content-Type");
    await tab.getByLabel("Value", { exact: true }).last().fill("application/json");
    await tab.getByLabel("Body", { exact: true }).fill('{"mac":"{{macAddress}}"}');
    await tab.getByLabel("Variable macAddress", { exact: true }).waitFor();

    await tab.getByLabel("Method", { exact: true }).selectOption("GET");
    await tab.getByLabel("Path", { exact: true }).fill("/api/blueprints");
    await tab.getByLabel("Variable macAddress", { exact: true }).waitFor({ state: "hidden" });
    const before = controller.requests.length;
    await tab.getByTestId("api-send").click();
    await waitFor(
      () => controller.requests.length,
      (n) => n > before,
      "the GET at the controller",
      { tries: 600 },
    );
    const sent = controller.requests.at(-1);
    assert.equal(sent.method, "GET");
    assert.equal(sent.headers["content-type"], undefined);
    assert.equal(sent.headers.authtoken, TOKEN);

    // Without header rows the hint names what this controller's scheme adds.
    for (let i = 0; i < 10 && (await tab.getByRole("button", { name: "Remove header" }).count()) > 0; i++) {
      await tab.getByRole("button", { name: "Remove header" }).first().click();
    }
    assert.equal(
      await tab.getByTestId("api-auth-hint").innerText(),
      "No custom headers. The token from “Log in first” is injected once captured.",
    );
  });

  it("saves the request into a new collection", async () => {
    const tab = page.getByTestId("api-request-tab");
    await tab.getByRole("button", { name: "Save", exact: true }).click();
    const popover = page.getByTestId("api-save-popover");
    await popover.getByLabel("Collection name").fill("My checks");
    await popover.getByRole("button", { name: "Save request" }).click();
    const saved = page.getByTestId("api-user-collections");
    await saved.getByRole("button", { name: "Collapse My checks" }).waitFor();
    await saved.getByText("/api/blueprints").waitFor();
    const stored = await page.evaluate(() => localStorage.getItem("velmora.apiUserCollections"));
    assert.match(stored, /My checks/);
    assert.doesNotMatch(stored, new RegExp(TOKEN));
  });

  it("imports a Postman v2.1 file without running its scripts, under its base path and with its bearer token", async () => {
    const file = path.join(dir, "lab.postman_collection.json");
    fs.writeFileSync(file, JSON.stringify(POSTMAN));
    await page.getByTestId("postman-import-input").setInputFiles(file);
    await page.getByText("Imported “Lab checks” (2 requests, 2 note(s))").waitFor({ timeout: 60_000 });
    const saved = page.getByTestId("api-user-collections");
    await saved.getByRole("button", { name: "Collapse Lab checks", exact: true }).waitFor();
    // In a 1000×650 window the sidebar is at its narrowest, and a request
    // five levels down still shows its whole name (it showed two letters);
    // a name is cut only past a useful width, and its row's title holds it whole.
    const viewport = page.viewportSize();
    await page.setViewportSize({ width: 1000, height: 650 });
    const requestNames = () =>
      page
        .getByTestId("api-sidebar")
        .getByTestId("api-request-name")
        .evaluateAll((els) =>
          els.map((el) => ({
            name: el.textContent,
            width: el.getBoundingClientRect().width,
            whole: el.scrollWidth <= el.clientWidth + 1 && el.scrollHeight <= el.clientHeight + 1,
            title: el.parentElement.title,
          })),
        );
    const names = await waitFor(
      requestNames,
      (list) => list.find((n) => n.name === "Blueprint dc1")?.whole === true,
      "a nested request's whole name",
    );
    for (const n of names) {
      assert.ok(n.whole || (n.width >= 80 && n.name.length > 20), JSON.stringify(n));
      assert.ok(n.title.startsWith(n.name), JSON.stringify(n));
    }
    // The path field keeps its room beside the open chat; Save and Send make way.
    const line = page.getByTestId("api-request-tab").getByTestId("api-request-line");
    const pathField = await line.getByLabel("Path", { exact: true }).boundingBox();
    const workspace = await page.getByTestId("workspace").boundingBox();
    assert.ok(pathField.width >= 220, JSON.stringify({ pathField, workspace }));
    for (const control of [line.getByTestId("api-send"), line.getByRole("button", { name: "Save", exact: true })]) {
      const box = await control.boundingBox();
      assert.ok(box.x + box.width <= workspace.x + workspace.width, JSON.stringify({ box, workspace }));
    }
    await screenshot(page, "api-sidebar-1000x650.png");
    await page.setViewportSize(viewport);
    // The delete button that the pointer brings up takes no room from the request's name.
    const name = saved.getByText("Blueprint dc1").locator("..");
    await name.scrollIntoViewIfNeeded();
    const unhovered = await name.boundingBox();
    await name.hover();
    await saved.getByRole("button", { name: "Delete request Blueprint dc1" }).waitFor();
    assert.deepEqual(await name.boundingBox(), unhovered);
    await name.click();
    const tab = page.getByTestId("api-request-tab");
    await waitFor(
      () => tab.getByLabel("Path", { exact: true }).inputValue(),
      (v) => v === "/api/blueprints/bp-7",
      "the imported path",
    );
    assert.equal(await page.evaluate(() => window.__postmanRan ?? false), false);

    // The file's literal token travels in memory only, in place of its variable.
    assert.equal(await tab.getByLabel("Value", { exact: true }).inputValue(), "Bearer {{bearerToken}}");
    const before = controller.requests.length;
    await tab.getByTestId("api-send").click();
    await waitFor(
      () => controller.requests.length,
      (n) => n > before,
      "the imported GET at the controller",
      { tries: 600 },
    );
    const sent = controller.requests.at(-1);
    assert.equal(sent.path, "/api/blueprints/bp-7");
    assert.equal(sent.headers.authorization, `Bearer ${BEARER}`);
    const stored = await page.evaluate(() =>
      ["velmora.apiUserCollections", "velmora.apiVariables"].map((k) => localStorage.getItem(k)).join("\n"),
    );
    assert.match(stored, /lab\.example\/api/);
    assert.doesNotMatch(stored, new RegExp(BEARER));

    // Saved again, it keeps the header that only names its token. The reply
    // first: its arrival moves the request line's buttons.
    await waitFor(
      () => tab.getByTestId("api-send").innerText(),
      (text) => text === "Send",
      "the reply shown",
      { tries: 600 },
    );
    await tab.getByRole("button", { name: "Save", exact: true }).click();
    const popover = page.getByTestId("api-save-popover");
    await popover.locator("select").selectOption({ label: "+ New collection" });
    await popover.getByLabel("Collection name").fill("Resaved");
    await popover.getByRole("button", { name: "Save request" }).click();
    await saved.getByRole("button", { name: "Collapse Resaved", exact: true }).waitFor();
    const resaved = JSON.parse(await page.evaluate(() => localStorage.getItem("velmora.apiUserCollections")));
    const headers = JSON.stringify(resaved).match(/"name":"Resaved".*/)[0];
    assert.match(headers, /"key":"Authorization","value":"Bearer \{\{bearerToken\}\}"/);
  });

  it("asks before importing a collection under a name the controller has", async () => {
    const file = path.join(dir, "lab.postman_collection.json");
    const saved = page.getByTestId("api-user-collections");
    const named = (name) => saved.getByRole("button", { name: `Collapse ${name}`, exact: true });
    const ask = page.getByTestId("postman-duplicate-dialog");
    const pick = async () => {
      await page.getByTestId("postman-import-input").setInputFiles(file);
      await ask.getByText("“Lab checks” is already here").waitFor({ timeout: 60_000 });
    };

    await pick();
    await ask.getByText("keep both and name the import “Lab checks (2)”").waitFor();
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "hidden" });
    assert.equal(await named("Lab checks").count(), 1);
    assert.equal(await named("Lab checks (2)").count(), 0);

    await pick();
    await ask.getByRole("button", { name: "Keep both" }).click();
    await named("Lab checks (2)").waitFor();
    assert.equal(await named("Lab checks").count(), 1);

    const ids = () =>
      page.evaluate(() =>
        Object.values(JSON.parse(localStorage.getItem("velmora.apiUserCollections")))
          .flat()
          .map((c) => `${c.name}=${c.id}`),
      );
    const beforeReplace = await ids();
    await pick();
    await ask.getByRole("button", { name: "Replace" }).click();
    await ask.waitFor({ state: "hidden" });
    await waitFor(ids, (now) => now.join() !== beforeReplace.join(), "the replaced collection");
    const after = await ids();
    assert.deepEqual(
      after.map((e) => e.split("=")[0]),
      beforeReplace.map((e) => e.split("=")[0]),
    );
    const lab = (list) => list.find((e) => e.startsWith("Lab checks="));
    assert.notEqual(lab(after), lab(beforeReplace));
    assert.equal(await named("Lab checks").count(), 1);
    assert.equal(await named("Lab checks (2)").count(), 1);
    assert.deepEqual(view.pageErrors, []);
  });

  it("refuses to save an http controller with a token for another host, and closes its tab at once", async () => {
    await page.getByRole("button", { name: "Add controller" }).click();
    const editor = page.getByTestId("api-controller-editor");
    await editor.getByLabel("ID", { exact: true }).fill("lan-plain");
    await editor.getByLabel("Name", { exact: true }).fill("LAN plain");
    await editor.getByLabel("Vendor", { exact: true }).selectOption("generic");
    await editor.getByLabel("Base URL", { exact: true }).fill("http://10.0.0.5:8080/api");
    await editor.getByTestId("api-editor-tab-authentication").click();
    await editor.getByLabel("Auth", { exact: true }).selectOption("bearer");
    await editor.getByLabel("Credential backend", { exact: true }).selectOption("env");
    await editor.getByLabel("Environment variable", { exact: true }).fill("LAN_TOKEN");
    await editor.getByTestId("api-controller-save").click();
    const reason = editor.getByText(/^Credentials are sent only over HTTPS or to a loopback address/);
    await reason.waitFor();
    await screenshot(page, "api-controller-http-refused.png");
    assert.equal(await editor.isVisible(), true);
    assert.doesNotMatch(backend.readInventory() ?? "", /lan-plain/);

    // To this machine's loopback address the same controller saves.
    await editor.getByLabel("Base URL", { exact: true }).fill("http://127.0.0.1:9/api");
    await editor.getByTestId("api-controller-save").click();
    await editor.waitFor({ state: "hidden", timeout: 60_000 });
    assert.match(backend.readInventory(), /lan-plain/);

    // An API tab has no connection to cut: it closes without a question.
    await page.getByTitle("Launch LAN plain").click();
    const tab = page.locator('[data-testid^="session-tab-api:lan-plain:"]');
    await tab.waitFor();
    await tab.getByRole("button", { name: /^Close / }).click();
    await tab.waitFor({ state: "detached" });
    assert.equal(await page.getByTestId("close-tab-confirm").count(), 0);
    assert.deepEqual(view.pageErrors, []);
  });

  it("finds a controller by search", async () => {
    const sidebar = page.getByTestId("api-sidebar");
    await sidebar.getByLabel("Search controllers").fill("LAB-APS");
    await sidebar.getByTitle("Launch Lab Apstra").waitFor();
    await sidebar.getByLabel("Search controllers").fill("nothing-like-it");
    await sidebar.getByText("No controllers match your search.").waitFor();
    await sidebar.getByLabel("Search controllers").fill("");
    await sidebar.getByTitle("Launch Lab Apstra").waitFor();
    assert.deepEqual(view.pageErrors, []);
  });
});

import { describe, expect, it } from "vitest";
import type { ApiSession, AuthScheme } from "../api";
import {
  API_COLLECTIONS_KEY,
  countRequests,
  createApiCollectionsStore,
  type ApiCollection,
  type ApiFolder,
  type ApiRequest,
} from "../stores/apiCollections";
import { API_VARIABLES_KEY, createApiVariablesStore, knownValues } from "../stores/apiVariables";
import { memoryStorage } from "../test/storage";
import {
  commitPostmanImport,
  controllerBasePath,
  importPostmanCollection,
  suppliesAuthorization,
  urlPath,
  type DuplicateChoice,
  type PostmanTarget,
} from "./postman";

const v21 = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";
const collection = (item: unknown, extra: Record<string, unknown> = {}) => ({
  info: { name: " Lab API ", schema: v21 },
  item,
  ...extra,
});

function imported(json: unknown, target?: PostmanTarget) {
  const out = importPostmanCollection(json, target);
  if (!out.ok) throw new Error(out.error);
  return out;
}

const firstRequest = (root: ApiFolder) => root.requests[0] ?? root.folders[0]?.requests[0];

describe("Postman import", () => {
  it.each<[string, unknown, string]>([
    ["a list", [], "Not a Postman collection: expected a JSON object."],
    ["null", null, "Not a Postman collection: expected a JSON object."],
    [
      "a v1 export",
      { name: "old", requests: [] },
      "This looks like a Postman v1 collection. Export it as Collection v2.1 and try again.",
    ],
    ["no item list", { info: {} }, "Not a Postman collection: missing an `item` array."],
    ["an item object", { item: {} }, "Not a Postman collection: missing an `item` array."],
  ])("refuses %s", (_what, json, error) => {
    expect(importPostmanCollection(json)).toEqual({ ok: false, error });
  });

  it.each<[string, unknown, string]>([
    ["a text URL with scheme and host", "https://ctl.example:8443/api/v1/sites?limit=5#top", "/api/v1/sites?limit=5"],
    ["a host variable before the path", "{{baseUrl}}/v1/hosts", "/v1/hosts"],
    ["a bare host", "https://ctl.example", "/"],
    [
      "a path list with a query",
      {
        path: ["v1", "sites", { type: "x" }, 3, ""],
        query: [{ key: "a", value: "1" }, { key: "b", disabled: true }, { key: "c" }],
      },
      "/v1/sites/3?a=1&c=",
    ],
    ["a path text", { path: "v1/devices" }, "/v1/devices"],
    ["only a raw URL", { raw: "{{host}}/v1/clients?x=1", query: [{ key: "y", value: "2" }] }, "/v1/clients?x=1"],
    ["neither path nor raw", { query: [{ key: "q", value: "z" }] }, "/?q=z"],
  ])("reads the path of %s", (_what, url, path) => {
    const out = imported(collection([{ name: "r", request: { method: "get", url } }]));
    expect(firstRequest(out.collection.root)).toMatchObject({ method: "GET", path });
  });

  it("keeps folders, headers, bodies and descriptions and says what it left out", () => {
    const out = imported({
      info: { name: "Ops", schema: "https://example.invalid/v9" },
      variable: [
        { key: "baseUrl", value: "https://x" },
        { key: "password", value: "hunter2" },
        { key: " ", value: "skipped" },
      ],
      event: [{ listen: "prerequest", script: { exec: ["pm.environment.set('x', 1)"] } }],
      item: [
        {
          name: "Devices",
          item: [
            {
              name: "Create",
              event: [{ listen: "test", script: { exec: ["throw new Error('ran')"] } }],
              request: {
                method: "post",
                description: "makes one",
                header: [
                  { key: "X-API-KEY", value: "k" },
                  { key: "Accept", value: "application/json" },
                  { key: "X-Off", value: "1", disabled: true },
                ],
                url: "{{baseUrl}}/devices",
                body: { mode: "raw", raw: '{"name":"sw1","secret":"s3"}' },
              },
            },
            { name: "Upload", request: { method: "PUT", url: "/files", body: { mode: "formdata", formdata: [] } } },
            {
              name: "Form",
              request: {
                method: "POST",
                url: "/login",
                body: {
                  mode: "urlencoded",
                  urlencoded: [
                    { key: "user", value: "a b" },
                    { key: "password", value: "p" },
                  ],
                },
              },
            },
            { name: "No URL", request: { method: "GET" } },
            { name: "Odd URL", request: { url: 42 } },
            { name: "Short", request: "https://h/v1/ping" },
            { name: "Nothing" },
          ],
        },
      ],
    });
    expect(out.collection.name).toBe("Ops");
    expect(out.collection.root.name).toBe("Ops");
    expect(out.collection.variables).toEqual([
      { key: "baseUrl", value: "https://x" },
      { key: "password", value: "" },
    ]);
    const folder = out.collection.root.folders[0]!;
    expect(folder.name).toBe("Devices");
    expect(folder.requests.map((r) => [r.name, r.method, r.path, r.destructive])).toEqual([
      ["Create", "POST", "/devices", true],
      ["Upload", "PUT", "/files", true],
      ["Form", "POST", "/login", true],
      ["Odd URL", "GET", "/", false],
      ["Short", "GET", "/v1/ping", false],
    ]);
    const create = folder.requests[0]!;
    expect(create.headers).toEqual([{ key: "Accept", value: "application/json" }]);
    expect(create.description).toBe("makes one");
    expect(JSON.parse(create.body!)).toEqual({ name: "sw1", secret: "{{secret}}" });
    expect(folder.requests[1]!.body).toBeNull();
    expect(folder.requests[2]!.body).toBe("user=a%20b&password={{password}}");
    expect(out.warnings).toEqual([
      "Unrecognized collection schema (https://example.invalid/v9); importing as best-effort v2.1.",
      'Request "Create": removed an auth header — the API key is injected automatically.',
      'Request "Create": replaced a literal secret value with a {{variable}} — credentials are never saved to disk.',
      'Request "Upload": body mode "formdata" isn\'t supported and was dropped.',
      'Request "Form": replaced a literal password value with a {{variable}} — credentials are never saved to disk.',
      'Request "No URL" has no URL; skipped.',
      'Request "Odd URL" has an unreadable URL; used "/".',
      'Variable "password" holds a credential; its value was dropped and is never saved to disk — re-enter it in the Variables bar.',
    ]);
    // Nothing in the file is code: its scripts are not part of what is kept.
    expect(JSON.stringify(out.collection)).not.toContain("pm.environment");
  });

  it("stops at 2000 requests and 20 folder levels", () => {
    const many = Array.from({ length: 2500 }, (_, i) => ({
      name: `r${i}`,
      request: { method: "GET", url: `/r/${i}` },
    }));
    const big = imported(collection(many));
    expect(countRequests(big.collection.root)).toBe(2000);
    expect(big.warnings).toContain("Collection exceeded 2000 requests or 20 folders deep; the rest was skipped.");

    let deep: unknown = [{ name: "leaf", request: { url: "/leaf" } }];
    for (let i = 0; i < 30; i++) deep = [{ name: `f${i}`, item: deep }];
    const nested = imported(collection(deep));
    let depth = 0;
    for (let f = nested.collection.root; f.folders.length > 0; f = f.folders[0]!) depth += 1;
    expect(depth).toBe(21);
    expect(countRequests(nested.collection.root)).toBe(0);
    expect(nested.warnings).toContain("Collection exceeded 2000 requests or 20 folders deep; the rest was skipped.");
  });

  it.each<[string, unknown]>([
    ["items of every JSON type", collection([null, 1, "x", true, [], { item: "no" }, { request: null }])],
    [
      "hostile keys",
      JSON.parse(
        '{"__proto__":{"polluted":1},"item":[{"__proto__":{"x":1},"name":"constructor","request":{"url":{"path":{"toString":1}},"header":"no","body":{"mode":"raw","raw":{"x":1}}}}]}',
      ),
    ],
    [
      "wrong types everywhere",
      collection(
        [
          {
            name: 5,
            request: { method: 7, url: { path: 1, query: "q" }, header: [null, { key: 1 }], body: { mode: 3 } },
          },
        ],
        { info: "x", variable: {} },
      ),
    ],
  ])("reads %s without failing", (_what, json) => {
    const out = importPostmanCollection(json);
    expect(out.ok).toBe(true);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("gives every collection, folder and request an id of its own", () => {
    const out = imported(
      collection([
        {
          name: "f",
          item: [
            { name: "a", request: { url: "/a" } },
            { name: "b", request: { url: "/b" } },
          ],
        },
      ]),
    );
    const ids = [
      out.collection.id,
      out.collection.root.id,
      out.collection.root.folders[0]!.id,
      ...out.collection.root.folders[0]!.requests.map((r) => r.id),
    ];
    expect(new Set(ids).size).toBe(ids.length);
  });
});

describe("URL text to path", () => {
  it.each<[string, string]>([
    ["  /v1/x  ", "/v1/x"],
    ["svn+ssh://host/repo", "/repo"],
    ["host:8443/api#frag", "/api"],
    ["just-a-host", "/"],
  ])("%s → %s", (text, path) => expect(urlPath(text)).toBe(path));
});

const allRequests = (f: ApiFolder): ApiRequest[] => [...f.requests, ...f.folders.flatMap(allRequests)];
const byName = (c: ApiCollection, name: string) => allRequests(c.root).find((r) => r.name === name)!;

describe("Postman paths under the collection's base URL variable", () => {
  const get = (url: unknown) => [{ name: "r", request: { method: "GET", url } }];
  const withBase = (value: string, url: unknown) => collection(get(url), { variable: [{ key: "baseUrl", value }] });
  // The controller's base as the tab joins to it; `lands` is where the
  // request goes once joined by the URL standard's reference resolution.
  it.each<[string, unknown, string | null, string, string]>([
    [
      "a bare host keeps the path as written",
      withBase("https://ctrl.example", "{{baseUrl}}/api/v1/sites"),
      "/",
      "/api/v1/sites",
      "https://ctrl.example/api/v1/sites",
    ],
    [
      "a path in the variable goes before the rest",
      withBase("https://ctrl.example/api/v2", "{{baseUrl}}/sites?limit=5#x"),
      null,
      "/api/v2/sites?limit=5",
      "https://ctrl.example/api/v2/sites?limit=5",
    ],
    [
      "on a controller whose base is that path it reads relative to it",
      withBase("https://ctrl.example/api/v2/", "{{baseUrl}}/sites/{{siteId}}"),
      "/api/v2/",
      "sites/{{siteId}}",
      "https://ctrl.example/api/v2/sites/%7B%7BsiteId%7D%7D",
    ],
    [
      "on a controller at the host's root it stays absolute",
      withBase("https://ctrl.example/api/v2", "{{baseUrl}}/sites"),
      "/",
      "/api/v2/sites",
      "https://ctrl.example/api/v2/sites",
    ],
    [
      "on a controller with a shorter base it reads relative to that",
      withBase("https://ctrl.example/api/v2", "{{baseUrl}}/sites"),
      "/api/",
      "v2/sites",
      "https://ctrl.example/api/v2/sites",
    ],
    [
      "the variable alone is its own path",
      withBase("https://ctrl.example/api/v2", "{{baseUrl}}"),
      "/api/v2/",
      "/api/v2/",
      "https://ctrl.example/api/v2/",
    ],
    [
      "a first segment with a colon stays absolute",
      withBase("https://ctrl.example/api/v2", "{{baseUrl}}/urn:x"),
      "/api/v2/",
      "/api/v2/urn:x",
      "https://ctrl.example/api/v2/urn:x",
    ],
    [
      "a doubled slash stays absolute",
      withBase("https://ctrl.example/api/v2", "{{baseUrl}}//x"),
      "/api/v2/",
      "/api/v2//x",
      "https://ctrl.example/api/v2//x",
    ],
    [
      "a URL object whose host is the variable",
      withBase("https://ctrl.example/api/v2", {
        raw: "{{baseUrl}}/devices?a=1",
        host: ["{{baseUrl}}"],
        path: ["devices"],
        query: [{ key: "a", value: "1" }],
      }),
      null,
      "/api/v2/devices?a=1",
      "https://ctrl.example/api/v2/devices?a=1",
    ],
    [
      "a URL object with a path text and a host text",
      withBase("https://ctrl.example/api/v2", { host: "{{baseUrl}}", path: "devices" }),
      "/api/v2/",
      "devices",
      "https://ctrl.example/api/v2/devices",
    ],
    [
      "a URL object with only its raw text",
      withBase("https://ctrl.example/api/v2", { raw: "{{baseUrl}}/clients" }),
      null,
      "/api/v2/clients",
      "https://ctrl.example/api/v2/clients",
    ],
    [
      "a URL object with the host only",
      withBase("https://ctrl.example/api/v2", { host: ["{{baseUrl}}"], query: [{ key: "q", value: "z" }] }),
      null,
      "/api/v2/?q=z",
      "https://ctrl.example/api/v2/?q=z",
    ],
    [
      "a query in the variable is not part of its path",
      withBase("https://ctrl.example/api?k=1", "{{baseUrl}}/x"),
      null,
      "/api/x",
      "https://ctrl.example/api/x",
    ],
    [
      "a value without a scheme is not a base",
      withBase("ctrl.example/api/v2", "{{baseUrl}}/sites"),
      "/api/v2/",
      "/sites",
      "https://ctrl.example/sites",
    ],
    [
      "an undeclared variable is a host as before",
      collection(get("{{host}}/v1/hosts")),
      "/v1/",
      "/v1/hosts",
      "https://ctrl.example/v1/hosts",
    ],
    [
      "a variable that is only part of the host is a host as before",
      withBase("https://ctrl.example/api", "{{baseUrl}}.example/v1/x"),
      null,
      "/v1/x",
      "https://ctrl.example/v1/x",
    ],
    [
      "a text request",
      collection([{ name: "r", request: "{{baseUrl}}/ping" }], {
        variable: [{ key: "baseUrl", value: "https://ctrl.example/api/v2" }],
      }),
      null,
      "/api/v2/ping",
      "https://ctrl.example/api/v2/ping",
    ],
  ])("%s", (_what, json, basePath, path, lands) => {
    const out = imported(json, { basePath });
    const request = byName(out.collection, "r");
    expect(request.path).toBe(path);
    expect(new URL(request.path, `https://ctrl.example${basePath ?? "/"}`).href).toBe(lands);
  });

  it.each<[Partial<ApiSession>, string | null]>([
    [{ kind: "generic", base_url: "https://ctrl.example/api/v2" }, "/api/v2/"],
    [{ kind: "generic", base_url: "https://ctrl.example/api/v2/?x=1" }, "/api/v2/"],
    [{ kind: "generic", base_url: "https://ctrl.example" }, "/"],
    [{ kind: "generic", base_url: null }, null],
    [{ kind: "network_local", host: "10.0.0.1" }, "/proxy/network/integration/v1/"],
    [{ kind: "site_manager" }, "/"],
  ])("the controller base path of %o is %s", (over, path) => {
    const session = { kind: "generic", host: null, console_id: null, base_url: null, ...over } as ApiSession;
    expect(controllerBasePath(session)).toBe(path);
  });
});

describe("Postman bearer auth", () => {
  const bearer = (token: unknown) => ({ type: "bearer", bearer: [{ key: "token", value: token, type: "string" }] });
  const tree = (over: { collection?: unknown; folder?: unknown; inFolder?: unknown; top?: unknown }) =>
    collection(
      [
        {
          name: "Folder",
          ...(over.folder === undefined ? {} : { auth: over.folder }),
          item: [
            {
              name: "in folder",
              request: { url: "/a", ...(over.inFolder === undefined ? {} : { auth: over.inFolder }) },
            },
            { name: "in folder, no auth", request: { url: "/b", auth: { type: "noauth" } } },
          ],
        },
        { name: "top", request: { url: "/c", ...(over.top === undefined ? {} : { auth: over.top }) } },
        { name: "text", request: "/d" },
      ],
      over.collection === undefined ? {} : { auth: over.collection },
    );
  const authOf = (c: ApiCollection, name: string) =>
    byName(c, name).headers.find((h) => h.key === "Authorization")?.value ?? null;
  const none = null;

  it.each<[string, Parameters<typeof tree>[0], (string | null)[]]>([
    // Columns: in folder, in folder with noauth, top, text request.
    [
      "a collection token reaches every request but the noauth one",
      { collection: bearer("{{apiToken}}") },
      ["Bearer {{apiToken}}", none, "Bearer {{apiToken}}", "Bearer {{apiToken}}"],
    ],
    [
      "a folder's token reaches only its requests",
      { folder: bearer("{{folderToken}}") },
      ["Bearer {{folderToken}}", none, none, none],
    ],
    [
      "a request's own token wins over its parents'",
      { collection: bearer("{{a}}"), folder: bearer("{{b}}"), inFolder: bearer("{{c}}") },
      ["Bearer {{c}}", none, "Bearer {{a}}", "Bearer {{a}}"],
    ],
    [
      "noauth on a folder stops the collection's",
      { collection: bearer("{{a}}"), folder: { type: "noauth" } },
      [none, none, "Bearer {{a}}", "Bearer {{a}}"],
    ],
    [
      "a null auth inherits",
      { collection: bearer("{{a}}"), folder: null, top: null },
      ["Bearer {{a}}", none, "Bearer {{a}}", "Bearer {{a}}"],
    ],
    [
      "another auth type replaces the parent's",
      { collection: bearer("{{a}}"), folder: { type: "basic" } },
      [none, none, "Bearer {{a}}", "Bearer {{a}}"],
    ],
    ["an empty token sends nothing", { collection: bearer("  ") }, [none, none, none, none]],
    [
      "an older export's token object",
      { collection: { type: "bearer", bearer: { token: "{{old}}" } } },
      ["Bearer {{old}}", none, "Bearer {{old}}", "Bearer {{old}}"],
    ],
  ])("%s", (_what, over, expected) => {
    const out = imported(tree(over));
    expect(["in folder", "in folder, no auth", "top", "text"].map((n) => authOf(out.collection, n))).toEqual(expected);
    expect(out.memory).toEqual([]);
  });

  it("names another auth type once and keeps the API key note for a written auth header", () => {
    const out = imported(
      collection(
        [
          {
            name: "a",
            auth: { type: "apikey" },
            item: [{ name: "x", request: { url: "/x", auth: { type: "apikey" } } }],
          },
          { name: "h", request: { url: "/h", header: [{ key: "Authorization", value: "Bearer lit" }] } },
          {
            name: "tpl",
            request: { url: "/t", auth: { type: "noauth" }, header: [{ key: "Authorization", value: "Token {{tk}}" }] },
          },
        ],
        { auth: bearer("{{t}}") },
      ),
    );
    expect(authOf(out.collection, "h")).toBe("Bearer {{t}}");
    expect(authOf(out.collection, "tpl")).toBe("Token {{tk}}");
    expect(out.warnings).toEqual([
      'Auth of type "apikey" isn\'t imported; the requests under it carry no credential of their own.',
      'Request "h": removed an auth header — the API key is injected automatically.',
    ]);
  });

  it.each<[string, Record<string, string>, { key: string; value: string }[], string[]]>([
    ["nothing known", {}, [], ["bearerToken", "bearerToken2"]],
    ["the same token known under the first name", { bearerToken: "lit-1" }, [], ["bearerToken", "bearerToken2"]],
    ["another token known under the first name", { bearerToken: "older" }, [], ["bearerToken2", "bearerToken3"]],
    [
      "the first name declared by the collection",
      {},
      [{ key: "bearerToken", value: "" }],
      ["bearerToken2", "bearerToken3"],
    ],
  ])("keeps literal tokens in memory only, with %s", (_what, known, variable, names) => {
    const json = collection(
      [
        { name: "one", request: { url: "/1", auth: bearer("lit-1") } },
        { name: "again", request: { url: "/2", auth: bearer("lit-1") } },
        { name: "two", request: { url: "/3", auth: bearer(" lit-2 ") } },
      ],
      { variable },
    );
    const out = imported(json, { known });
    expect(["one", "again", "two"].map((n) => authOf(out.collection, n))).toEqual([
      `Bearer {{${names[0]}}}`,
      `Bearer {{${names[0]}}}`,
      `Bearer {{${names[1]}}}`,
    ]);
    expect(out.memory).toEqual([
      { key: names[0], value: "lit-1" },
      { key: names[1], value: "lit-2" },
    ]);
    expect(out.warnings).toEqual([
      `The bearer token of request "one" is held in memory only, as {{${names[0]}}} — credentials are never saved to disk.`,
      `The bearer token of request "two" is held in memory only, as {{${names[1]}}} — credentials are never saved to disk.`,
    ]);
    expect(JSON.stringify(out.collection)).not.toMatch(/lit-/);
  });

  it("keeps a token variable's value in memory only", () => {
    const out = imported(
      collection([{ name: "r", request: { url: "/r" } }], {
        auth: bearer("{{apiToken}}"),
        variable: [
          { key: "apiToken", value: "tok-9" },
          { key: "pageSize", value: 50 },
        ],
      }),
    );
    expect(out.collection.variables).toEqual([
      { key: "apiToken", value: "" },
      { key: "pageSize", value: "50" },
    ]);
    expect(out.memory).toEqual([{ key: "apiToken", value: "tok-9" }]);
    expect(out.warnings).toEqual([
      'Variable "apiToken" is a bearer token; its value is held in memory only — credentials are never saved to disk.',
    ]);
  });

  it("leaves bearer auth out where the controller sends its own Authorization", () => {
    const out = imported(
      collection(
        [
          { name: "r", request: { url: "/r", auth: bearer("lit") } },
          { name: "s", request: { url: "/s" } },
          { name: "t", request: { url: "/t", header: [{ key: "Authorization", value: "Bearer {{apiToken}}" }] } },
        ],
        {
          auth: bearer("{{apiToken}}"),
          variable: [{ key: "apiToken", value: "tok-9" }],
        },
      ),
      { suppliesAuthorization: true },
    );
    expect(allRequests(out.collection.root).flatMap((r) => r.headers)).toEqual([]);
    expect(out.memory).toEqual([{ key: "apiToken", value: "tok-9" }]);
    expect(out.warnings).toContain("Bearer auth was left out — this controller sends its own Authorization header.");
    expect(JSON.stringify(out)).not.toMatch(/"lit"/);
  });

  it.each<[AuthScheme, boolean]>([
    [{ scheme: "none" }, false],
    [{ scheme: "bearer" }, true],
    [{ scheme: "basic", username: "u" }, true],
    [{ scheme: "api_key", header: "X-API-KEY" }, false],
    [{ scheme: "api_key", header: " authorization ", value_prefix: "Token " }, true],
    [{ scheme: "login_credentials", username: "u" }, false],
  ])("the %o scheme sends its own Authorization: %s", (auth, supplies) =>
    expect(suppliesAuthorization(auth)).toBe(supplies),
  );
});

describe("committing a Postman import", () => {
  const file = (name: string, variable: unknown[] = [], auth?: unknown) =>
    collection([{ name: "r", request: { url: "{{baseUrl}}/r" } }], {
      info: { name },
      variable,
      ...(auth === undefined ? {} : { auth }),
    });
  const setup = (storedVariables: Record<string, string> = {}) => {
    const storage = memoryStorage({ [API_VARIABLES_KEY]: JSON.stringify({ c1: storedVariables }) });
    return {
      storage,
      collections: createApiCollectionsStore(storage),
      variables: createApiVariablesStore(storage),
    };
  };

  it("puts the variables in the controller's, credentials in memory only, and keeps values it has", () => {
    const { storage, collections, variables } = setup({ pageSize: "25", region: "eu" });
    variables.getState().setCapturedVariable("c1", "siteId", "captured-site");
    const out = imported(
      collection(
        [{ name: "r", request: { url: "/r", auth: { type: "bearer", bearer: [{ key: "token", value: "lit-7" }] } } }],
        {
          auth: { type: "bearer", bearer: [{ key: "token", value: "{{apiToken}}" }] },
          variable: [
            { key: "baseUrl", value: "https://ctrl.example/api/v2" },
            { key: "pageSize", value: "100" },
            { key: "region", value: "eu" },
            { key: "siteId", value: "from-file" },
            { key: "apiToken", value: "tok-9" },
            { key: "apiPassword", value: "pw" },
            { key: "empty", value: "" },
          ],
        },
      ),
    );
    const summary = commitPostmanImport(collections, variables, "c1", out);
    expect(knownValues(variables.getState(), "c1")).toEqual({
      pageSize: "25",
      region: "eu",
      siteId: "captured-site",
      baseUrl: "https://ctrl.example/api/v2",
      apiToken: "tok-9",
      bearerToken: "lit-7",
    });
    expect(variables.getState().captured.c1).toEqual({
      siteId: "captured-site",
      apiToken: "tok-9",
      bearerToken: "lit-7",
    });
    expect(JSON.parse(storage.entries.get(API_VARIABLES_KEY)!)).toEqual({
      c1: { pageSize: "25", region: "eu", baseUrl: "https://ctrl.example/api/v2" },
    });
    for (const key of [API_VARIABLES_KEY, API_COLLECTIONS_KEY])
      expect(storage.entries.get(key)).not.toMatch(/tok-9|lit-7|"pw"/);
    expect(summary.notes.slice(out.warnings.length)).toEqual([
      'Variable "pageSize" already has another value for this controller; kept it instead of "100".',
      'Variable "siteId" already has another value for this controller; kept it instead of "from-file".',
    ]);
    expect(summary).toMatchObject({ name: "Lab API", requests: 1 });
  });

  it("says so when a credential it would hold in memory is taken already", () => {
    const { collections, variables } = setup();
    variables.getState().setCapturedVariable("c1", "apiToken", "mine");
    const out = imported(
      file("X", [{ key: "apiToken", value: "tok-9" }], {
        type: "bearer",
        bearer: [{ key: "token", value: "{{apiToken}}" }],
      }),
    );
    const summary = commitPostmanImport(collections, variables, "c1", out);
    expect(variables.getState().captured.c1).toEqual({ apiToken: "mine" });
    expect(summary.notes.at(-1)).toBe('Variable "apiToken" already has another value for this controller; kept it.');
  });

  it.each<[string, string, DuplicateChoice | undefined, string[]]>([
    ["of a new name", "New", undefined, ["Other", "Lab", "Lab (2)", "New"]],
    ["in place of the same-named one", "Lab", "replace", ["Other", "Lab", "Lab (2)"]],
    [
      "beside the same-named one, under the first free name",
      "Lab",
      "keep-both",
      ["Other", "Lab", "Lab (2)", "Lab (3)"],
    ],
  ])("adds a collection %s", (_what, name, choice, names) => {
    const { storage, collections, variables } = setup();
    for (const n of ["Other", "Lab", "Lab (2)"]) commitPostmanImport(collections, variables, "c1", imported(file(n)));
    const before = collections.getState().byController.c1!.map((c) => c.id);
    const next = imported(file(name));
    const summary = commitPostmanImport(collections, variables, "c1", next, choice);
    const list = collections.getState().byController.c1!;
    expect(list.map((c) => c.name)).toEqual(names);
    const added = list.find((c) => c.id === next.collection.id)!;
    expect([added.name, added.root.name, summary.name]).toEqual([
      names.at(choice === "replace" ? 1 : -1)!,
      added.name,
      added.name,
    ]);
    const kept = choice === "replace" ? [before[0], next.collection.id, before[2]] : before;
    expect(list.slice(0, 3).map((c) => c.id)).toEqual(kept);
    expect(JSON.parse(storage.entries.get(API_COLLECTIONS_KEY)!).c1.map((c: ApiCollection) => c.name)).toEqual(names);
  });
});

import { describe, expect, it } from "vitest";
import { countRequests, type ApiFolder } from "../stores/apiCollections";
import { importPostmanCollection, urlPath } from "./postman";

const v21 = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";
const collection = (item: unknown, extra: Record<string, unknown> = {}) => ({
  info: { name: " Lab API ", schema: v21 },
  item,
  ...extra,
});

function imported(json: unknown) {
  const out = importPostmanCollection(json);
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

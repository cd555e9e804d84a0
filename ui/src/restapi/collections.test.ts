import { describe, expect, it } from "vitest";
import type { ApiCollection, ApiRequest, CaptureRule } from "../stores/apiCollections";
import {
  applyCaptureRules,
  collectionGetEndpoints,
  collectionVariableNames,
  findHeaderTemplate,
  headerTemplateNames,
} from "./collections";

const req = (name: string, method: string, path: string, extra: Partial<ApiRequest> = {}): ApiRequest => ({
  id: name,
  name,
  method,
  path,
  headers: [],
  body: null,
  destructive: false,
  ...extra,
});

const collections: ApiCollection[] = [
  {
    id: "a",
    name: "A",
    variables: [],
    root: {
      id: "ra",
      name: "A",
      requests: [],
      folders: [
        {
          id: "f1",
          name: "Login",
          requests: [req("Log in", "POST", "/login", { body: '{"u":"{{username}}"}' })],
          folders: [{ id: "f1a", name: "Deep", requests: [req("Deep list", "get", "/deep")], folders: [] }],
        },
        {
          id: "f2",
          name: "Reads",
          requests: [
            req("Sites", "GET", "/sites", { headers: [{ key: "AuthToken", value: "{{token}}" }] }),
            req("Sites again", "GET", "/sites"),
            req("Site", "GET", "/sites/{{siteId}}", {
              headers: [{ key: "Cookie", value: "s={{token}}; x={{other}}" }],
            }),
          ],
          folders: [],
        },
      ],
    },
  },
  {
    id: "b",
    name: "B",
    variables: [],
    root: { id: "rb", name: "B", requests: [req("Mine", "GET", "/mine"), req("Head", "HEAD", "/h")], folders: [] },
  },
];

describe("collection walks", () => {
  it("lists each GET path once, a folder's requests before its subfolders", () => {
    expect(collectionGetEndpoints(collections)).toEqual([
      ["Deep list", "/deep"],
      ["Sites", "/sites"],
      ["Site", "/sites/{{siteId}}"],
      ["Mine", "/mine"],
    ]);
  });

  it("names every variable, sorted, and the ones header templates use", () => {
    expect(collectionVariableNames(collections)).toEqual(["other", "siteId", "token", "username"]);
    expect([...headerTemplateNames(collections)].sort()).toEqual(["other", "token"]);
  });

  it("finds the first header template of a name", () => {
    expect(findHeaderTemplate(collections, "token")).toEqual({ header: "AuthToken", template: "{{token}}" });
    expect(findHeaderTemplate(collections, "other")).toEqual({
      header: "Cookie",
      template: "s={{token}}; x={{other}}",
    });
    expect(findHeaderTemplate(collections, "siteId")).toBeNull();
  });
});

describe("capture rules", () => {
  const response = {
    body: JSON.stringify({
      token: "t1",
      n: 5,
      ok: true,
      nil: null,
      imdata: [{ aaaLogin: { attributes: { token: "apic" } } }],
      obj: {},
    }),
    headers: [
      ["Content-Type", "application/json"],
      ["set-cookie", "other=1; Path=/"],
      ["Set-Cookie", "a=1; JSESSIONID=abc.def; Path=/, XJSESSIONID=no"],
    ] as [string, string][],
  };
  it.each<[string, CaptureRule, string | null]>([
    ["a body key", { from: "body", key: "token", into: " tok " }, "t1"],
    ["a $. path", { from: "body", key: "$.imdata.0.aaaLogin.attributes.token", into: "apic" }, "apic"],
    ["a number", { from: "body", key: "n", into: "n" }, "5"],
    ["a boolean", { from: "body", key: "ok", into: "ok" }, "true"],
    ["null", { from: "body", key: "nil", into: "x" }, null],
    ["an object", { from: "body", key: "obj", into: "x" }, null],
    ["a missing key", { from: "body", key: "imdata.1.x", into: "x" }, null],
    ["a list step that is no index", { from: "body", key: "imdata.first", into: "x" }, null],
    ["an inherited name", { from: "body", key: "constructor", into: "x" }, null],
    ["a header in any case", { from: "header", key: "content-type", into: "ct" }, "application/json"],
    ["a cookie", { from: "cookie", key: "JSESSIONID", into: "jsessionid" }, "abc.def"],
    ["a cookie only inside another name", { from: "cookie", key: "SESSIONID", into: "x" }, null],
    ["a blank target", { from: "body", key: "token", into: " " }, null],
  ])("%s", (_what, rule, value) => {
    const found = applyCaptureRules([rule], response);
    expect(found).toEqual(value === null ? [] : [{ into: rule.into.trim(), value }]);
  });

  it("finds nothing in a body that is not JSON", () => {
    expect(applyCaptureRules([{ from: "body", key: "token", into: "t" }], { body: "<html>", headers: [] })).toEqual([]);
  });
});

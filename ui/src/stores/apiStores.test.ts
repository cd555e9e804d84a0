import { describe, expect, it } from "vitest";
import { memoryStorage } from "../test/storage";
import { API_COLLECTIONS_KEY, createApiCollectionsStore, parseApiCollections } from "./apiCollections";
import { API_VARIABLES_KEY, createApiVariablesStore, knownValues, parseApiVariables } from "./apiVariables";

describe("API variables", () => {
  it("keeps secret names in memory and writes the others to storage", () => {
    const storage = memoryStorage();
    const store = createApiVariablesStore(storage);
    for (const name of ["apiPassword", "db_secret", "userPIN", "otp_code", "apiToken", "siteId"])
      store.getState().setVariable("c1", name, `v-${name}`);
    expect(JSON.parse(storage.entries.get(API_VARIABLES_KEY)!)).toEqual({
      c1: { apiToken: "v-apiToken", siteId: "v-siteId" },
    });
    expect(store.getState().captured.c1).toEqual({
      apiPassword: "v-apiPassword",
      db_secret: "v-db_secret",
      userPIN: "v-userPIN",
      otp_code: "v-otp_code",
    });
  });

  it("lets captured values win over stored ones", () => {
    const store = createApiVariablesStore(memoryStorage({ [API_VARIABLES_KEY]: '{"c1":{"siteId":"old","x":"1"}}' }));
    store.getState().setCapturedVariable("c1", "siteId", "new");
    expect(knownValues(store.getState(), "c1")).toEqual({ siteId: "new", x: "1" });
    expect(knownValues(store.getState(), "other")).toEqual({});
  });

  it.each<[string, string | null, unknown, boolean]>([
    ["nothing stored", null, {}, false],
    ["text that is not JSON", "{", {}, false],
    ["a list", "[1]", {}, false],
    ["clean entries", '{"a":{"siteId":"1"}}', { a: { siteId: "1" } }, false],
    [
      "a number value and a secret name",
      '{"a":{"siteId":"1","n":2,"password":"p"},"b":"x"}',
      { a: { siteId: "1" } },
      true,
    ],
  ])("loads %s", (_what, text, variables, dropped) => {
    expect(parseApiVariables(text)).toEqual({ variables, dropped });
  });

  it("writes the cleaned map back when loading dropped something", () => {
    const storage = memoryStorage({ [API_VARIABLES_KEY]: '{"a":{"siteId":"1","password":"p"}}' });
    createApiVariablesStore(storage);
    expect(JSON.parse(storage.entries.get(API_VARIABLES_KEY)!)).toEqual({ a: { siteId: "1" } });
  });

  it("ignores a storage that refuses writes", () => {
    const store = createApiVariablesStore(memoryStorage({}, { failWrites: true }));
    store.getState().setVariable("c", "siteId", "1");
    expect(store.getState().variables).toEqual({ c: { siteId: "1" } });
  });
});

describe("saved API collections", () => {
  it("repairs what it reads", () => {
    const stored = {
      c1: [
        { id: 5, root: { id: "r" } },
        { id: "no-root" },
        {
          id: "k",
          variables: [
            { key: "a", value: "1" },
            { key: 2, value: "x" },
          ],
          root: {
            id: "r",
            requests: [
              {
                id: "q1",
                method: "post",
                capture: [{ from: "body", key: "t", into: "x" }],
                headers: [{ key: "A", value: "b" }, { key: "C" }],
                body: 5,
              },
              { name: "no id" },
              { id: "q2", name: "Listing", method: "GET", path: "/x", body: "b", destructive: true, description: "d" },
            ],
            folders: [{ id: "f", requests: [] }, { name: "no id" }],
          },
        },
      ],
      c2: "not a list",
      c3: [],
    };
    expect(parseApiCollections(JSON.stringify(stored))).toEqual({
      c1: [
        {
          id: "k",
          name: "Collection",
          variables: [{ key: "a", value: "1" }],
          root: {
            id: "r",
            name: "Folder",
            requests: [
              {
                id: "q1",
                name: "Request",
                method: "post",
                path: "/",
                headers: [{ key: "A", value: "b" }],
                body: null,
                destructive: true,
              },
              {
                id: "q2",
                name: "Listing",
                method: "GET",
                path: "/x",
                headers: [],
                body: "b",
                destructive: true,
                description: "d",
              },
            ],
            folders: [{ id: "f", name: "Folder", requests: [], folders: [] }],
          },
        },
      ],
    });
  });

  it("creates, saves into, deletes from and removes collections, writing each change", () => {
    const storage = memoryStorage();
    const store = createApiCollectionsStore(storage);
    const s = () => store.getState();
    const id = s().createCollection("c1", "  ");
    expect(s().byController.c1![0]).toMatchObject({ id, name: "New collection", root: { name: "New collection" } });
    s().saveRequest("c1", id, { name: "List", method: "GET", path: "/x", headers: [], body: null, destructive: false });
    const saved = s().byController.c1![0]!.root.requests[0]!;
    expect(saved).toMatchObject({ name: "List", path: "/x" });
    expect(parseApiCollections(storage.entries.get(API_COLLECTIONS_KEY)!)).toEqual(s().byController);
    s().deleteRequest("c1", id, saved.id);
    expect(s().byController.c1![0]!.root.requests).toEqual([]);
    s().deleteCollection("c1", id);
    expect(s().byController).toEqual({});
  });

  it("deletes a request inside a subfolder", () => {
    const store = createApiCollectionsStore(memoryStorage());
    const req = (id: string) => ({
      id,
      name: id,
      method: "GET",
      path: "/",
      headers: [],
      body: null,
      destructive: false,
    });
    store.getState().addCollection("c", {
      id: "col",
      name: "Imported",
      variables: [],
      root: {
        id: "r",
        name: "Imported",
        requests: [req("a")],
        folders: [{ id: "f", name: "F", requests: [req("b"), req("c")], folders: [] }],
      },
    });
    store.getState().deleteRequest("c", "col", "b");
    const root = store.getState().byController.c![0]!.root;
    expect(root.requests.map((r) => r.id)).toEqual(["a"]);
    expect(root.folders[0]!.requests.map((r) => r.id)).toEqual(["c"]);
  });
});

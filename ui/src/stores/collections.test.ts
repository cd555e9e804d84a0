import { describe, expect, it } from "vitest";
import { COLLECTIONS_KEY, loadCollections, newCollection, parseCollections, storeCollections } from "./collections";
import type { KeyValueStore } from "./storage";

const memory = (): KeyValueStore & { data: Map<string, string> } => {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
};

describe("stored collections", () => {
  it.each<[string, string | null, unknown]>([
    ["a missing key", null, []],
    ["text that is not JSON", "{oops", []],
    ["JSON that is not an array", '{"id":"x","name":"n","commands":[]}', []],
    [
      "entries without a text id, a text name or a command array",
      JSON.stringify([
        null,
        ["x"],
        { id: 1, name: "n", commands: [] },
        { id: "a", name: 2, commands: [] },
        { id: "b", name: "n", commands: "show ver" },
        { id: "c", name: "kept", commands: ["show ver", 3, null, "show ip int br"], extra: true },
      ]),
      [{ id: "c", name: "kept", commands: ["show ver", "show ip int br"] }],
    ],
  ])("%s", (_what, text, expected) => {
    expect(parseCollections(text)).toEqual(expected);
  });

  it("a corrupted value reads as empty and is replaced whole by the next save", () => {
    const store = memory();
    store.setItem(COLLECTIONS_KEY, "not json");
    expect(loadCollections(store)).toEqual([]);
    const made = newCollection("daily", "show clock")!;
    expect(storeCollections([made], store)).toBe(true);
    expect(JSON.parse(store.data.get(COLLECTIONS_KEY)!)).toEqual([made]);
    expect(loadCollections(store)).toEqual([made]);
  });
});

describe("new collection form", () => {
  it("keeps only the trimmed, non-blank command lines and a trimmed name", () => {
    const made = newCollection("  core checks ", "\n  show version  \n\n\t\nshow ip route\r\n   \n");
    expect(made).toMatchObject({ name: "core checks", commands: ["show version", "show ip route"] });
    expect(made!.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newCollection("x", "a")!.id).not.toBe(made!.id);
  });

  it.each([
    ["a name of only spaces", "   ", "show ver"],
    ["only blank command lines", "n", " \n\n  "],
  ])("is refused for %s", (_what, name, commands) => {
    expect(newCollection(name, commands)).toBeNull();
  });
});

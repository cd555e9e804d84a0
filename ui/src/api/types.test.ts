import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

const dir = path.dirname(new URL(import.meta.url).pathname);
const read = (name: string) => fs.readFileSync(path.join(dir, name), "utf8");

/** The names a file declares itself with `interface X` or `type X =`. */
function declared(text: string): string[] {
  return [...text.matchAll(/^export\s+(?:interface|type)\s+([A-Za-z_]\w*)\b/gm)].map((m) => m[1]!);
}

describe("the page's record types", () => {
  const generated = declared(read("generated/records.ts"));

  it("reads the generated records", () => {
    expect(generated).toEqual(expect.arrayContaining(["Device", "DeviceInput", "Finding"]));
  });

  it("declares no record by hand that the field tables generate", () => {
    // A copy in types.ts would drift from the backend's record unseen.
    expect(declared(read("types.ts")).filter((name) => generated.includes(name))).toEqual([]);
  });
});

describe("the generated contract", () => {
  it("imports nothing from the page's own types", () => {
    // The page's types may use the generated ones, never the other way round.
    expect(read("generated/records.ts")).not.toMatch(/^import /m);
    expect(read("generated/commands.ts")).not.toMatch(/from "\.\.\/(?!types"|bridge")/);
  });
});

import { describe, expect, it } from "vitest";
import { bundleCollisions, bundleDevices, bundleFileName, importReport, parseBundleDevices } from "./settingsBundle";
import { usableFamilies } from "./terminalFonts";

describe("settings bundle", () => {
  it("names the file by the UTC time", () => {
    expect(bundleFileName(new Date("2025-03-04T05:06:07.890Z"))).toBe("velmora-settings-2025-03-04T05-06-07.json");
  });

  it("keeps twelve keys of each device", () => {
    const [d] = bundleDevices([
      {
        id: "r1",
        host: "h",
        port: 22,
        vendor: "junos",
        group: null,
        color: null,
        tags: [],
        auth: "lab",
        syntax_highlighting: null,
        quick_copy_paste: null,
        font_family: "X",
        font_size: 12,
        bold_color: null,
        allow_weak_crypto: true,
        netbox_id: null,
        jump_via: null,
        forward_agent: true,
      },
    ]);
    expect(Object.keys(d!)).toEqual([
      "id",
      "host",
      "port",
      "vendor",
      "group",
      "color",
      "tags",
      "auth",
      "syntax_highlighting",
      "quick_copy_paste",
      "netbox_id",
      "jump_via",
    ]);
  });

  it.each<[string | null, number]>([
    [null, 0],
    ["[]", 0],
    ['[{"id":"a"},{"id":"b"}]', 2],
    ['{"id":"a"}', 0],
  ])("reads the devices of %s", (text, count) => {
    expect(parseBundleDevices(text)).toHaveLength(count);
  });

  it("takes only the bundle's keys from each device", () => {
    const [d] = parseBundleDevices(
      '[{"id":"r1","host":"h","vendor":"junos","auth":"lab","forward_agent":true,"allow_weak_crypto":true,"secret":"x"}]',
    );
    expect(d).toEqual({ id: "r1", host: "h", vendor: "junos", auth: "lab" });
  });

  it("names each device whose id the inventory has once, in bundle order", () => {
    const devices = parseBundleDevices(
      '[{"id":"b","host":"10.0.0.2"},{"id":"new","host":"h"},{"id":"a","host":"10.0.0.1"},{"id":"b","host":"x"},{"host":"no id"}]',
    );
    const existing = [
      { id: "a", host: "192.0.2.1" },
      { id: "b", host: "192.0.2.2" },
      { id: "other", host: "h" },
    ];
    expect(bundleCollisions(devices, existing)).toEqual([
      { id: "b", host: "10.0.0.2", existingHost: "192.0.2.2" },
      { id: "a", host: "10.0.0.1", existingHost: "192.0.2.1" },
    ]);
    expect(bundleCollisions(devices, [])).toEqual([]);
  });

  it.each<[string, Parameters<typeof importReport>, string]>([
    ["one added", [{ added: 1, replaced: [], skipped: [], created_profiles: [] }, false], "1 connection imported"],
    [
      "everything",
      [{ added: 0, replaced: ["a", "b"], skipped: ["c"], created_profiles: ["lab", "ro"] }, true],
      "0 connections imported; replaced: a, b; skipped: c; restart Velmora to apply preferences; set the user of the new auth profiles: lab, ro",
    ],
  ])("reports %s", (_name, args, text) => {
    expect(importReport(...args)).toBe(text);
  });

  it("refuses devices text that is not JSON", () => {
    expect(() => parseBundleDevices("[{")).toThrow("the bundle's connections are not readable JSON");
  });
});

describe("terminal font list", () => {
  // Widths as a renderer reports them: a family it can draw changes the width.
  const drawable = new Set(["Fira Code", "JetBrains Mono"]);
  const measure = (font: string) => {
    const m = /16px "([^"]+)"/.exec(font);
    if (m && drawable.has(m[1]!)) return 99;
    return font.includes("serif") && !font.includes("monospace") ? 50 : 40;
  };

  it("keeps drawable families behind the embedded ones", () => {
    expect(usableFamilies(["Fira Code", "Ghost Mono", "JetBrains Mono"], measure)).toEqual([
      "Cascadia Mono",
      "Fira Code",
      "JetBrains Mono",
    ]);
  });

  it("keeps every family when none is drawable or nothing can be measured", () => {
    expect(usableFamilies(["Ghost Mono"], measure)).toEqual(["JetBrains Mono", "Cascadia Mono", "Ghost Mono"]);
    expect(usableFamilies(["Ghost Mono"], () => null)).toEqual(["JetBrains Mono", "Cascadia Mono", "Ghost Mono"]);
  });
});

import { describe, expect, it } from "vitest";
import { memoryStorage } from "../test/storage";
import {
  PREFERENCES_KEY,
  deviceColorCss,
  deviceColorStyle,
  isDeviceColor,
  isLightHex,
  loadPreferences,
  normalizeColor,
  readPreferences,
  savePreferences,
  terminalFontStack,
  writeRawPreferences,
  type Preferences,
} from "./preferences";
import type { KeyValueStore } from "./storage";

const stored = (record: unknown) => memoryStorage({ [PREFERENCES_KEY]: JSON.stringify(record) });
const read = (record: Record<string, unknown>) => loadPreferences(stored(record));
const buttons = (n: number, label = "b") =>
  Array.from({ length: n }, (_, i) => ({ id: `x${i}`, label: `${label}${i}`, value: `v${i}` }));
const bars = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `bar${i}`, name: `Bar ${i}`, buttons: [] }));

describe("preference read-back", () => {
  const cases: [string, Record<string, unknown>, keyof Preferences, unknown][] = [
    ["terminal size above the range", { terminalFontSize: 40 }, "terminalFontSize", 32],
    ["terminal size rounded up into the range", { terminalFontSize: 7.6 }, "terminalFontSize", 8],
    ["terminal size rounded", { terminalFontSize: 14.4 }, "terminalFontSize", 14],
    ["terminal size as text", { terminalFontSize: "14" }, "terminalFontSize", null],
    ["chat size rounded and clamped", { chatFontSize: 9.4 }, "chatFontSize", 10],
    ["chat size above the range", { chatFontSize: 99 }, "chatFontSize", 24],
    ["font family cut to 160", { terminalFontFamily: `  ${"a".repeat(200)}` }, "terminalFontFamily", "a".repeat(160)],
    ["font family of blanks", { terminalFontFamily: "    " }, "terminalFontFamily", null],
    ["font family trimmed", { terminalFontFamily: "  Fira Code " }, "terminalFontFamily", "Fira Code"],
    ["theme id not a text", { themeId: 3 }, "themeId", null],
    ["theme id kept as stored", { themeId: "nord" }, "themeId", "nord"],
    ["width kept unclamped", { sidebarWidth: 5000 }, "sidebarWidth", 5000],
    ["width not finite", { chatPanelWidth: "wide" }, "chatPanelWidth", null],
    ["chat panel open as text", { chatPanelOpen: "true" }, "chatPanelOpen", null],
    ["chat panel closed", { chatPanelOpen: false }, "chatPanelOpen", false],
    ["button bar shown only for true", { showButtonBar: "true" }, "showButtonBar", false],
    ["broadcast bar shown", { showBroadcastBar: true }, "showBroadcastBar", true],
    ["notify stays on for the text false", { notifyOnUnfocusedComplete: "false" }, "notifyOnUnfocusedComplete", true],
    ["notify off", { notifyOnUnfocusedComplete: false }, "notifyOnUnfocusedComplete", false],
    ["send on enter off", { chatSendOnEnter: false }, "chatSendOnEnter", false],
    ["close warning off", { warnOnSessionClose: false }, "warnOnSessionClose", false],
    ["close warning stays on for 0", { warnOnSessionClose: 0 }, "warnOnSessionClose", true],
    [
      "collapsed groups keep only true",
      { collapsedGroups: { a: true, b: 1, c: "true" } },
      "collapsedGroups",
      { a: true },
    ],
    ["collapsed groups as a list", { collapsedGroups: ["a"] }, "collapsedGroups", {}],
  ];
  it.each(cases)("%s", (_, record, field, expected) => {
    expect(read(record)[field]).toEqual(expected);
  });

  it("reads the other fields when one has the wrong type", () => {
    const p = read({ terminalFontSize: "big", chatFontSize: 12, themeId: "dracula" });
    expect([p.terminalFontSize, p.chatFontSize, p.themeId]).toEqual([null, 12, "dracula"]);
  });

  it.each([
    ["no entry", memoryStorage()],
    ["text that is not JSON", memoryStorage({ [PREFERENCES_KEY]: "{themeId:" })],
    ["a JSON list", stored([1, 2])],
    ["no storage", null],
    [
      "storage that throws",
      {
        getItem: () => {
          throw new Error("SecurityError");
        },
        setItem: () => {},
        removeItem: () => {},
      } satisfies KeyValueStore,
    ],
  ])("falls back to every default with %s", (_, storage) => {
    const p = loadPreferences(storage);
    expect({ ...p, buttonBars: undefined, activeButtonBarId: undefined }).toEqual({
      themeId: null,
      chatPanelWidth: null,
      sidebarWidth: null,
      chatPanelOpen: null,
      terminalFontSize: null,
      terminalFontFamily: null,
      chatFontSize: null,
      collapsedGroups: {},
      showButtonBar: false,
      buttonBars: undefined,
      activeButtonBarId: undefined,
      showBroadcastBar: false,
      notifyOnUnfocusedComplete: true,
      chatSendOnEnter: true,
      chatLabelsById: {},
      warnOnSessionClose: true,
    });
    expect(p.buttonBars).toHaveLength(1);
    expect(p.buttonBars[0]).toMatchObject({ name: "Default", buttons: [] });
    expect(p.activeButtonBarId).toBe(p.buttonBars[0]!.id);
  });

  it("writes the record and reads it back unchanged", () => {
    const storage = memoryStorage();
    const p = readPreferences({
      themeId: "nord",
      terminalFontSize: 20,
      buttonBars: bars(2),
      activeButtonBarId: "bar1",
    });
    savePreferences(p, storage);
    expect(loadPreferences(storage)).toEqual(p);
  });

  it("ignores a refused write", () => {
    expect(() => savePreferences(readPreferences({}), memoryStorage({}, { failWrites: true }))).not.toThrow();
  });
});

describe("button bars read back", () => {
  it("keeps the first 12 bars", () => {
    expect(read({ buttonBars: bars(13) }).buttonBars.map((b) => b.id)).toEqual(bars(12).map((b) => b.id));
  });

  it("keeps the first 50 buttons of a bar", () => {
    const p = read({ buttonBars: [{ id: "a", name: "A", buttons: buttons(60) }] });
    expect(p.buttonBars[0]!.buttons.map((b) => b.id)).toEqual(buttons(50).map((b) => b.id));
  });

  it("validates each button", () => {
    const p = read({
      buttonBars: [
        {
          id: "a",
          name: "  A very long bar name that goes on past thirty-two  ",
          buttons: [
            { id: "blank", label: "   ", value: "x" },
            { id: "nolabel", value: "x" },
            { id: "long", label: "L".repeat(60), value: "V".repeat(2000), color: "#FFCC00", target: "agent" },
            { id: "odd", label: "ok", value: "x", color: "pink", target: "terminal" },
          ],
        },
      ],
    });
    const bar = p.buttonBars[0]!;
    expect(bar.name).toBe("A very long bar name that goes o");
    expect(bar.buttons).toEqual([
      { id: "long", label: "L".repeat(48), value: "V".repeat(1024), color: "#ffcc00", target: "agent" },
      { id: "odd", label: "ok", value: "x" },
    ]);
  });

  it("skips bars without an id and names a nameless bar Default", () => {
    const p = read({ buttonBars: [{ name: "no id" }, { id: "", name: "empty" }, { id: "b", name: "   " }] });
    expect(p.buttonBars).toEqual([{ id: "b", name: "Default", buttons: [] }]);
  });

  it("takes the legacy buttons when no bar is stored", () => {
    const p = read({ buttonBarButtons: buttons(2) });
    expect(p.buttonBars).toHaveLength(1);
    expect(p.buttonBars[0]!.name).toBe("Default");
    expect(p.buttonBars[0]!.buttons.map((b) => b.label)).toEqual(["b0", "b1"]);
  });

  it.each([
    ["names a bar", "bar1", "bar1"],
    ["names no bar", "gone", "bar0"],
    ["is not a text", 7, "bar0"],
  ])("reads the active bar when the stored id %s", (_, active, expected) => {
    expect(read({ buttonBars: bars(3), activeButtonBarId: active }).activeButtonBarId).toBe(expected);
  });
});

describe("chat labels read back", () => {
  it("keeps the last 16 in stored order", () => {
    const labels = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`c${i}`, `Label ${i}`]));
    expect(Object.keys(read({ chatLabelsById: labels }).chatLabelsById)).toEqual(
      Array.from({ length: 16 }, (_, i) => `c${i + 4}`),
    );
  });

  it("trims, cuts to 60 and drops empty or non-text labels", () => {
    const p = read({ chatLabelsById: { a: `  ${"x".repeat(70)}`, b: "   ", c: 5, d: " ok " } });
    expect(p.chatLabelsById).toEqual({ a: "x".repeat(60), d: "ok" });
  });

  it("reads a list as no labels", () => {
    expect(read({ chatLabelsById: ["a"] }).chatLabelsById).toEqual({});
  });
});

describe("raw preferences for the settings bundle", () => {
  it("refuses text that is not JSON and writes JSON as it is", () => {
    const storage = memoryStorage();
    expect(writeRawPreferences("{nope", storage)).toBe(false);
    expect(storage.entries.has(PREFERENCES_KEY)).toBe(false);
    expect(writeRawPreferences('{"themeId":"nord"}', storage)).toBe(true);
    expect(storage.entries.get(PREFERENCES_KEY)).toBe('{"themeId":"nord"}');
    expect(writeRawPreferences("{}", null)).toBe(false);
    expect(writeRawPreferences("{}", memoryStorage({}, { failWrites: true }))).toBe(false);
  });
});

describe("device colours", () => {
  it.each([
    ["red", true, "red", "hsl(var(--device-red))", false],
    ["#FFCC00", true, "#ffcc00", "#ffcc00", true],
    ["#333333", true, "#333333", "#333333", false],
    ["#ffffff", true, "#ffffff", "#ffffff", true],
    ["pink", false, "pink", undefined, false],
    ["#fff", false, "#fff", undefined, false],
    ["#12345g", false, "#12345g", undefined, false],
  ])("%s", (color, valid, normalized, css, light) => {
    expect(isDeviceColor(color)).toBe(valid);
    expect(normalizeColor(color)).toBe(normalized);
    expect(deviceColorCss(color)).toBe(css);
    expect(isLightHex(color)).toBe(light);
  });

  it("tints with a translucent mix of the colour", () => {
    expect(deviceColorStyle("blue")).toEqual({
      backgroundColor: "color-mix(in srgb, hsl(var(--device-blue)) 22%, transparent)",
      borderColor: "color-mix(in srgb, hsl(var(--device-blue)) 50%, transparent)",
    });
    expect(deviceColorStyle("nope")).toBeUndefined();
  });

  it("puts a chosen terminal font before the fallback stack", () => {
    expect(terminalFontStack("Fira Code")).toMatch(/^Fira Code, ui-monospace, .*monospace$/);
    expect(terminalFontStack(null)).toMatch(/^ui-monospace/);
  });
});

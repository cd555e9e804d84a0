import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { CHROME_KEYS, THEMES, applyTheme, themeById, type ThemeTarget } from "./themes";

function fakeRoot(dark: boolean) {
  const props = new Map<string, string>();
  const classes = new Set(dark ? ["dark"] : []);
  const root: ThemeTarget = {
    style: { setProperty: (name, value) => void props.set(name, value) },
    classList: {
      toggle: (token, force) => {
        const on = force ?? !classes.has(token);
        if (on) classes.add(token);
        else classes.delete(token);
        return on;
      },
    },
    dataset: {},
  };
  return { root, props, classes };
}

/** The custom properties of one block of the style sheet. */
function styleSheetBlock(selector: string): Record<string, string> {
  const css = fs.readFileSync(
    path.join(path.dirname(new URL(import.meta.url).pathname), "../styles/index.css"),
    "utf8",
  );
  const start = css.indexOf(`${selector} {`);
  const body = css.slice(start, css.indexOf("}", start));
  return Object.fromEntries([...body.matchAll(/--([a-z-]+):\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()]));
}

/** WCAG contrast ratio of two #rrggbb colours. */
function contrast(a: string, b: string): number {
  const luminance = (hex: string) => {
    const [r, g, b] = [1, 3, 5].map((i) => {
      const v = parseInt(hex.slice(i, i + 2), 16) / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

describe("light themes", () => {
  it.each(THEMES.filter((t) => t.mode === "light").map((t) => [t.id, t] as const))(
    "%s shows white and bright white text on its background",
    (_, t) => {
      for (const key of ["white", "brightWhite"] as const) {
        expect(contrast(t.xterm[key], t.xterm.background), key).toBeGreaterThanOrEqual(4);
      }
    },
  );
});

describe("themes", () => {
  it("has fifteen themes with unique ids and every colour", () => {
    expect(THEMES).toHaveLength(15);
    expect(new Set(THEMES.map((t) => t.id)).size).toBe(15);
    for (const t of THEMES) {
      expect(Object.keys(t.chrome), t.id).toEqual([...CHROME_KEYS]);
      for (const v of Object.values(t.chrome)) expect(v, t.id).toMatch(/^\d+(\.\d+)? \d+(\.\d+)?% \d+(\.\d+)?%$/);
      for (const v of Object.values(t.xterm)) expect(v, t.id).toMatch(/^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$/);
      expect(t.xterm.selectionBackground).toBe("#FFEB3B66");
    }
  });

  it.each([
    [null, "velmora-default"],
    ["", "velmora-default"],
    ["no-such-theme", "velmora-default"],
    ["github-light", "github-light"],
    ["kaldrimore-dark", "kaldrimore-dark"],
  ])("themeById(%j) is %s", (id, expected) => {
    expect(themeById(id).id).toBe(expected);
  });

  it.each([
    ["github-light", true, false, { background: "0 0% 100%", primary: "212 92% 45%", ring: "212 92% 45%" }],
    ["catppuccin-latte", true, false, { "primary-foreground": "0 0% 100%", border: "225 14% 77%" }],
    ["dracula", false, true, { background: "231 15% 18%", accent: "326 100% 74%", destructive: "0 100% 67%" }],
    ["geaux-tigers", false, true, { foreground: "48 71% 80%", ring: "47 98% 56%" }],
  ])("applying %s sets its variables, its class and its id", (id, startDark, dark, some) => {
    const { root, props, classes } = fakeRoot(startDark);
    applyTheme(themeById(id), root);
    expect(props.size).toBe(19);
    for (const [key, value] of Object.entries(some)) expect(props.get(`--${key}`)).toBe(value);
    expect(classes.has("dark")).toBe(dark);
    expect(root.dataset.themeId).toBe(id);
  });

  it("the default theme's colours are the style sheet's dark defaults", () => {
    const dark = styleSheetBlock(".dark");
    const t = themeById(null);
    for (const key of CHROME_KEYS) expect(dark[key], key).toBe(t.chrome[key]);
    expect(Object.keys(dark).filter((k) => k.startsWith("device-"))).toHaveLength(7);
    expect(Object.keys(styleSheetBlock(":root")).filter((k) => k.startsWith("device-"))).toHaveLength(7);
  });
});

import { CHROME_KEYS, DEFAULT_THEME_ID, THEMES, type Theme } from "./themeCatalogue";

export { CHROME_KEYS, DEFAULT_THEME_ID, THEMES, type Theme };

/** The theme with that id; the default theme for none, an empty or an unknown id. */
export function themeById(id: string | null | undefined): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES.find((t) => t.id === DEFAULT_THEME_ID)!;
}

/** The part of the document element that a theme writes to. */
export interface ThemeTarget {
  style: { setProperty(name: string, value: string): void };
  classList: { toggle(token: string, force?: boolean): boolean };
  dataset: Record<string, string | undefined>;
}

/** Writes the theme's chrome colours, its mode class and its id onto the root element. */
export function applyTheme(theme: Theme, root: ThemeTarget = document.documentElement): void {
  for (const key of CHROME_KEYS) root.style.setProperty(`--${key}`, theme.chrome[key]);
  root.classList.toggle("dark", theme.mode === "dark");
  root.dataset.themeId = theme.id;
}

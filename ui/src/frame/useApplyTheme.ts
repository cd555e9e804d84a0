import { useEffect } from "react";
import { useAppStore } from "../stores/appStore";
import { applyTheme, themeById } from "./themes";

/** Applies the chosen theme at start and whenever the preference changes. */
export function useApplyTheme(): void {
  const themeId = useAppStore((s) => s.preferences.themeId);
  useEffect(() => applyTheme(themeById(themeId)), [themeId]);
}

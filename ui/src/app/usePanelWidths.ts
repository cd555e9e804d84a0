// The side panels' widths in this window, from the widths the user chose.
import { useSyncExternalStore } from "react";
import { useAppStore } from "../stores/appStore";
import { chatPanelWidth, sidebarWidth } from "./resize";

function subscribe(changed: () => void): () => void {
  window.addEventListener("resize", changed);
  return () => window.removeEventListener("resize", changed);
}

/** The window's inner width, kept up to date as the window is resized. */
export function useWindowWidth(): number {
  return useSyncExternalStore(subscribe, () => window.innerWidth);
}

/** The sidebar's width, expanded or not. */
export function useSidebarWidth(): number {
  const chosen = useAppStore((s) => s.preferences.sidebarWidth);
  return sidebarWidth(chosen, useWindowWidth());
}

/** The chat panel's width before Session info takes its share. */
export function useChatPanelWidth(): number {
  const chosen = useAppStore((s) => s.preferences.chatPanelWidth);
  return chatPanelWidth(chosen, useWindowWidth(), useSidebarWidth());
}

import type { SidebarView } from "../stores/appStore";

export type WorkspaceContent =
  "import" | "tabs" | "terminal-hint" | "broken-inventory" | "welcome" | "files-hint" | "device" | "select-device";

/** What the centre slot shows; the first rule that holds wins. */
export function workspaceContent(input: {
  importOpen: boolean;
  tabCount: number;
  sidebarView: SidebarView;
  devices: "loading" | "failed" | number;
  activeDeviceId: string | null;
}): WorkspaceContent {
  if (input.importOpen) return "import";
  if (input.tabCount > 0) return "tabs";
  if (input.sidebarView === "terminal") return "terminal-hint";
  if (input.devices === "failed") return "broken-inventory";
  if (input.devices === 0) return "welcome";
  if (input.sidebarView === "files") return "files-hint";
  return input.activeDeviceId !== null ? "device" : "select-device";
}

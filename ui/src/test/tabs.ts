// Workspace tabs for tests, each described by one word for what it shows.
import type { TabBase, TerminalKind, WorkspaceTab } from "../stores/appStore";

export type TabShape = TerminalKind | "files" | "capture" | "api";

export interface TabExtra extends Partial<TabBase> {
  /** What the tab shows; an SSH terminal when left out. */
  kind?: TabShape;
  agentDeviceId?: string;
  /** An API tab's controller; the tab's own id when left out. */
  apiSessionId?: string;
}

export function tab(sessionId: string, deviceId: string, extra: TabExtra = {}): WorkspaceTab {
  const { kind = "ssh", agentDeviceId, apiSessionId, ...base } = extra;
  const place = { sessionId, deviceId, ended: false, ...base };
  if (kind === "files" || kind === "capture") return { ...place, kind };
  if (kind === "api") return { ...place, kind, apiSessionId: apiSessionId ?? sessionId };
  return { ...place, kind: "terminal", terminal: kind, ...(agentDeviceId !== undefined ? { agentDeviceId } : {}) };
}

// The palette's list of commands, built from the action registry, the device
// list and the open tabs.
import { isServedPage, type Device, type MeResponse } from "../../api";
import { tabLabels, type WorkspaceTab } from "../../stores/appStore";
import { ACTIONS, NAVIGATION_ACTIONS, type ActionId } from "../actions";

export type PaletteGroup = "Navigation" | "Devices" | "Sessions";

/** What an item runs: a registry action, or an action on one device or tab. */
export type PaletteRun =
  | { kind: "action"; action: ActionId }
  | { kind: "connect"; deviceId: string }
  | { kind: "focus"; sessionId: string }
  | { kind: "close"; sessionId: string };

export interface PaletteCommand {
  id: string;
  group: PaletteGroup;
  label: string;
  description?: string;
  keywords?: string[];
  shortcut?: string;
  run: PaletteRun;
}

export interface AccountView {
  account: MeResponse | undefined;
  error: unknown;
  signInError: boolean;
}

export function buildPaletteCommands(
  devices: readonly Device[] | undefined,
  sessions: readonly WorkspaceTab[],
  account: AccountView,
): PaletteCommand[] {
  const navigation = NAVIGATION_ACTIONS.filter((id) => {
    if (id === "nav-signin") return account.signInError;
    if (id === "nav-signout") return account.account !== undefined && !account.error;
    return true;
  }).map((id): PaletteCommand => {
    const action: {
      label: string;
      description?: string;
      keywords?: string[];
      shortcut?: string;
      servedShortcut?: string;
    } = ACTIONS[id];
    return {
      id,
      group: "Navigation",
      label: action.label,
      description: id === "nav-signout" ? account.account?.user_id : action.description,
      keywords: action.keywords,
      shortcut: (isServedPage() ? action.servedShortcut : undefined) ?? action.shortcut,
      run: { kind: "action", action: id },
    };
  });

  const deviceCommands = (devices ?? []).map((d): PaletteCommand => ({
    id: `device-connect-${d.id}`,
    group: "Devices",
    label: `Connect to ${d.id}`,
    description: `${d.host}:${d.port}${d.group ? ` · ${d.group}` : ""}`,
    keywords: [d.host, d.vendor, d.group ?? ""].filter((k) => k !== ""),
    run: { kind: "connect", deviceId: d.id },
  }));

  const labels = tabLabels(sessions);
  const sessionCommands = sessions.flatMap((s, i): PaletteCommand[] => {
    const label = labels[i]!;
    const focus: PaletteCommand = {
      id: `session-focus-${s.sessionId}`,
      group: "Sessions",
      label: `Focus ${label}`,
      description: s.ended ? "Session ended (read-only)" : "Switch to this tab",
      keywords: [s.deviceId, s.sessionId],
      run: { kind: "focus", sessionId: s.sessionId },
    };
    if (s.kind === "files") return [focus];
    return [
      focus,
      {
        id: `session-close-${s.sessionId}`,
        group: "Sessions",
        label: `Close ${label}`,
        description: s.ended ? "Remove the ended tab" : "Disconnect and close the tab",
        keywords: [s.deviceId, s.sessionId, "disconnect"],
        run: { kind: "close", sessionId: s.sessionId },
      },
    ];
  });

  return [...navigation, ...deviceCommands, ...sessionCommands];
}

/** The text the palette's search matches. */
export function searchText(c: PaletteCommand): string {
  return [c.label, c.description ?? "", ...(c.keywords ?? [])].join(" ");
}

/**
 * A subsequence match scored by how close together the matched letters sit:
 * 0 hides the item, and closer matches score higher.
 */
export function fuzzyScore(text: string, search: string): number {
  const needle = search.trim().toLowerCase();
  if (needle === "") return 1;
  const hay = text.toLowerCase();
  if (hay.includes(needle)) return 1 - hay.indexOf(needle) / (hay.length + 1) / 2;
  let pos = -1;
  let first = -1;
  for (const ch of needle) {
    if (ch === " ") continue;
    pos = hay.indexOf(ch, pos + 1);
    if (pos < 0) return 0;
    if (first < 0) first = pos;
  }
  return 0.4 * (needle.length / (pos - first + 1));
}

/**
 * The groups in the order the palette shows them for a search: the group
 * holding the best match first (ties keep `order`), so that the item Enter
 * runs is the best match overall.
 */
export function orderedGroups(
  commands: readonly PaletteCommand[],
  search: string,
  order: readonly PaletteGroup[],
): PaletteGroup[] {
  if (search.trim() === "") return [...order];
  const best = new Map<PaletteGroup, number>();
  for (const c of commands) best.set(c.group, Math.max(best.get(c.group) ?? 0, fuzzyScore(searchText(c), search)));
  return [...order].sort((a, b) => (best.get(b) ?? 0) - (best.get(a) ?? 0));
}

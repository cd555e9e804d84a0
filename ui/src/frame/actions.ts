// The one registry of the frame's actions. The command palette, the keyboard
// shortcuts and the application menu's events all run an action through
// `runAction`, so each action is written once and tests call it directly.
import type { QueryClient } from "@tanstack/react-query";
import type { StoreApi } from "zustand";
import { backendEvents, openDefaultLocalShell, refreshInventory, type EventName } from "../api";
import { toastInfo } from "../lib/toast";
import {
  addDeviceFromSidebar,
  focusedSessionId,
  isTerminalTab,
  nextSplitTab,
  splitPaneAt,
  sshSidebarShown,
  type AppStore,
  type PaneEdge,
} from "../stores/appStore";

/** What a terminal's own chords act on: the pane whose widget had the key. */
export interface TerminalTarget {
  toggleSearch(): void;
  copySelection(): void;
  pasteClipboard(): void;
}

export interface ActionContext {
  store: StoreApi<AppStore>;
  queryClient: QueryClient;
  /** Sends an event to the page's own subscribers. */
  emit(event: string, payload?: unknown): void;
  clearScrollback(sessionId: string): Promise<void>;
  /**
   * Creates a chat with the model; registered by the chat panel, absent
   * until a chat panel that can create chats is mounted.
   */
  createChat?: (model: string) => void;
  /** Set when a terminal runs one of its own chords. */
  terminal?: TerminalTarget;
}

export interface FrameAction {
  label: string;
  description?: string;
  keywords?: string[];
  /** The chord shown beside the action in the palette, "Mod+B" (Mod: Command on macOS, else Ctrl). */
  shortcut?: string;
  /** The chord shown in a page served to a browser, which keeps `shortcut` for itself. */
  servedShortcut?: string;
  perform(ctx: ActionContext): void;
}

const state = (ctx: ActionContext) => ctx.store.getState();

/** Opens the chat panel and, once the default model is known, starts a chat with it. */
export function startNewChat(ctx: ActionContext): void {
  const s = state(ctx);
  if (!s.chatPanelOpen) s.toggleChatPanel();
  if (s.defaultChatModel !== null) ctx.createChat?.(s.defaultChatModel);
}

/** Clears one terminal, in the backend's scrollback and on screen. */
export function clearTerminal(ctx: ActionContext, sessionId: string): void {
  ctx.clearScrollback(sessionId).catch(() => {
    // The screen is cleared all the same; nothing the user could do.
  });
  ctx.emit(`ui:clear-terminal:${sessionId}`);
}

/** Splits the focused pane with the next terminal tab, as dropping that tab on the pane's edge does. */
export function splitFocusedPane(ctx: ActionContext, edge: PaneEdge): void {
  const s = state(ctx);
  const target = focusedSessionId(s);
  const next = nextSplitTab(s);
  if (target === null || next === null) {
    toastInfo("Nothing to split with", {
      description: "Open a second terminal tab first; it joins the pane beside this one.",
    });
    return;
  }
  splitPaneAt(s, next, target, edge);
}

/** Steps the page's terminal font size; null goes back to the default. */
function stepTerminalFont(ctx: ActionContext, step: 1 | -1 | null): void {
  const s = state(ctx);
  s.setTerminalFontSize(step === null ? null : (s.preferences.terminalFontSize ?? 13) + step);
}

function clearFocusedTerminal(ctx: ActionContext): void {
  const s = state(ctx);
  const id = focusedSessionId(s);
  const tab = id === null ? undefined : s.sessions.find((t) => t.sessionId === id);
  if (tab && isTerminalTab(tab)) clearTerminal(ctx, tab.sessionId);
}

export const ACTIONS = {
  "nav-captures": {
    label: "Compare captures / diff output...",
    description: "Capture a command's output and diff two captures",
    keywords: ["diff", "compare", "capture", "drift", "show run", "config"],
    perform: (ctx) => state(ctx).openCommandCaptures(null),
  },
  "nav-add-device": {
    label: "Add device...",
    description: "Create a new SSH device entry in the inventory",
    keywords: ["new", "create", "inventory"],
    perform: (ctx) => addDeviceFromSidebar(state(ctx)),
  },
  "nav-import": {
    label: "Import connections...",
    description: "Bulk-import devices from SecureCRT, MTPuTTY, MobaXterm, ssh_config, or CSV — or sync from NetBox",
    keywords: [
      "bulk",
      "securecrt",
      "scrt",
      "mtputty",
      "putty",
      "mobaxterm",
      "moba",
      "ssh_config",
      "csv",
      "migrate",
      "netbox",
      "sync",
    ],
    perform: (ctx) => state(ctx).openImport(),
  },
  "nav-new-local-shell": {
    label: "New local shell",
    description: "Open this machine's default shell in a new tab",
    keywords: ["terminal", "bash", "zsh", "console", "tab"],
    perform: (ctx) => void openDefaultLocalShell(ctx.queryClient),
  },
  "nav-split-right": {
    label: "Split pane right",
    description: "Show the next terminal tab beside the focused pane",
    keywords: ["split", "side by side", "pane", "vertical"],
    perform: (ctx) => splitFocusedPane(ctx, "right"),
  },
  "nav-split-down": {
    label: "Split pane down",
    description: "Show the next terminal tab below the focused pane",
    keywords: ["split", "pane", "horizontal"],
    perform: (ctx) => splitFocusedPane(ctx, "bottom"),
  },
  "nav-auth-profiles": {
    label: "Manage auth profiles...",
    description: "List, edit, and delete saved credentials",
    keywords: ["credentials", "ssh", "password", "secret"],
    perform: (ctx) => state(ctx).openAuthProfileManager(),
  },
  "nav-settings": {
    label: "Open settings...",
    keywords: ["preferences", "config"],
    perform: (ctx) => state(ctx).openSettingsDialog(),
  },
  "nav-toggle-sidebar": {
    label: "Toggle sidebar",
    shortcut: "Mod+B",
    perform: (ctx) => state(ctx).toggleSidebar(),
  },
  "nav-toggle-chat": {
    label: "Toggle chat panel",
    shortcut: "Mod+J",
    perform: (ctx) => state(ctx).toggleChatPanel(),
  },
  "nav-new-chat": {
    label: "New chat",
    description: "Open a new AI chat tab",
    keywords: ["chat", "tab", "conversation", "ai"],
    shortcut: "Mod+T",
    servedShortcut: "Mod+Alt+N",
    perform: startNewChat,
  },
  "nav-toggle-session-info": {
    label: "Toggle session info panel",
    keywords: ["details", "metadata", "info"],
    shortcut: "Mod+I",
    perform: (ctx) => state(ctx).toggleSessionInfoPanel(),
  },
  "nav-refresh-inventory": {
    label: "Refresh inventory",
    description: "Re-read velmora.toml from disk",
    keywords: ["reload"],
    perform: (ctx) => refreshInventory(ctx.queryClient),
  },
  "nav-signin": {
    label: "Sign in to Velmora Cloud",
    keywords: ["login", "auth"],
    perform: (ctx) => state(ctx).openSigninDialog(),
  },
  "nav-signout": {
    label: "Sign out of Velmora Cloud",
    keywords: ["logout"],
    // Opens the account chip's menu, which offers signing out; the chip sits
    // in the SSH sidebar's footer.
    perform: (ctx) => {
      const s = state(ctx);
      if (sshSidebarShown(s)) s.setAccountMenuOpen(true);
    },
  },
  // Reached by shortcuts and menu events only.
  "toggle-palette": {
    label: "Command palette",
    perform: (ctx) => state(ctx).toggleCommandPalette(),
  },
  "clear-terminal": {
    label: "Clear terminal",
    shortcut: "Mod+Shift+K",
    // Goes the way of the menu's entry, whose handler clears the focused terminal.
    perform: (ctx) => ctx.emit(backendEvents.menuClearTerminal),
  },
  // A focused terminal's own chords (matchTerminalShortcut).
  "terminal-find": {
    label: "Find in terminal",
    shortcut: "Mod+F",
    perform: (ctx) => ctx.terminal?.toggleSearch(),
  },
  "terminal-copy": {
    label: "Copy terminal selection",
    shortcut: "Ctrl+Shift+C",
    perform: (ctx) => ctx.terminal?.copySelection(),
  },
  "terminal-paste": {
    label: "Paste into terminal",
    shortcut: "Ctrl+Shift+V",
    perform: (ctx) => ctx.terminal?.pasteClipboard(),
  },
  "terminal-font-larger": {
    label: "Larger terminal font",
    shortcut: "Mod+=",
    perform: (ctx) => stepTerminalFont(ctx, 1),
  },
  "terminal-font-smaller": {
    label: "Smaller terminal font",
    shortcut: "Mod+-",
    perform: (ctx) => stepTerminalFont(ctx, -1),
  },
  "terminal-font-reset": {
    label: "Default terminal font size",
    shortcut: "Mod+0",
    perform: (ctx) => stepTerminalFont(ctx, null),
  },
  "clear-focused-terminal": {
    label: "Clear terminal",
    perform: clearFocusedTerminal,
  },
  "jump-to-session": {
    label: "Jump to session",
    perform: (ctx) => state(ctx).openCommandPalette("sessions"),
  },
  "sort-tabs": {
    label: "Sort tabs",
    perform: (ctx) => state(ctx).sortSessionsByLabel(),
  },
  "toggle-button-bar": {
    label: "Toggle button bar",
    description: "Show or hide the bar of buttons that send stored strings to the focused terminal",
    keywords: ["buttons", "macro", "string", "view"],
    perform: (ctx) => {
      const s = state(ctx);
      s.setShowButtonBar(!s.preferences.showButtonBar);
    },
  },
  "toggle-broadcast-bar": {
    label: "Toggle broadcast bar",
    description: "Show or hide the bar that types one line into every targeted session",
    keywords: ["broadcast", "send to all", "multi", "view"],
    perform: (ctx) => {
      const s = state(ctx);
      s.setShowBroadcastBar(!s.preferences.showBroadcastBar);
    },
  },
  about: {
    label: "About Velmora",
    perform: (ctx) => state(ctx).openSettingsDialog("about"),
  },
} satisfies Record<string, FrameAction>;

export type ActionId = keyof typeof ACTIONS;

/** The palette's navigation group, in its order. */
export const NAVIGATION_ACTIONS: readonly ActionId[] = [
  "nav-captures",
  "nav-add-device",
  "nav-import",
  "nav-new-local-shell",
  "nav-split-right",
  "nav-split-down",
  "nav-auth-profiles",
  "nav-settings",
  "nav-toggle-sidebar",
  "nav-toggle-chat",
  "nav-new-chat",
  "nav-toggle-session-info",
  "toggle-button-bar",
  "toggle-broadcast-bar",
  "nav-refresh-inventory",
  "nav-signin",
  "nav-signout",
];

/** The application menu's events and the actions they run. */
export const MENU_EVENTS: readonly (readonly [EventName<null>, ActionId])[] = [
  [backendEvents.menuToggleButtonBar, "toggle-button-bar"],
  [backendEvents.menuToggleBroadcastBar, "toggle-broadcast-bar"],
  [backendEvents.menuClearTerminal, "clear-focused-terminal"],
  [backendEvents.menuJumpToSession, "jump-to-session"],
  [backendEvents.menuSortTabs, "sort-tabs"],
  [backendEvents.menuAbout, "about"],
];

/** The same by event name. */
export const MENU_EVENT_ACTIONS: Readonly<Record<string, ActionId>> = Object.fromEntries(MENU_EVENTS);

export function runAction(id: ActionId, ctx: ActionContext): void {
  (ACTIONS[id] as FrameAction).perform(ctx);
}

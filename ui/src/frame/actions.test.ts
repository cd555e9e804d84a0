import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import { createAppStore, type WorkspaceTab } from "../stores/appStore";
import { memoryStorage } from "../test/storage";
import { tab as tabOf, type TabShape } from "../test/tabs";
import {
  ACTIONS,
  MENU_EVENT_ACTIONS,
  NAVIGATION_ACTIONS,
  runAction,
  type ActionContext,
  type ActionId,
} from "./actions";

function context(tabs: WorkspaceTab[] = [], focus: string | null = null) {
  const store = createAppStore(memoryStorage());
  store.setState({ sessions: tabs, activeTabId: focus, activePaneId: focus });
  const emitted: [string, unknown][] = [];
  const cleared: string[] = [];
  const created: string[] = [];
  const queryClient = new QueryClient();
  const invalidated: unknown[] = [];
  queryClient.invalidateQueries = (async (filters?: { queryKey?: unknown }) => {
    invalidated.push(filters?.queryKey);
  }) as QueryClient["invalidateQueries"];
  const ctx: ActionContext = {
    store,
    queryClient,
    emit: (event, payload) => void emitted.push([event, payload]),
    clearScrollback: async (id) => void cleared.push(id),
    createChat: (model) => void created.push(model),
  };
  return { ctx, s: () => store.getState(), emitted, cleared, created, invalidated };
}

const tab = (sessionId: string, kind?: TabShape): WorkspaceTab => tabOf(sessionId, `dev-${sessionId}`, { kind });

describe("frame actions", () => {
  it.each<[ActionId, Record<string, unknown>]>([
    ["nav-toggle-sidebar", { sidebarCollapsed: true }],
    ["nav-toggle-chat", { chatPanelOpen: false }],
    ["nav-toggle-session-info", { sessionInfoPanelOpen: true }],
    ["nav-settings", { settingsDialogOpen: true, settingsInitialTab: null }],
    ["about", { settingsDialogOpen: true, settingsInitialTab: "about" }],
    ["nav-import", { importOpen: true }],
    ["nav-auth-profiles", { authProfileManagerOpen: true }],
    ["nav-captures", { commandCapturesOpen: true, commandCapturesPreselect: null }],
    ["nav-signin", { signinDialogOpen: true }],
    ["nav-signout", { accountMenuOpen: true }],
    ["nav-add-device", { newDeviceDialog: { group: null } }],
    ["toggle-palette", { commandPaletteOpen: true, commandPaletteScope: "all" }],
    ["jump-to-session", { commandPaletteOpen: true, commandPaletteScope: "sessions" }],
  ])("%s", (id, expected) => {
    const { ctx, s } = context();
    runAction(id, ctx);
    expect(s()).toMatchObject(expected);
  });

  it("flips the bar preferences", () => {
    const { ctx, s } = context();
    runAction("toggle-button-bar", ctx);
    runAction("toggle-broadcast-bar", ctx);
    runAction("toggle-broadcast-bar", ctx);
    expect([s().preferences.showButtonBar, s().preferences.showBroadcastBar]).toEqual([true, false]);
  });

  it("refreshes the inventory's keys", () => {
    const { ctx, invalidated } = context();
    runAction("nav-refresh-inventory", ctx);
    expect(invalidated).toEqual([["devices"], ["authProfiles"]]);
  });

  it.each<[string, Record<string, unknown>]>([
    ["another sidebar view", { sidebarView: "files" }],
    ["a collapsed sidebar", { sidebarCollapsed: true }],
  ])("opens no account menu with %s, as the SSH sidebar is not on screen, but adds a device", (_, layout) => {
    const { ctx, s } = context();
    ctx.store.setState(layout);
    runAction("nav-signout", ctx);
    expect(s().accountMenuOpen).toBe(false);
    runAction("nav-add-device", ctx);
    expect(s().newDeviceDialog).toEqual({ group: null });
  });

  it("starts a chat with the default model, opening the panel first", () => {
    const { ctx, s, created } = context();
    s().toggleChatPanel();
    runAction("nav-new-chat", ctx);
    expect([s().chatPanelOpen, created]).toEqual([true, []]);
    s().setDefaultChatModel("claude-x");
    runAction("nav-new-chat", ctx);
    expect([s().chatPanelOpen, created]).toEqual([true, ["claude-x"]]);
  });

  it("the clear chord goes the menu's way", () => {
    const { ctx, emitted, cleared } = context([tab("t1")], "t1");
    runAction("clear-terminal", ctx);
    expect(emitted).toEqual([["menu:clear-terminal", undefined]]);
    expect(cleared).toEqual([]);
  });

  it.each<[string, WorkspaceTab[], string | null, string[]]>([
    ["an SSH tab", [tab("t1")], "t1", ["t1"]],
    ["a local shell", [tab("l1", "local")], "l1", ["l1"]],
    ["a file-transfer tab", [tab("f1", "files")], "f1", []],
    ["a console", [tab("c1", "console")], "c1", ["c1"]],
    ["a capture tab", [tab("p1", "capture")], "p1", []],
    ["an API tab", [tab("a1", "api")], "a1", []],
    ["no tab", [], null, []],
  ])("the menu's clear with %s focused", (_, tabs, focus, expected) => {
    const { ctx, emitted, cleared } = context(tabs, focus);
    runAction(MENU_EVENT_ACTIONS["menu:clear-terminal"]!, ctx);
    expect(cleared).toEqual(expected);
    expect(emitted).toEqual(expected.map((id) => [`ui:clear-terminal:${id}`, undefined]));
  });

  it("runs a terminal's own chords on the terminal that had the key, and its font chords on the page", () => {
    const { ctx, s } = context();
    const ran: string[] = [];
    const terminal = {
      toggleSearch: () => void ran.push("search"),
      copySelection: () => void ran.push("copy"),
      pasteClipboard: () => void ran.push("paste"),
    };
    for (const id of ["terminal-find", "terminal-copy", "terminal-paste"] as const) {
      runAction(id, ctx);
      runAction(id, { ...ctx, terminal });
    }
    expect(ran).toEqual(["search", "copy", "paste"]);
    const sizes: (number | null)[] = [];
    for (const id of [
      "terminal-font-larger",
      "terminal-font-larger",
      "terminal-font-smaller",
      "terminal-font-reset",
    ] as const) {
      runAction(id, ctx);
      sizes.push(s().preferences.terminalFontSize);
    }
    expect(sizes).toEqual([14, 15, 14, null]);
  });

  it("still clears the screen when the backend refuses, and takes the refusal", () => {
    // A refusal that tells whether anyone took it.
    class Refusal extends Promise<void> {
      static override get [Symbol.species]() {
        return Promise;
      }
      taken = false;
      override then<A = void, B = never>(
        onResolved?: ((value: void) => A | PromiseLike<A>) | null,
        onRejected?: ((reason: unknown) => B | PromiseLike<B>) | null,
      ): Promise<A | B> {
        if (onRejected) this.taken = true;
        return super.then(onResolved, onRejected);
      }
    }
    const refusal = new Refusal((_, reject) => reject(new Error("no such session")));
    const { ctx, emitted } = context([tab("t1")], "t1");
    ctx.clearScrollback = () => refusal;
    runAction("clear-focused-terminal", ctx);
    expect(emitted).toEqual([["ui:clear-terminal:t1", undefined]]);
    expect(refusal.taken).toBe(true);
  });

  it("maps every menu event to a known action and lists the navigation in its order", () => {
    expect(Object.keys(MENU_EVENT_ACTIONS).sort()).toEqual([
      "menu:about",
      "menu:clear-terminal",
      "menu:jump-to-session",
      "menu:sort-tabs",
      "menu:toggle-broadcast-bar",
      "menu:toggle-button-bar",
    ]);
    for (const id of [...Object.values(MENU_EVENT_ACTIONS), ...NAVIGATION_ACTIONS]) expect(ACTIONS).toHaveProperty(id);
  });
});

import { describe, expect, it } from "vitest";
import { memoryStorage } from "../test/storage";
import {
  addDeviceFromSidebar,
  createAppStore,
  focusedSessionId,
  labelsOf,
  sessionLabelFor,
  tabLabels,
  type AppStore,
} from "./appStore";
import type { SidebarView } from "./layoutSlice";
import { PREFERENCES_KEY } from "./preferences";
import { tab } from "../test/tabs";
import { apiCallProposal, commandProposal } from "../test/proposals";

function setup(stored?: Record<string, unknown>) {
  const storage = memoryStorage(stored ? { [PREFERENCES_KEY]: JSON.stringify(stored) } : {});
  const store = createAppStore(storage);
  const saved = () => JSON.parse(storage.entries.get(PREFERENCES_KEY) ?? "null") as Record<string, unknown> | null;
  return { store, s: () => store.getState(), saved, storage };
}

const addChats = (s: () => AppStore, ...ids: string[]) => ids.forEach((id) => s().addChat(id, "m"));

describe("layout and dialogs", () => {
  it("starts the chat panel from the stored preference, open when unset", () => {
    expect(setup().s().chatPanelOpen).toBe(true);
    expect(setup({ chatPanelOpen: false }).s().chatPanelOpen).toBe(false);
  });

  it("toggleChatPanel writes its state into the preferences; twice leaves both as they were", () => {
    const { s, saved } = setup({ chatPanelOpen: true });
    s().toggleChatPanel();
    expect([s().chatPanelOpen, s().preferences.chatPanelOpen, saved()?.chatPanelOpen]).toEqual([false, false, false]);
    s().toggleChatPanel();
    expect([s().chatPanelOpen, s().preferences.chatPanelOpen, saved()?.chatPanelOpen]).toEqual([true, true, true]);
  });

  it.each<[string, (st: AppStore) => void, Partial<AppStore>]>([
    [
      "settings at its default tab",
      (st) => st.openSettingsDialog(),
      { settingsDialogOpen: true, settingsInitialTab: null },
    ],
    [
      "settings at About",
      (st) => st.openSettingsDialog("about"),
      { settingsDialogOpen: true, settingsInitialTab: "about" },
    ],
    [
      "settings closed clears the tab",
      (st) => (st.openSettingsDialog("network"), st.closeSettingsDialog()),
      { settingsDialogOpen: false, settingsInitialTab: null },
    ],
    ["palette toggled", (st) => st.toggleCommandPalette(), { commandPaletteOpen: true, commandPaletteScope: "all" }],
    [
      "palette in the sessions scope",
      (st) => st.openCommandPalette("sessions"),
      { commandPaletteOpen: true, commandPaletteScope: "sessions" },
    ],
    [
      "palette closed resets the scope",
      (st) => (st.openCommandPalette("sessions"), st.closeCommandPalette()),
      { commandPaletteOpen: false, commandPaletteScope: "all" },
    ],
    [
      "palette toggled from the sessions scope",
      (st) => (st.openCommandPalette("sessions"), st.toggleCommandPalette()),
      { commandPaletteOpen: false, commandPaletteScope: "all" },
    ],
    ["sidebar collapsed", (st) => st.toggleSidebar(), { sidebarCollapsed: true }],
    [
      "collapse survives a change of view",
      (st) => (st.toggleSidebar(), st.setSidebarView("files")),
      { sidebarCollapsed: true, sidebarView: "files" },
    ],
    ["session info opened", (st) => st.toggleSessionInfoPanel(), { sessionInfoPanelOpen: true }],
  ])("%s", (_, act, expected) => {
    const { store, s } = setup();
    act(s());
    expect(store.getState()).toMatchObject(expected);
  });

  it("keeps the captures preselection until it is consumed", () => {
    const { s } = setup();
    s().openCommandCaptures("s1");
    s().closeCommandCaptures();
    expect([s().commandCapturesOpen, s().commandCapturesPreselect]).toEqual([false, "s1"]);
    s().openCommandCaptures();
    expect(s().commandCapturesPreselect).toBeNull();
    s().openCommandCaptures("s2");
    s().consumeCommandCapturesPreselect();
    expect([s().commandCapturesOpen, s().commandCapturesPreselect]).toEqual([true, null]);
  });

  it("hands the agent prompt over once", () => {
    const { s } = setup();
    s().setAgentPrompt("show version");
    expect(s().consumeAgentPrompt()).toBe("show version");
    expect(s().consumeAgentPrompt()).toBeNull();
  });
});

describe("adding a device from outside a sidebar", () => {
  it.each<[string, SidebarView, boolean, SidebarView]>([
    ["the device sidebar", "ssh", false, "ssh"],
    ["the file-transfer sidebar, which keeps its own dialog", "files", false, "files"],
    ["the APIs sidebar", "apis", false, "ssh"],
    ["the capture sidebar", "pcaps", false, "ssh"],
    ["the terminal sidebar", "terminal", false, "ssh"],
    ["a collapsed file-transfer sidebar", "files", true, "ssh"],
    ["a collapsed device sidebar", "ssh", true, "ssh"],
  ])("from %s opens the new-device dialog in view", (_name, view, collapsed, shown) => {
    const { s } = setup();
    s().setSidebarView(view);
    if (collapsed) s().toggleSidebar();
    addDeviceFromSidebar(s());
    expect(s().sidebarView).toBe(shown);
    expect(s().sidebarCollapsed).toBe(false);
    expect(s().newDeviceDialog).toEqual({ group: null });
  });
});

describe("preference setters", () => {
  it.each<[string, (st: AppStore) => void, string, unknown]>([
    ["terminal size clamped", (st) => st.setTerminalFontSize(99), "terminalFontSize", 32],
    ["terminal size rounded", (st) => st.setTerminalFontSize(12.5), "terminalFontSize", 13],
    ["terminal size not finite", (st) => st.setTerminalFontSize(Number.NaN), "terminalFontSize", 13],
    [
      "terminal size reset",
      (st) => (st.setTerminalFontSize(20), st.setTerminalFontSize(null)),
      "terminalFontSize",
      null,
    ],
    ["chat size clamped", (st) => st.setChatFontSize(3), "chatFontSize", 10],
    ["chat size not finite", (st) => st.setChatFontSize(Number.POSITIVE_INFINITY), "chatFontSize", 14],
    ["font family cleaned", (st) => st.setTerminalFontFamily("  Fira Code  "), "terminalFontFamily", "Fira Code"],
    [
      "font family of blanks",
      (st) => (st.setTerminalFontFamily("Fira"), st.setTerminalFontFamily("   ")),
      "terminalFontFamily",
      null,
    ],
    ["theme", (st) => st.setThemeId("github-light"), "themeId", "github-light"],
    ["sidebar width", (st) => st.setSidebarWidth(333), "sidebarWidth", 333],
    ["close warning", (st) => st.setWarnOnSessionClose(false), "warnOnSessionClose", false],
  ])("%s is saved at once", (_, act, field, expected) => {
    const { s, saved } = setup();
    act(s());
    expect((s().preferences as unknown as Record<string, unknown>)[field]).toEqual(expected);
    expect(saved()?.[field]).toEqual(expected);
  });

  it("keeps a change in effect when the save is refused", () => {
    const storage = memoryStorage({}, { failWrites: true });
    const store = createAppStore(storage);
    store.getState().setThemeId("nord");
    expect(store.getState().preferences.themeId).toBe("nord");
  });

  it("publishes nothing when nothing changes", () => {
    const { store, s } = setup({ themeId: "nord" });
    const before = store.getState();
    s().setThemeId("nord");
    s().removeBar(s().preferences.activeButtonBarId);
    s().cycleBar(1);
    s().expandGroups(["a/b"]);
    expect(store.getState()).toBe(before);
  });
});

describe("button bars", () => {
  it("adds buttons to the active bar only while it has fewer than 50", () => {
    const { s } = setup();
    for (let i = 0; i < 52; i++) s().addButton(`b${i}`, "v", i === 0 ? "#ABCDEF" : "mauve", i === 0 ? "agent" : "x");
    const bar = s().preferences.buttonBars[0]!;
    expect(bar.buttons).toHaveLength(50);
    expect(bar.buttons[0]).toMatchObject({ label: "b0", color: "#abcdef", target: "agent" });
    expect(bar.buttons[1]).not.toHaveProperty("color");
    expect(bar.buttons[1]).not.toHaveProperty("target");
  });

  it("updates and removes a button of the active bar", () => {
    const { s } = setup();
    s().addButton("a", "1", "red", "agent");
    const id = s().preferences.buttonBars[0]!.buttons[0]!.id;
    s().updateButton(id, { label: "L".repeat(60), value: "2", color: "nope", target: null });
    expect(s().preferences.buttonBars[0]!.buttons[0]).toEqual({ id, label: "L".repeat(48), value: "2" });
    s().removeButton(id);
    expect(s().preferences.buttonBars[0]!.buttons).toEqual([]);
  });

  it("adds up to 12 bars, each becoming active", () => {
    const { s } = setup();
    for (let i = 0; i < 12; i++) s().addBar(`  Bar ${i}  `);
    const p = s().preferences;
    expect(p.buttonBars).toHaveLength(12);
    expect(p.buttonBars[11]!.name).toBe("Bar 10");
    expect(p.activeButtonBarId).toBe(p.buttonBars[11]!.id);
  });

  it("cycles through the bars, wrapping at both ends", () => {
    const { s } = setup({
      buttonBars: ["a", "b", "c"].map((id) => ({ id, name: id, buttons: [] })),
      activeButtonBarId: "c",
    });
    s().cycleBar(1);
    expect(s().preferences.activeButtonBarId).toBe("a");
    s().cycleBar(-1);
    expect(s().preferences.activeButtonBarId).toBe("c");
  });

  it.each([
    ["the active middle bar", "b", "b", ["a", "c"], "c"],
    ["the active last bar", "c", "c", ["a", "b"], "b"],
    ["another bar", "a", "c", ["b", "c"], "c"],
    ["an unknown bar", "zz", "a", ["a", "b", "c"], "a"],
  ])("removing %s", (_, removed, active, left, activeAfter) => {
    const { s } = setup({
      buttonBars: ["a", "b", "c"].map((id) => ({ id, name: id, buttons: [] })),
      activeButtonBarId: active,
    });
    s().removeBar(removed);
    expect(s().preferences.buttonBars.map((b) => b.id)).toEqual(left);
    expect(s().preferences.activeButtonBarId).toBe(activeAfter);
  });

  it("renames with the current name as fallback", () => {
    const { s } = setup({ buttonBars: [{ id: "a", name: "Core", buttons: [] }] });
    s().renameBar("a", "   ");
    expect(s().preferences.buttonBars[0]!.name).toBe("Core");
    s().renameBar("a", " Edge ");
    expect(s().preferences.buttonBars[0]!.name).toBe("Edge");
  });
});

describe("inventory groups", () => {
  it("toggles a collapsed mark and opens a path with its ancestors", () => {
    const { s, saved } = setup({ collapsedGroups: { a: true, "a/b": true, "a/b/c": true, x: true } });
    s().expandGroups(["a//b/c"]);
    expect(s().preferences.collapsedGroups).toEqual({ x: true });
    s().toggleGroupCollapsed("x");
    s().toggleGroupCollapsed("y");
    expect(saved()?.collapsedGroups).toEqual({ y: true });
  });
});

describe("chats", () => {
  it("takes at most 8 chats; a ninth changes nothing", () => {
    const { store, s } = setup();
    addChats(s, "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8");
    const before = store.getState();
    s().addChat("c9", "m");
    expect(store.getState()).toBe(before);
    expect([s().chats.length, s().activeChatId, s().chatSeq]).toEqual([8, "c8", 8]);
  });

  it("ignores an id that is already open", () => {
    const { s } = setup();
    addChats(s, "c1", "c1");
    expect([s().chats.length, s().chatSeq]).toEqual([1, 1]);
  });

  it("never reuses a sequence number", () => {
    const { s } = setup();
    addChats(s, "c1", "c2", "c3");
    s().removeChat("c3");
    s().addChat("c4", "m");
    expect(s().chats.map((c) => c.seq)).toEqual([1, 2, 4]);
  });

  it.each([
    ["the active chat in the middle", ["a", "b", "c"], "b", "b", "c"],
    ["the active chat at the end", ["a", "b", "c"], "c", "c", "b"],
    ["the only chat", ["a"], "a", "a", null],
    ["a chat that is not active", ["a", "b", "c"], "c", "a", "c"],
  ])("removing %s", (_, ids, active, removed, activeAfter) => {
    const { s } = setup();
    addChats(s, ...ids);
    s().setActiveChat(active);
    s().removeChat(removed);
    expect(s().activeChatId).toBe(activeAfter);
  });

  it("drops a removed chat's approvals, flag and stored label", () => {
    const { s, saved } = setup();
    addChats(s, "a", "b");
    s().setChatPendingApproval("a", commandProposal("r", "a"));
    s().setChatPendingApiCall("a", apiCallProposal("q", "a"));
    s().markChatCompleted("a");
    s().setChatLabel("a", "Core triage");
    s().setChatPendingQuestion("a", { requestId: "u", question: "Which VRF?" });
    s().removeChat("a");
    expect([
      s().pendingApprovalByChat,
      s().pendingApiCallByChat,
      s().completedUnfocusedByChat,
      s().pendingQuestionByChat,
    ]).toEqual([{}, {}, {}, {}]);
    expect(saved()?.chatLabelsById).toEqual({});
  });

  it("keeps one question per open chat, the newer replacing the older", () => {
    const { s } = setup();
    addChats(s, "a");
    s().setChatPendingQuestion("a", { requestId: "1", question: "first?" });
    s().setChatPendingQuestion("a", { requestId: "2", question: "second?" });
    s().setChatPendingQuestion("gone", { requestId: "3", question: "lost?" });
    expect(s().pendingQuestionByChat).toEqual({ a: { requestId: "2", question: "second?" } });
    s().setChatPendingQuestion("a", null);
    expect(s().pendingQuestionByChat).toEqual({});
  });

  it("flags a finished chat only while it is not shown", () => {
    const { s } = setup();
    addChats(s, "a", "b");
    s().markChatCompleted("b");
    expect(s().completedUnfocusedByChat).toEqual({});
    s().markChatCompleted("a");
    expect(s().completedUnfocusedByChat).toEqual({ a: true });
    s().setActiveChat("a");
    expect(s().completedUnfocusedByChat).toEqual({});
    s().setActiveChat("zz");
    expect(s().activeChatId).toBe("a");
  });

  it("stores labels trimmed and cut, and forgets an empty one", () => {
    const { s, saved } = setup();
    addChats(s, "a");
    s().setChatLabel("a", `  ${"n".repeat(70)} `);
    expect(s().chats[0]!.customLabel).toBe(`  ${"n".repeat(70)} `);
    expect(saved()?.chatLabelsById).toEqual({ a: "n".repeat(60) });
    s().setChatLabel("a", "");
    expect(s().chats[0]!.customLabel).toBeNull();
    expect(saved()?.chatLabelsById).toEqual({});
  });

  it("restores labels of the listed chats only", () => {
    const { s, saved } = setup({ chatLabelsById: { a: "Alpha", gone: "Old", b: "Beta" } });
    addChats(s, "a", "b");
    s().setChatLabel("b", "Mine");
    s().applyRestoredChatLabels({ a: "Alpha", b: "Beta" }, ["a", "b"]);
    expect(saved()?.chatLabelsById).toEqual({ a: "Alpha", b: "Mine" });
    expect(s().chats.map((c) => c.customLabel)).toEqual(["Alpha", "Mine"]);
  });

  it("restores nothing for an empty chat list", () => {
    const { s } = setup({ chatLabelsById: { a: "Alpha" } });
    s().applyRestoredChatLabels({ a: "Alpha" }, []);
    expect(s().preferences.chatLabelsById).toEqual({ a: "Alpha" });
  });
});

describe("tabs", () => {
  it("labels repeated devices by number and keeps custom labels", () => {
    expect(
      tabLabels([
        tab("1", "r1"),
        tab("2", "r1"),
        tab("3", "r1", { customLabel: "mine" }),
        tab("4", "r1"),
        tab("5", "r2"),
      ]),
    ).toEqual(["r1", "r1 (2)", "mine", "r1 (3)", "r2"]);
  });

  it("says what a tab is where tabs of different kinds share a name", () => {
    expect(
      tabLabels([
        tab("1", "lab"),
        tab("2", "lab", { kind: "files" }),
        tab("3", "lab"),
        tab("4", "lab", { kind: "local" }),
        tab("5", "lab", { kind: "api", apiSessionId: "a" }),
        tab("6", "lab", { kind: "capture" }),
        tab("7", "lab", { kind: "files", customLabel: "mine" }),
        tab("8", "r2"),
        tab("9", "r2"),
      ]),
    ).toEqual([
      "lab · terminal",
      "lab · files",
      "lab · terminal (2)",
      "lab · terminal (3)",
      "lab · API",
      "lab · capture",
      "mine",
      "r2",
      "r2 (2)",
    ]);
  });

  it("names a session alike in a view that leaves split panes out", () => {
    const sessions = [
      tab("1", "r1"),
      tab("2", "r1", { splitWith: "1" }),
      tab("3", "r1"),
      tab("4", "r2", { customLabel: "x" }),
    ];
    const topLevel = sessions.filter((t) => t.splitWith === undefined);
    expect(labelsOf(sessions, topLevel)).toEqual(["r1", "r1 (3)", "x"]);
    expect(topLevel.map((t) => sessionLabelFor(sessions, t.sessionId).label)).toEqual(labelsOf(sessions, topLevel));
    expect(labelsOf(sessions, [tab("9", "r9")])).toEqual(["r9"]);
  });

  it.each<[string, Partial<AppStore>, string | null]>([
    ["no active tab", { activeTabId: null }, null],
    ["the active pane", { activeTabId: "t", activePaneId: "p" }, "p"],
    [
      "the last pane when the active pane is elsewhere",
      { activeTabId: "t", activePaneId: "x", lastPaneByTab: { t: "p" } },
      "p",
    ],
    ["the tab itself", { activeTabId: "t", activePaneId: "gone", lastPaneByTab: { t: "gone" } }, "t"],
  ])("focused session: %s", (_, state, expected) => {
    const sessions = [tab("t", "r1"), tab("p", "r2", { splitWith: "t" }), tab("x", "r3")];
    expect(focusedSessionId({ sessions, activePaneId: null, lastPaneByTab: {}, activeTabId: null, ...state })).toBe(
      expected,
    );
  });

  it("adds a tab as the active one and focuses a split pane through its owner", () => {
    const { store, s } = setup();
    s().addSession("t", "r1", "ssh", "r1");
    expect(s().sessions).toEqual([tab("t", "r1")]);
    s().addSession("c", "console-usb0", "console", "usb0");
    expect(s().sessions[1]).toEqual(tab("c", "console-usb0", { kind: "console", agentDeviceId: "usb0" }));
    store.setState({ sessions: [...s().sessions, tab("p", "r2", { splitWith: "t" })] });
    s().setActiveTab("p");
    expect([s().activeTabId, s().activePaneId, s().lastPaneByTab]).toEqual(["t", "p", { t: "p" }]);
    s().setActiveTab("c");
    s().setActiveTab("t");
    expect([s().activeTabId, s().activePaneId]).toEqual(["t", "p"]);
  });

  it("sorts tabs by label, numbers numerically and case ignored", () => {
    const { s } = setup();
    for (const [id, dev] of [
      ["1", "sw10"],
      ["2", "SW2"],
      ["3", "core"],
      ["4", "sw2"],
    ])
      s().addSession(id!, dev!);
    s().sortSessionsByLabel();
    expect(s().sessions.map((t) => t.sessionId)).toEqual(["3", "2", "4", "1"]);
  });
});

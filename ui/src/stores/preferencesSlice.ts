// The preferences slice of the page's store: the saved preferences and the
// actions that change them; every change is saved at once.
import * as prefs from "./preferences";
import type { ButtonChanges, Preferences } from "./preferences";
import type { SliceContext } from "./storeSlice";

export interface PreferencesState {
  preferences: Preferences;
}

export interface PreferencesActions {
  setThemeId(id: string | null): void;
  setChatPanelWidth(width: number): void;
  /** Null: the automatic width. */
  setSidebarWidth(width: number | null): void;
  setWarnOnSessionClose(on: boolean): void;
  setTerminalFontSize(size: number | null): void;
  setTerminalFontFamily(family: string | null): void;
  setChatFontSize(size: number | null): void;
  setShowButtonBar(on: boolean): void;
  setShowBroadcastBar(on: boolean): void;
  setChatSendOnEnter(on: boolean): void;
  addButton(label: string, value: string, color?: string | null, target?: string | null): void;
  updateButton(buttonId: string, changes: ButtonChanges): void;
  removeButton(buttonId: string): void;
  addBar(name: string): void;
  renameBar(barId: string, name: string): void;
  removeBar(barId: string): void;
  setActiveBar(barId: string): void;
  cycleBar(step: 1 | -1): void;
  toggleGroupCollapsed(path: string): void;
  expandGroups(paths: readonly string[]): void;
}

/** `initial` is what the page read from its storage. */
export function createPreferencesSlice(
  { prefs: writer }: SliceContext<PreferencesState>,
  initial: Preferences,
): PreferencesState & PreferencesActions {
  return {
    preferences: initial,

    setThemeId: (id) => writer.set("themeId", id),
    setChatPanelWidth: (width) => writer.set("chatPanelWidth", width),
    setSidebarWidth: (width) => writer.set("sidebarWidth", width),
    setWarnOnSessionClose: (on) => writer.set("warnOnSessionClose", on),
    setTerminalFontSize: (size) =>
      writer.set("terminalFontSize", prefs.settableFontSize(size, prefs.TERMINAL_FONT_SIZE)),
    setTerminalFontFamily: (family) =>
      writer.set("terminalFontFamily", family === null ? null : prefs.cleanFontFamily(family)),
    setChatFontSize: (size) => writer.set("chatFontSize", prefs.settableFontSize(size, prefs.CHAT_FONT_SIZE)),
    setShowButtonBar: (on) => writer.set("showButtonBar", on),
    setShowBroadcastBar: (on) => writer.set("showBroadcastBar", on),
    setChatSendOnEnter: (on) => writer.set("chatSendOnEnter", on),
    addButton: (label, value, color, target) => writer.update((p) => prefs.addButton(p, label, value, color, target)),
    updateButton: (buttonId, changes) => writer.update((p) => prefs.updateButton(p, buttonId, changes)),
    removeButton: (buttonId) => writer.update((p) => prefs.removeButton(p, buttonId)),
    addBar: (name) => writer.update((p) => prefs.addBar(p, name)),
    renameBar: (barId, name) => writer.update((p) => prefs.renameBar(p, barId, name)),
    removeBar: (barId) => writer.update((p) => prefs.removeBar(p, barId)),
    setActiveBar: (barId) => writer.update((p) => prefs.setActiveBar(p, barId)),
    cycleBar: (step) => writer.update((p) => prefs.cycleBar(p, step)),
    toggleGroupCollapsed: (path) => writer.update((p) => prefs.toggleGroupCollapsed(p, path)),
    expandGroups: (paths) => writer.update((p) => prefs.expandGroups(p, paths)),
  };
}

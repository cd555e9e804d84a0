// The page's one store of state that is not a copy of backend data, made of
// slices: layout, dialogs, preferences, tabs and chats. Every action replaces
// what it changes with new values and returns the same state when nothing
// changes, so that selectors see changes by identity.
import { createStore, useStore, type StoreApi } from "zustand";
import { createChatsSlice, type ChatsActions, type ChatsState } from "./chatsSlice";
import { createDialogsSlice, type DialogsActions, type DialogsState } from "./dialogsSlice";
import { createLayoutSlice, type LayoutActions, type LayoutState } from "./layoutSlice";
import * as prefs from "./preferences";
import { createPreferencesSlice, type PreferencesActions, type PreferencesState } from "./preferencesSlice";
import { pageStorage, type KeyValueStore } from "./storage";
import { preferenceWriter, type SliceContext } from "./storeSlice";
import { createTabsSlice, type TabsActions, type TabsState } from "./tabsSlice";

export type { PaneLayout } from "./layout";
export type { SidebarView } from "./layoutSlice";
export type { PaletteScope } from "./dialogsSlice";
export {
  focusedSessionId,
  isTerminalTab,
  labelsOf,
  nextSplitTab,
  sessionLabelFor,
  splitPaneAt,
  tabGroup,
  tabLabels,
  tabLayout,
  type PaneEdge,
  type TabBase,
  type TabKind,
  type TerminalKind,
  type TerminalTab,
  type WorkspaceTab,
} from "./tabsSlice";
export { chatLabel, MAX_CHATS, type ChatTab, type PendingQuestion } from "./chatsSlice";

export type AppState = LayoutState & DialogsState & PreferencesState & TabsState & ChatsState;
export type AppActions = LayoutActions & DialogsActions & PreferencesActions & TabsActions & ChatsActions;
export type AppStore = AppState & AppActions;

/** Whether the SSH sidebar, with its header buttons and account chip, is on screen. */
export function sshSidebarShown(s: AppStore): boolean {
  return s.sidebarView === "ssh" && !s.sidebarCollapsed;
}

/**
 * Adding a device from anywhere on the page: the shown file-transfer sidebar
 * keeps its own new-device dialog; from any other view the device sidebar
 * comes into view with its dialog open.
 */
export function addDeviceFromSidebar(s: AppStore): void {
  const filesShown = s.sidebarView === "files" && !s.sidebarCollapsed;
  if (!filesShown && !sshSidebarShown(s)) {
    s.setSidebarView("ssh");
    if (s.sidebarCollapsed) s.toggleSidebar();
  }
  s.openNewDeviceDialog();
}

/**
 * A store whose preferences are read from, and saved to, `storage`. The page
 * makes one when its script loads; tests make their own.
 */
export function createAppStore(storage: KeyValueStore | null = pageStorage()): StoreApi<AppStore> {
  const initial = prefs.loadPreferences(storage);

  return createStore<AppStore>()((set, get) => {
    const context: SliceContext<AppStore> = { set, get, prefs: preferenceWriter(storage, set, get) };
    return {
      ...createLayoutSlice(context, initial.chatPanelOpen ?? true),
      ...createDialogsSlice(context),
      ...createPreferencesSlice(context, initial),
      ...createTabsSlice(context),
      ...createChatsSlice(context),
    };
  });
}

/** The page's store, made when the script loads (which is when the preferences are read). */
export const appStore = createAppStore();

/** Reads the page's store from a view; the view re-renders when the selected part changes. */
export function useAppStore<T>(selector: (state: AppStore) => T): T {
  return useStore(appStore, selector);
}

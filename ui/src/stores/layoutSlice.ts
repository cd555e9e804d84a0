// The layout slice of the page's store: the sidebar, the side panels and the
// device the inventory has selected.
import type { SliceContext } from "./storeSlice";

export type SidebarView = "ssh" | "apis" | "terminal" | "files" | "pcaps";

export interface LayoutState {
  activeDeviceId: string | null;
  sidebarCollapsed: boolean;
  sidebarView: SidebarView;
  chatPanelOpen: boolean;
  sessionInfoPanelOpen: boolean;
}

export interface LayoutActions {
  setActiveDeviceId(id: string | null): void;
  toggleSidebar(): void;
  setSidebarView(view: SidebarView): void;
  toggleSessionInfoPanel(): void;
  toggleChatPanel(): void;
}

/** `chatPanelOpen` is the stored preference, open when unset. */
export function createLayoutSlice(
  { set, get, prefs }: SliceContext<LayoutState>,
  chatPanelOpen: boolean,
): LayoutState & LayoutActions {
  return {
    activeDeviceId: null,
    sidebarCollapsed: false,
    sidebarView: "ssh",
    chatPanelOpen,
    sessionInfoPanelOpen: false,

    setActiveDeviceId: (id) => set({ activeDeviceId: id }),
    toggleSidebar: () => set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed })),
    setSidebarView: (view) => set({ sidebarView: view }),
    toggleSessionInfoPanel: () => set((s) => ({ sessionInfoPanelOpen: !s.sessionInfoPanelOpen })),
    toggleChatPanel: () => {
      const open = !get().chatPanelOpen;
      set({ chatPanelOpen: open });
      prefs.set("chatPanelOpen", open);
    },
  };
}

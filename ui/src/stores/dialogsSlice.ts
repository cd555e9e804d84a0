// The dialogs slice of the page's store: which of the page-wide dialogs and
// menus are open, and what each opens with.
import type { SliceContext } from "./storeSlice";

export type PaletteScope = "all" | "sessions";

export interface DialogsState {
  signinDialogOpen: boolean;
  settingsDialogOpen: boolean;
  settingsInitialTab: string | null;
  authProfileManagerOpen: boolean;
  /** The new-device dialog, open with the group it starts in. */
  newDeviceDialog: { group: string | null } | null;
  accountMenuOpen: boolean;
  importOpen: boolean;
  commandPaletteOpen: boolean;
  commandPaletteScope: PaletteScope;
  commandCapturesOpen: boolean;
  commandCapturesPreselect: string | null;
  /** A new API controller asked for from another view, with the vendor it starts as. */
  newApiControllerVendor: string | null;
}

export interface DialogsActions {
  openSigninDialog(): void;
  closeSigninDialog(): void;
  openSettingsDialog(tab?: string): void;
  closeSettingsDialog(): void;
  openAuthProfileManager(): void;
  closeAuthProfileManager(): void;
  openNewDeviceDialog(group?: string | null): void;
  closeNewDeviceDialog(): void;
  setAccountMenuOpen(open: boolean): void;
  openImport(): void;
  closeImport(): void;
  toggleCommandPalette(): void;
  openCommandPalette(scope?: PaletteScope): void;
  closeCommandPalette(): void;
  openCommandCaptures(sessionId?: string | null): void;
  closeCommandCaptures(): void;
  consumeCommandCapturesPreselect(): void;
  openNewApiController(vendor: string): void;
  consumeNewApiController(): void;
}

export function createDialogsSlice({ set }: SliceContext<DialogsState>): DialogsState & DialogsActions {
  return {
    signinDialogOpen: false,
    settingsDialogOpen: false,
    settingsInitialTab: null,
    authProfileManagerOpen: false,
    newDeviceDialog: null,
    accountMenuOpen: false,
    importOpen: false,
    commandPaletteOpen: false,
    commandPaletteScope: "all",
    commandCapturesOpen: false,
    commandCapturesPreselect: null,
    newApiControllerVendor: null,

    openNewApiController: (vendor) => set({ newApiControllerVendor: vendor }),
    consumeNewApiController: () => set({ newApiControllerVendor: null }),
    openSigninDialog: () => set({ signinDialogOpen: true }),
    closeSigninDialog: () => set({ signinDialogOpen: false }),
    openSettingsDialog: (tab) => set({ settingsDialogOpen: true, settingsInitialTab: tab ?? null }),
    closeSettingsDialog: () => set({ settingsDialogOpen: false, settingsInitialTab: null }),
    openAuthProfileManager: () => set({ authProfileManagerOpen: true }),
    closeAuthProfileManager: () => set({ authProfileManagerOpen: false }),
    openNewDeviceDialog: (group = null) => set({ newDeviceDialog: { group } }),
    closeNewDeviceDialog: () => set({ newDeviceDialog: null }),
    setAccountMenuOpen: (open) => set({ accountMenuOpen: open }),
    openImport: () => set({ importOpen: true }),
    closeImport: () => set({ importOpen: false }),
    toggleCommandPalette: () => set((s) => ({ commandPaletteOpen: !s.commandPaletteOpen, commandPaletteScope: "all" })),
    openCommandPalette: (scope) => set({ commandPaletteOpen: true, commandPaletteScope: scope ?? "all" }),
    closeCommandPalette: () => set({ commandPaletteOpen: false, commandPaletteScope: "all" }),
    openCommandCaptures: (sessionId) => set({ commandCapturesOpen: true, commandCapturesPreselect: sessionId ?? null }),
    closeCommandCaptures: () => set({ commandCapturesOpen: false }),
    consumeCommandCapturesPreselect: () => set({ commandCapturesPreselect: null }),
  };
}

// The root view: lays out the whole window and mounts everything global.
import { useEffect } from "react";
import { Toaster } from "sonner";
import { ProposeApiCallDialog, ProposeCommandDialog } from "../chat/ApprovalDialogs";
import { ChatNotificationCenter } from "../chat/ChatNotificationCenter";
import { SignInDialog } from "../frame/account/SignInDialog";
import { PathPromptDialog } from "../frame/PathPromptDialog";
import { TermsGate } from "../frame/account/TermsGate";
import { NoticeBanner } from "../frame/banners/NoticeBanner";
import { BackendGoneBanner } from "../frame/banners/BackendGoneBanner";
import { OfflineBanner } from "../frame/banners/OfflineBanner";
import { SettingsFileBanner } from "../frame/banners/SettingsFileBanner";
import { UpdateBanner } from "../frame/banners/UpdateBanner";
import { CommandPalette } from "../frame/palette/CommandPalette";
import { SettingsDialog } from "../frame/settings/SettingsDialog";
import { themeById } from "../frame/themes";
import { useApplyTheme } from "../frame/useApplyTheme";
import { useGlobalShortcuts } from "../frame/useGlobalShortcuts";
import { useMenuEvents } from "../frame/useMenuEvents";
import { useAppStore } from "../stores/appStore";
import { guardPageClose, restoreOpenWorkspace, startTransferListener, useCloudMe } from "../api";
import { ChatPanelSlot } from "./ChatPanelSlot";
import { PanelSwitcher } from "./PanelSwitcher";
import { SessionInfoPanel } from "./SessionInfoPanel";
import { Sidebar } from "./sidebars/Sidebar";
import { Workspace } from "./Workspace";
import { CommandCapturesDialog } from "../terminal/CommandCapturesDialog";
import { SessionPromptDialogs } from "./workspace/PromptDialogs";

function FrameRow() {
  return (
    <div className="flex min-h-0 flex-1">
      <PanelSwitcher />
      <Sidebar />
      <Workspace />
      <SessionInfoPanel />
      <ChatPanelSlot />
    </div>
  );
}

export function App() {
  useGlobalShortcuts();
  useMenuEvents();
  useApplyTheme();
  useEffect(() => startTransferListener(), []);
  useEffect(() => void restoreOpenWorkspace(), []);
  useEffect(() => guardPageClose(), []);
  const account = useCloudMe();
  const mode = useAppStore((s) => themeById(s.preferences.themeId).mode);

  return (
    <div className="flex h-full w-full flex-col overflow-hidden bg-background text-foreground">
      <BackendGoneBanner />
      <OfflineBanner />
      <SettingsFileBanner />
      {account.data?.requires_terms_acceptance === true ? <TermsGate account={account.data} /> : <FrameRow />}
      <SettingsDialog />
      <SignInDialog />
      <ProposeCommandDialog />
      <ProposeApiCallDialog />
      <ChatNotificationCenter />
      <CommandPalette />
      <SessionPromptDialogs />
      <CommandCapturesDialog />
      <PathPromptDialog />
      <div className="pointer-events-none fixed bottom-4 left-4 z-40 flex w-72 flex-col gap-2">
        <NoticeBanner />
        <UpdateBanner />
      </div>
      {/* Under the tab strip: a terminal's prompt and the chat's composer sit at the bottom. */}
      <Toaster
        position="top-right"
        offset={{ top: 48, right: 16 }}
        richColors
        closeButton
        visibleToasts={3}
        theme={mode}
        // Backend errors carry their own line breaks (a capture program's log, a command's output).
        toastOptions={{ className: "group", classNames: { description: "whitespace-pre-line" } }}
      />
    </div>
  );
}

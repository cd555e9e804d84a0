import { CloudOff, LogIn, MessageSquare, PanelRightClose } from "lucide-react";
import { Button } from "../components/ui/button";
import { useNetworkState } from "../frame/banners/useNetworkState";
import { useAppStore } from "../stores/appStore";
import { DEFAULT_CHAT_PANEL_WIDTH } from "../stores/preferences";
import { useCloudMe } from "../api";
import { isSignInError } from "../lib/account";
import { CollapsedStrip } from "./CollapsedStrip";
import { IconButton } from "./IconButton";
import { PanelHeader } from "./PanelHeader";
import { ResizeHandle } from "./ResizeHandle";
import { CHAT_PANEL_LIMITS } from "./resize";

/** What the chat panel shows while no model can be used. */
function ChatPanelBody() {
  const account = useCloudMe();
  const network = useNetworkState();
  const openSigninDialog = useAppStore((s) => s.openSigninDialog);
  const signInError = account.isError && isSignInError(account.error);

  if (network === "disconnected" || (account.isError && !signInError)) {
    return (
      <div data-testid="chat-offline-state" className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center">
        <CloudOff className="size-6 text-muted-foreground" />
        <h3 className="text-sm font-semibold">Offline</h3>
        <p className="max-w-[18rem] text-xs text-muted-foreground">
          Velmora Cloud is unreachable. Chat is unavailable, but your SSH sessions still work.
        </p>
      </div>
    );
  }
  if (signInError) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
        <p className="text-sm text-muted-foreground">Sign in to Velmora Cloud to chat with the agent.</p>
        <Button size="sm" onClick={openSigninDialog}>
          <LogIn /> Sign in
        </Button>
      </div>
    );
  }
  return (
    <div className="flex h-full items-center justify-center p-8 text-sm text-muted-foreground">
      {account.isPending ? "Loading account…" : null}
    </div>
  );
}

export function ChatPanelSlot() {
  const open = useAppStore((s) => s.chatPanelOpen);
  const toggle = useAppStore((s) => s.toggleChatPanel);
  const width = useAppStore((s) => s.preferences.chatPanelWidth) ?? DEFAULT_CHAT_PANEL_WIDTH;
  const setWidth = useAppStore((s) => s.setChatPanelWidth);

  if (!open) {
    return (
      <CollapsedStrip
        side="right"
        label="Chat (closed)"
        testId="chat-panel-closed"
        buttonLabel="Open chat panel"
        buttonTitle="Open chat (⌘/Ctrl+J)"
        onOpen={toggle}
      >
        <MessageSquare />
      </CollapsedStrip>
    );
  }
  return (
    <aside
      aria-label="Velmora Cloud chat"
      data-testid="chat-panel"
      style={{ width }}
      className="relative flex shrink-0 flex-col border-l bg-muted/30"
    >
      <ResizeHandle
        edge="left"
        limits={CHAT_PANEL_LIMITS}
        width={width}
        setWidth={setWidth}
        label="Resize chat panel"
        testId="chat-panel-resize-handle"
      />
      <PanelHeader icon={<MessageSquare />} title="Chat">
        <IconButton label="Close chat panel" title="Close (⌘/Ctrl+J)" onClick={toggle}>
          <PanelRightClose />
        </IconButton>
      </PanelHeader>
      <div className="min-h-0 flex-1">
        <ChatPanelBody />
      </div>
    </aside>
  );
}

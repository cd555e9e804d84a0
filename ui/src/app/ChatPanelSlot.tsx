import { shortcutText } from "../frame/shortcuts";
import { MessageSquare, PanelRightClose } from "lucide-react";
import { ChatHeaderControls, ChatPanelBody } from "../chat/ChatPanelBody";
import { useAppStore } from "../stores/appStore";
import { CollapsedStrip } from "./CollapsedStrip";
import { IconButton } from "../components/ui/icon-button";
import { PanelHeader } from "./PanelHeader";
import { ResizeHandle } from "./ResizeHandle";
import { CHAT_PANEL_LIMITS, CHAT_PANEL_SHRINK_MIN, PANEL_SHRINK } from "./resize";
import { useChatPanelWidth } from "./usePanelWidths";

export function ChatPanelSlot() {
  const open = useAppStore((s) => s.chatPanelOpen);
  const toggle = useAppStore((s) => s.toggleChatPanel);
  const chosen = useAppStore((s) => s.preferences.chatPanelWidth) ?? CHAT_PANEL_LIMITS.fallback;
  // Narrowed by the window and the sidebar's width, never by the sidebar being collapsed.
  const width = useChatPanelWidth();
  const setWidth = useAppStore((s) => s.setChatPanelWidth);

  if (!open) {
    return (
      <CollapsedStrip
        side="right"
        label="Chat (closed)"
        testId="chat-panel-closed"
        buttonLabel="Open chat panel"
        buttonTitle={`Open chat (${shortcutText("Mod+J")})`}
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
      style={{ width, minWidth: CHAT_PANEL_SHRINK_MIN, flexShrink: PANEL_SHRINK }}
      className="relative flex flex-col border-l bg-muted/30"
    >
      <ResizeHandle
        edge="left"
        limits={CHAT_PANEL_LIMITS}
        width={chosen}
        setWidth={setWidth}
        label="Resize chat panel"
        testId="chat-panel-resize-handle"
      />
      <PanelHeader icon={<MessageSquare />} title="Chat">
        <ChatHeaderControls />
        <IconButton label="Close chat panel" title={`Close (${shortcutText("Mod+J")})`} onClick={toggle}>
          <PanelRightClose />
        </IconButton>
      </PanelHeader>
      <div className="min-h-0 flex-1">
        <ChatPanelBody />
      </div>
    </aside>
  );
}

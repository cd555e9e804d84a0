import { shortcutText } from "../frame/shortcuts";
import { Plus, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { ScrollableTabStrip } from "../components/ui/scrollable-tab-strip";
import { pageActionContext } from "../frame/actionContext";
import { startNewChat } from "../frame/actions";
import { cn } from "../lib/cn";
import { MAX_CHATS, chatLabel, useAppStore, type ChatTab as ChatRecord } from "../stores/appStore";
import { closeChat } from "./chatActions";

export function ChatTabStrip() {
  const chats = useAppStore((s) => s.chats);
  const activeChatId = useAppStore((s) => s.activeChatId);
  const full = chats.length >= MAX_CHATS;
  return (
    <div className="flex h-9 shrink-0 items-stretch border-b">
      <ScrollableTabStrip activeKey={activeChatId} className="flex-1">
        {chats.map((c) => (
          <ChatTab key={c.chatId} chat={c} active={c.chatId === activeChatId} />
        ))}
      </ScrollableTabStrip>
      <button
        type="button"
        data-testid="chat-new-tab"
        aria-label="New chat"
        title={full ? `Chat limit reached (${MAX_CHATS})` : `New chat (${shortcutText("Mod+T")})`}
        disabled={full}
        onClick={() => startNewChat(pageActionContext)}
        className="flex w-8 shrink-0 items-center justify-center text-muted-foreground hover:text-foreground disabled:opacity-40"
      >
        <Plus className="size-4" />
      </button>
    </div>
  );
}

function ChatTab({ chat, active }: { chat: ChatRecord; active: boolean }) {
  const setActiveChat = useAppStore((s) => s.setActiveChat);
  const setChatLabel = useAppStore((s) => s.setChatLabel);
  const pending = useAppStore((s) => chat.chatId in s.pendingApprovalByChat);
  const done = useAppStore((s) => s.completedUnfocusedByChat[chat.chatId] === true);
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const label = chatLabel(chat);

  useEffect(() => {
    if (!renaming) return undefined;
    const frame = requestAnimationFrame(() => {
      input.current?.focus();
      input.current?.select();
    });
    return () => cancelAnimationFrame(frame);
  }, [renaming]);

  const commit = () => {
    if (!renaming) return;
    setRenaming(false);
    setChatLabel(chat.chatId, draft.trim() === "" ? null : draft.trim());
  };

  return (
    <div
      role="tab"
      aria-selected={active}
      data-active={active}
      data-testid={`chat-tab-${chat.chatId}`}
      onClick={() => setActiveChat(chat.chatId)}
      onDoubleClick={() => {
        setDraft(chat.customLabel ?? label);
        setRenaming(true);
      }}
      className={cn(
        "group flex shrink-0 cursor-default items-center gap-1.5 border-r px-2.5 text-xs",
        active ? "bg-background text-foreground" : "text-muted-foreground hover:bg-accent/50",
      )}
    >
      {renaming ? (
        <input
          ref={input}
          aria-label="Chat name"
          data-testid={`chat-tab-rename-${chat.chatId}`}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={commit}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Enter") commit();
            if (e.key === "Escape") setRenaming(false);
          }}
          className="w-28 rounded border bg-background px-1 py-0.5 text-xs outline-none"
        />
      ) : (
        <span className="max-w-[10rem] truncate">{label}</span>
      )}
      {!active && pending ? (
        <span
          data-testid={`chat-dot-pending-${chat.chatId}`}
          title="Needs command approval"
          className="size-1.5 rounded-full bg-amber-500"
        />
      ) : !active && done ? (
        <span
          data-testid={`chat-dot-done-${chat.chatId}`}
          title="Task complete"
          className="size-1.5 rounded-full bg-emerald-500"
        />
      ) : null}
      <button
        type="button"
        aria-label={`Close ${label}`}
        onClick={(e) => {
          e.stopPropagation();
          closeChat(chat.chatId);
        }}
        className="rounded p-0.5 opacity-60 hover:bg-accent hover:opacity-100"
      >
        <X className="size-3" />
      </button>
    </div>
  );
}

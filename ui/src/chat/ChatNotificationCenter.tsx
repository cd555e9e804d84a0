// Listens for the agent's requests for the whole life of the window, keeps
// them in the store (so none is lost while the chat panel is closed), and
// shows a stack of entries for chats that need the user and are not in view.
import { CheckCircle2, MessageCircleQuestion, ShieldQuestion } from "lucide-react";
import { useEffect } from "react";
import { backendEvents, subscribe } from "../api";
import { cn } from "../lib/cn";
import { appStore, chatLabel, useAppStore, type AppStore, type ChatTab } from "../stores/appStore";

// The payloads are read with care: a malformed one is dropped.
const chatOf = (p: { chat_id?: unknown } | null | undefined) => (typeof p?.chat_id === "string" ? p.chat_id : null);

function useRequestListeners() {
  useEffect(() => {
    const s = () => appStore.getState();
    const offs = [
      subscribe(backendEvents.proposeCommandRequest, ({ payload }) => {
        const chatId = chatOf(payload);
        if (chatId) s().setChatPendingApproval(chatId, { ...payload });
      }),
      subscribe(backendEvents.proposeApiCallRequest, ({ payload }) => {
        const chatId = chatOf(payload);
        if (chatId) s().setChatPendingApiCall(chatId, { ...payload });
      }),
      subscribe(backendEvents.proposeCommandCancel, ({ payload }) => {
        const chatId = chatOf(payload);
        if (!chatId) return;
        s().setChatPendingApproval(chatId, null);
        s().setChatPendingApiCall(chatId, null);
      }),
      subscribe(backendEvents.askUserRequest, ({ payload }) => {
        const chatId = chatOf(payload);
        if (!chatId || typeof payload.request_id !== "string" || typeof payload.question !== "string") return;
        s().setChatPendingQuestion(chatId, { requestId: payload.request_id, question: payload.question });
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  const chatIds = useAppStore((st) => st.chats.map((c) => c.chatId).join("\n"));
  useEffect(() => {
    const offs =
      chatIds === ""
        ? []
        : chatIds.split("\n").map((chatId) =>
            subscribe(backendEvents.chatCompleted(chatId), () => {
              const st = appStore.getState();
              st.setChatPendingQuestion(chatId, null);
              if (st.activeChatId !== chatId) st.markChatCompleted(chatId);
            }),
          );
    return () => offs.forEach((off) => off());
  }, [chatIds]);
}

export type NotificationKind = "approval" | "question" | "complete";

type NotificationState = Pick<
  AppStore,
  | "chats"
  | "activeChatId"
  | "chatPanelOpen"
  | "pendingApprovalByChat"
  | "pendingApiCallByChat"
  | "pendingQuestionByChat"
  | "completedUnfocusedByChat"
  | "preferences"
>;

/** The entries of the stack, one at most per chat, in the order of the chats. */
export function notificationEntries(s: NotificationState): { kind: NotificationKind; chat: ChatTab }[] {
  const entries: { kind: NotificationKind; chat: ChatTab }[] = [];
  for (const chat of s.chats) {
    const active = chat.chatId === s.activeChatId;
    // The active chat's question card is on screen only while the panel is open.
    if (!active && (chat.chatId in s.pendingApprovalByChat || chat.chatId in s.pendingApiCallByChat)) {
      entries.push({ kind: "approval", chat });
    } else if (!(active && s.chatPanelOpen) && chat.chatId in s.pendingQuestionByChat) {
      entries.push({ kind: "question", chat });
    } else if (!active && s.preferences.notifyOnUnfocusedComplete && s.completedUnfocusedByChat[chat.chatId]) {
      entries.push({ kind: "complete", chat });
    }
  }
  return entries;
}

export function ChatNotificationCenter() {
  useRequestListeners();
  const entries = notificationEntries(useAppStore((st) => st));
  if (entries.length === 0) return null;
  const open = (chatId: string) => {
    const st = appStore.getState();
    st.setActiveChat(chatId);
    if (!st.chatPanelOpen) st.toggleChatPanel();
  };
  return (
    <div
      data-testid="chat-notification-center"
      className="pointer-events-none fixed bottom-4 right-4 z-40 flex w-72 flex-col gap-2"
    >
      {entries.map(({ kind, chat }) => {
        const Icon = kind === "approval" ? ShieldQuestion : kind === "question" ? MessageCircleQuestion : CheckCircle2;
        const text =
          kind === "approval"
            ? "needs approval"
            : kind === "question"
              ? "has a question for you"
              : "finished — task complete";
        return (
          <button
            key={chat.chatId}
            type="button"
            data-testid={`chat-notif-${kind === "complete" ? "complete" : kind}-${chat.chatId}`}
            onClick={() => open(chat.chatId)}
            className={cn(
              "pointer-events-auto flex items-center gap-2 rounded-lg border px-3 py-2 text-left text-xs shadow-lg",
              kind === "complete"
                ? "border-emerald-500/40 bg-emerald-50 text-emerald-900 dark:bg-emerald-950 dark:text-emerald-100"
                : "border-amber-500/40 bg-amber-50 text-amber-900 dark:bg-amber-950 dark:text-amber-100",
            )}
          >
            <Icon className="size-4 shrink-0" />
            <span>
              <strong>{chatLabel(chat)}</strong> {text}
            </span>
          </button>
        );
      })}
    </div>
  );
}

// The chats slice of the page's store: the agent chat tabs, what each waits
// on (an approval, an API call, a question), and the prompt handed to the
// chat from elsewhere on the page.
import * as prefs from "./preferences";
import { without, type SliceContext } from "./storeSlice";
import type { ProposeApiCallRequest, ProposeCommandRequest } from "../api/generated/records";

export interface ChatTab {
  chatId: string;
  model: string;
  seq: number;
  scopedDeviceIds: string[] | null;
  autoApproveGets: boolean;
  customLabel?: string | null;
}

export const MAX_CHATS = 8;

/** A question of the agent that waits for the user's answer. */
export interface PendingQuestion {
  requestId: string;
  question: string;
}

export interface ChatsState {
  pendingAgentPrompt: string | null;
  chats: ChatTab[];
  activeChatId: string | null;
  chatSeq: number;
  pendingApprovalByChat: Record<string, ProposeCommandRequest>;
  pendingApiCallByChat: Record<string, ProposeApiCallRequest>;
  completedUnfocusedByChat: Record<string, true>;
  /** Kept here, not in the chat view, so that a question survives a closed panel. */
  pendingQuestionByChat: Record<string, PendingQuestion>;
  defaultChatModel: string | null;
}

export interface ChatsActions {
  setAgentPrompt(text: string): void;
  consumeAgentPrompt(): string | null;

  addChat(chatId: string, model: string): void;
  removeChat(chatId: string): void;
  setActiveChat(chatId: string): void;
  setChatModel(chatId: string, model: string): void;
  setChatScope(chatId: string, deviceIds: string[] | null): void;
  setChatAutoApproveGets(chatId: string, enabled: boolean): void;
  setChatLabel(chatId: string, label: string | null): void;
  applyRestoredChatLabels(labels: Record<string, string>, chatIds: readonly string[]): void;
  setChatPendingApproval(chatId: string, payload: ProposeCommandRequest | null): void;
  setChatPendingApiCall(chatId: string, payload: ProposeApiCallRequest | null): void;
  setChatPendingQuestion(chatId: string, question: PendingQuestion | null): void;
  markChatCompleted(chatId: string): void;
  setDefaultChatModel(model: string | null): void;
}

/** The label of a chat tab: its own name when it has one, else "Chat" and its number. */
export function chatLabel(chat: ChatTab): string {
  const custom = chat.customLabel?.trim();
  return custom ? custom : `Chat ${chat.seq}`;
}

const sameLabels = (a: Record<string, string>, b: Record<string, string>) => JSON.stringify(a) === JSON.stringify(b);

export function createChatsSlice({ set, get, prefs: writer }: SliceContext<ChatsState>): ChatsState & ChatsActions {
  const updateChat = (chatId: string, change: (c: ChatTab) => ChatTab) =>
    set((s) => {
      const index = s.chats.findIndex((c) => c.chatId === chatId);
      if (index < 0) return s;
      const chats = [...s.chats];
      chats[index] = change(chats[index]!);
      return { chats };
    });

  return {
    pendingAgentPrompt: null,
    chats: [],
    activeChatId: null,
    chatSeq: 0,
    pendingApprovalByChat: {},
    pendingApiCallByChat: {},
    completedUnfocusedByChat: {},
    pendingQuestionByChat: {},
    defaultChatModel: null,

    setAgentPrompt: (text) => set({ pendingAgentPrompt: text }),
    consumeAgentPrompt: () => {
      const prompt = get().pendingAgentPrompt;
      if (prompt !== null) set({ pendingAgentPrompt: null });
      return prompt;
    },

    addChat: (chatId, model) =>
      set((s) => {
        if (s.chats.length >= MAX_CHATS || s.chats.some((c) => c.chatId === chatId)) return s;
        const seq = s.chatSeq + 1;
        const chat: ChatTab = { chatId, model, seq, scopedDeviceIds: null, autoApproveGets: false };
        return { chats: [...s.chats, chat], activeChatId: chatId, chatSeq: seq };
      }),
    removeChat: (chatId) => {
      const s = get();
      const index = s.chats.findIndex((c) => c.chatId === chatId);
      if (index < 0) return;
      const chats = s.chats.filter((c) => c.chatId !== chatId);
      let activeChatId = s.activeChatId;
      if (activeChatId === chatId) activeChatId = (chats[index] ?? chats[index - 1])?.chatId ?? null;
      set({
        chats,
        activeChatId,
        pendingApprovalByChat: without(s.pendingApprovalByChat, chatId),
        pendingApiCallByChat: without(s.pendingApiCallByChat, chatId),
        completedUnfocusedByChat: without(s.completedUnfocusedByChat, chatId),
        pendingQuestionByChat: without(s.pendingQuestionByChat, chatId),
      });
      writer.update((p) =>
        chatId in p.chatLabelsById ? { ...p, chatLabelsById: without(p.chatLabelsById, chatId) } : p,
      );
    },
    setActiveChat: (chatId) =>
      set((s) => {
        if (!s.chats.some((c) => c.chatId === chatId)) return s;
        return {
          activeChatId: chatId,
          completedUnfocusedByChat: without(s.completedUnfocusedByChat, chatId),
        };
      }),
    setChatModel: (chatId, model) => updateChat(chatId, (c) => ({ ...c, model })),
    setChatScope: (chatId, deviceIds) => updateChat(chatId, (c) => ({ ...c, scopedDeviceIds: deviceIds })),
    setChatAutoApproveGets: (chatId, enabled) => updateChat(chatId, (c) => ({ ...c, autoApproveGets: enabled })),
    setChatLabel: (chatId, label) => {
      const given = label === null || label === "" ? null : label;
      updateChat(chatId, (c) => ({ ...c, customLabel: given }));
      writer.update((p) => {
        const stored = given === null ? null : prefs.chatLabelStoredForm(given);
        const labels = without(p.chatLabelsById, chatId);
        // Re-inserted last, so that a renamed chat counts as the newest label.
        const next = prefs.validateChatLabels(stored === null ? labels : { ...labels, [chatId]: stored });
        return { ...p, chatLabelsById: next };
      });
    },
    applyRestoredChatLabels: (labels, chatIds) => {
      if (chatIds.length === 0) return;
      const ids = new Set(chatIds);
      writer.update((p) => {
        const kept = prefs.validateChatLabels(
          Object.fromEntries(Object.entries(p.chatLabelsById).filter(([id]) => ids.has(id))),
        );
        return sameLabels(kept, p.chatLabelsById) ? p : { ...p, chatLabelsById: kept };
      });
      set((s) => {
        let changed = false;
        const chats = s.chats.map((c) => {
          const restored = labels[c.chatId];
          if (c.customLabel || restored === undefined) return c;
          changed = true;
          return { ...c, customLabel: restored };
        });
        return changed ? { chats } : s;
      });
    },
    setChatPendingApproval: (chatId, payload) =>
      set((s) => {
        const map = s.pendingApprovalByChat;
        if (payload === null) return chatId in map ? { pendingApprovalByChat: without(map, chatId) } : s;
        return { pendingApprovalByChat: { ...map, [chatId]: payload } };
      }),
    setChatPendingApiCall: (chatId, payload) =>
      set((s) => {
        const map = s.pendingApiCallByChat;
        if (payload === null) return chatId in map ? { pendingApiCallByChat: without(map, chatId) } : s;
        return { pendingApiCallByChat: { ...map, [chatId]: payload } };
      }),
    setChatPendingQuestion: (chatId, question) =>
      set((s) => {
        const map = s.pendingQuestionByChat;
        if (question === null) return chatId in map ? { pendingQuestionByChat: without(map, chatId) } : s;
        if (!s.chats.some((c) => c.chatId === chatId)) return s;
        return { pendingQuestionByChat: { ...map, [chatId]: question } };
      }),
    markChatCompleted: (chatId) =>
      set((s) => {
        if (s.activeChatId === chatId || s.completedUnfocusedByChat[chatId]) return s;
        return { completedUnfocusedByChat: { ...s.completedUnfocusedByChat, [chatId]: true } };
      }),
    setDefaultChatModel: (model) => set({ defaultChatModel: model }),
  };
}

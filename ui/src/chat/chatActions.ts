// The life of a chat on the page's side: created and closed in the backend
// and the store together, restored from the chats the backend kept.
import { commandClient, queryClient, queryKeys, type ChatSummary } from "../api";
import { errorText } from "../lib/errorText";
import { toastError } from "../lib/toast";
import { MAX_CHATS, appStore } from "../stores/appStore";

const cachedList = () => queryClient.getQueryData<ChatSummary[]>(queryKeys.chats) ?? [];

export async function createChat(model: string): Promise<void> {
  if (appStore.getState().chats.length >= MAX_CHATS) return;
  let chatId: string;
  try {
    chatId = await commandClient.chatCreate(model);
  } catch (err) {
    toastError("Couldn't start a chat session", { description: errorText(err) });
    return;
  }
  appStore.getState().addChat(chatId, model);
  if (!appStore.getState().chats.some((c) => c.chatId === chatId)) {
    // The limit was reached meanwhile.
    commandClient.chatDestroy(chatId).catch(() => {});
    return;
  }
  queryClient.setQueryData<ChatSummary[]>(queryKeys.chats, [...cachedList(), { chat_id: chatId, model }]);
}

export function closeChat(chatId: string): void {
  appStore.getState().removeChat(chatId);
  queryClient.setQueryData<ChatSummary[]>(
    queryKeys.chats,
    cachedList().filter((c) => c.chat_id !== chatId),
  );
  commandClient.chatDestroy(chatId).catch(() => {});
}

export function changeChatModel(chatId: string, model: string): void {
  appStore.getState().setChatModel(chatId, model);
  commandClient.chatSetModel(chatId, model).catch(() => {});
}

export async function changeChatScope(chatId: string, deviceIds: string[] | null): Promise<void> {
  const s = appStore.getState();
  const before = s.chats.find((c) => c.chatId === chatId)?.scopedDeviceIds ?? null;
  s.setChatScope(chatId, deviceIds);
  try {
    await commandClient.chatSetScope(chatId, deviceIds);
  } catch (err) {
    appStore.getState().setChatScope(chatId, before);
    toastError("Couldn't update the chat's device scope", { description: errorText(err) });
  }
}

export function restoreChats(summaries: readonly ChatSummary[]): void {
  const s = appStore.getState();
  for (const { chat_id, model } of summaries) {
    if (!appStore.getState().chats.some((c) => c.chatId === chat_id)) s.addChat(chat_id, model);
  }
  const open = appStore.getState().chats.map((c) => c.chatId);
  s.applyRestoredChatLabels(appStore.getState().preferences.chatLabelsById, [
    ...summaries.map((c) => c.chat_id),
    ...open,
  ]);
}

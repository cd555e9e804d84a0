// The page's own context for running frame actions.
import { commandClient, emit, queryClient } from "../api";
import { appStore } from "../stores/appStore";
import { runAction, type ActionContext, type ActionId } from "./actions";

export function pressLabelled(label: string): void {
  const element = document.querySelector<HTMLElement>(`[aria-label="${CSS.escape(label)}"]`);
  element?.click();
}

export const pageActionContext: ActionContext = {
  store: appStore,
  queryClient,
  emit: (event, payload) => void emit(event, payload),
  clearScrollback: (sessionId) => commandClient.clearScrollback(sessionId),
  pressLabelled,
};

export function perform(id: ActionId): void {
  runAction(id, pageActionContext);
}

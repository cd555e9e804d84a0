// The page's own context for running frame actions.
import { commandClient, emit, queryClient } from "../api";
import { appStore } from "../stores/appStore";
import { runAction, type ActionContext, type ActionId } from "./actions";

export const pageActionContext: ActionContext = {
  store: appStore,
  queryClient,
  emit: (event, payload) => void emit(event, payload),
  clearScrollback: (sessionId) => commandClient.clearScrollback(sessionId),
};

export function perform(id: ActionId): void {
  runAction(id, pageActionContext);
}

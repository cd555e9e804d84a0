// One chat's transcript and its live turn, fed by the chat's backend events.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useReducer } from "react";
import { backendEvents, commandClient, queryKeys, subscribe, type EventName } from "../api";
import { rejectionText } from "../lib/errorText";
import { toastError, toastInfo } from "../lib/toast";
import { chatStreamReducer, initialChatStream, newKey, type ChatStreamAction } from "./chatStream";
import type { TokenUsage } from "./chatText";

type Payload = Record<string, unknown>;
const text = (v: unknown) => (typeof v === "string" ? v : "");
const count = (v: unknown) => (typeof v === "number" ? v : 0);
const usageOf = (v: unknown): TokenUsage => {
  const u = (typeof v === "object" && v !== null ? v : {}) as Payload;
  return {
    input_uncached: count(u.input_uncached),
    input_cache_write: count(u.input_cache_write),
    input_cache_read: count(u.input_cache_read),
    output: count(u.output),
  };
};

/** The reducer's action for one event of the chat; null for a payload it cannot read. */
function actionOf(kind: string, p: Payload): ChatStreamAction | null {
  switch (kind) {
    case "text-delta":
      return { type: "text-delta", delta: text(p.delta) };
    case "tool-use-begin":
      return typeof p.call === "object" && p.call !== null
        ? { type: "tool-use-begin", id: text(p.id), call: p.call as Payload }
        : null;
    case "tool-use-end":
      return { type: "tool-use-end", id: text(p.id), output: text(p.output), isError: p.is_error === true };
    case "iteration":
      return { type: "iteration", iteration: count(p.iteration), usage: usageOf(p.cumulative_usage) };
    case "completed":
      return { type: "completed", usage: usageOf(p.usage), stopReason: text(p.stop_reason), rounds: count(p.rounds) };
    case "error":
      return { type: "error", kind: text(p.kind), message: text(p.message) };
    default:
      return null;
  }
}

// The chat's events by the reducer's kind; their payloads are read with care above.
const EVENTS: Record<string, (chatId: string) => EventName<object>> = {
  "text-delta": backendEvents.chatTextDelta,
  "tool-use-begin": backendEvents.chatToolUseBegin,
  "tool-use-end": backendEvents.chatToolUseEnd,
  iteration: backendEvents.chatIteration,
  completed: backendEvents.chatCompleted,
  error: backendEvents.chatError,
};

export function useChatStream(chatId: string) {
  const [state, dispatch] = useReducer(chatStreamReducer, initialChatStream);
  const queryClient = useQueryClient();

  useEffect(() => {
    let current = true;
    dispatch({ type: "opened" });
    commandClient.chatMessages(chatId).then(
      (messages) => current && dispatch({ type: "loaded", messages }),
      (err: unknown) => current && dispatch({ type: "load-failed", error: rejectionText(err) }),
    );
    const offs = Object.entries(EVENTS).map(([kind, event]) =>
      subscribe(event(chatId), ({ payload }) => {
        const action = actionOf(kind, (payload ?? {}) as Payload);
        if (!action) return;
        dispatch(action);
        if (action.type === "completed") {
          void queryClient.invalidateQueries({ queryKey: queryKeys.cloudMe });
          if (action.stopReason === "user_aborted") toastInfo("Investigation stopped");
          if (action.stopReason === "stream_timeout") {
            toastInfo("The model's response timed out", { description: "Continue to retry from where it left off." });
          }
        } else if (action.type === "error") {
          if (action.kind === "provider_transient") toastInfo("AI provider hiccup", { description: action.message });
          else toastError("Chat error", { description: action.message });
        }
      }),
    );
    return () => {
      current = false;
      for (const off of offs) off();
    };
  }, [chatId, queryClient]);

  /** Resolves to whether the backend took the message. */
  const send = useCallback(
    (raw: string): Promise<boolean> => {
      const t = raw.trim();
      if (t === "") return Promise.resolve(false);
      const key = newKey();
      dispatch({ type: "sent", key, text: t, at: Date.now() });
      return commandClient.chatSendMessage(chatId, t).then(
        () => true,
        (err: unknown) => {
          dispatch({ type: "send-failed", key, error: rejectionText(err) });
          return false;
        },
      );
    },
    [chatId],
  );
  const cancel = useCallback(() => {
    commandClient.chatCancel(chatId).catch(() => {});
    dispatch({ type: "cancelled" });
  }, [chatId]);
  const clearError = useCallback(() => dispatch({ type: "clear-error" }), []);
  const continueRun = useCallback(() => {
    dispatch({ type: "dismiss-checkpoint" });
    void send("continue");
  }, [send]);
  const dismissCheckpoint = useCallback(() => dispatch({ type: "dismiss-checkpoint" }), []);

  return { ...state, send, cancel, clearError, continueRun, dismissCheckpoint };
}

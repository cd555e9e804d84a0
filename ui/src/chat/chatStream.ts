// One chat's transcript as the view shows it, and how each backend event and
// user action changes it. Entries keep their key for their whole life, so a
// new delta re-renders only the streaming text, never the older messages.
import type { ChatMessage } from "../api";
import { totalTokens, type TokenUsage } from "./chatText";

export interface MessageEntry {
  key: string;
  message: ChatMessage;
}

export interface ChatStreamState {
  messages: MessageEntry[];
  streamingText: string;
  isStreaming: boolean;
  lastUsage: TokenUsage | null;
  error: string | null;
  rounds: number;
  liveTokens: number;
  streamStartedAt: number | null;
  pausedAtCheckpoint: { rounds: number; tokens: number } | null;
  /** Tool calls that began and have not ended, by call id. */
  openCalls: Record<string, { name: string; input: unknown }>;
}

export const initialChatStream: ChatStreamState = {
  messages: [],
  streamingText: "",
  isStreaming: false,
  lastUsage: null,
  error: null,
  rounds: 0,
  liveTokens: 0,
  streamStartedAt: null,
  pausedAtCheckpoint: null,
  openCalls: {},
};

export type ChatStreamAction =
  | { type: "opened" }
  | { type: "loaded"; messages: ChatMessage[] }
  | { type: "load-failed"; error: string }
  | { type: "sent"; key: string; text: string; at: number }
  | { type: "send-failed"; key: string; error: string }
  | { type: "cancelled" }
  | { type: "text-delta"; delta: string }
  | { type: "tool-use-begin"; id: string; call: Record<string, unknown> }
  | { type: "tool-use-end"; id: string; output: string; isError: boolean }
  | { type: "iteration"; iteration: number; usage: TokenUsage }
  | { type: "completed"; usage: TokenUsage; stopReason: string; rounds: number }
  | { type: "error"; kind: string; message: string }
  | { type: "clear-error" }
  | { type: "dismiss-checkpoint" };

let lastKey = 0;
export const newKey = (): string => `m${++lastKey}-${Math.random().toString(36).slice(2, 8)}`;
const entry = (message: ChatMessage): MessageEntry => ({ key: newKey(), message });

/** The streamed text as an assistant message, when there is any. */
const flushed = (s: ChatStreamState): MessageEntry[] =>
  s.streamingText === "" ? s.messages : [...s.messages, entry({ role: "assistant", text: s.streamingText })];

export function chatStreamReducer(s: ChatStreamState, a: ChatStreamAction): ChatStreamState {
  switch (a.type) {
    case "opened":
      return { ...s, rounds: 0, liveTokens: 0, streamStartedAt: null, pausedAtCheckpoint: null };
    case "loaded":
      return { ...s, messages: a.messages.map(entry) };
    case "load-failed":
      return { ...s, error: a.error };
    case "sent":
      return {
        ...s,
        messages: [...s.messages, { key: a.key, message: { role: "user", text: a.text } }],
        streamingText: "",
        error: null,
        rounds: 0,
        liveTokens: 0,
        streamStartedAt: a.at,
        pausedAtCheckpoint: null,
        isStreaming: true,
      };
    case "send-failed":
      // The backend refused the message and kept none of it.
      return { ...s, messages: s.messages.filter((m) => m.key !== a.key), error: a.error, isStreaming: false };
    case "cancelled":
      return { ...s, streamingText: "", isStreaming: false };
    case "text-delta":
      return { ...s, streamingText: s.streamingText + a.delta };
    case "tool-use-begin": {
      const { tool, ...input } = a.call;
      return { ...s, openCalls: { ...s.openCalls, [a.id]: { name: typeof tool === "string" ? tool : "tool", input } } };
    }
    case "tool-use-end": {
      const { [a.id]: call, ...openCalls } = s.openCalls;
      const message: ChatMessage = {
        role: "tool_use",
        id: a.id,
        name: call?.name ?? "tool",
        input: call?.input ?? null,
        output: a.output,
        is_error: a.isError,
      };
      return { ...s, openCalls, messages: [...flushed(s), entry(message)], streamingText: "" };
    }
    case "iteration":
      return { ...s, rounds: a.iteration, liveTokens: totalTokens(a.usage) };
    case "completed":
      return {
        ...s,
        messages: flushed(s),
        streamingText: "",
        lastUsage: a.usage,
        isStreaming: false,
        pausedAtCheckpoint:
          a.stopReason === "checkpoint" ? { rounds: a.rounds, tokens: totalTokens(a.usage) } : s.pausedAtCheckpoint,
      };
    case "error":
      return {
        ...s,
        streamingText: "",
        isStreaming: false,
        error: a.kind === "provider_transient" ? s.error : a.message,
      };
    case "clear-error":
      return s.error === null ? s : { ...s, error: null };
    case "dismiss-checkpoint":
      return { ...s, pausedAtCheckpoint: null };
  }
}

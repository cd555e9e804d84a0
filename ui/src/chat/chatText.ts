// Texts and key rules of the chat views that hold without a view.
import type { KeyboardEvent as ReactKeyboardEvent } from "react";
import { isMacPlatform } from "../lib/platform";

export interface TokenUsage {
  input_uncached: number;
  input_cache_write: number;
  input_cache_read: number;
  output: number;
}

export const totalTokens = (u: TokenUsage): number =>
  u.input_uncached + u.input_cache_write + u.input_cache_read + u.output;

/** 999, 1.2k, 2.5M. */
export function formatTokens(n: number): string {
  if (n < 1000) return String(n);
  if (n < 1_000_000) return `${(n / 1000).toFixed(1)}k`;
  return `${(n / 1_000_000).toFixed(1)}M`;
}

/** 9s, 1m15s. */
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m${String(seconds % 60).padStart(2, "0")}s`;
}

export function usageLine(u: TokenUsage | null): string {
  if (!u) return "no usage yet";
  return `${u.input_uncached + u.input_cache_read + u.input_cache_write} in · ${u.output} out`;
}

type SendKeyEvent = Pick<ReactKeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey"> & {
  nativeEvent?: { isComposing?: boolean };
};

/** Whether a key press sends the composer's text. */
export function isSendKey(e: SendKeyEvent, sendOnEnter: boolean): boolean {
  if (e.key !== "Enter" || e.nativeEvent?.isComposing === true) return false;
  if (e.ctrlKey || e.metaKey) return true;
  return sendOnEnter && !e.shiftKey && !e.altKey;
}

const modEnter = () => (isMacPlatform() ? "⌘ + ↵" : "Ctrl + ↵");

export const composerPlaceholder = (sendOnEnter: boolean): string =>
  sendOnEnter ? "Ask anything (↵ to send, Shift+↵ for a new line)" : `Ask anything (${modEnter()} to send)`;

export const answerPlaceholder = (sendOnEnter: boolean): string =>
  sendOnEnter ? "Type your answer (↵ to send, Shift+↵ for a new line)" : `Type your answer (${modEnter()} to send)`;

const TOOL_LABELS = new Map<string, string>([
  ["list_open_sessions", "List sessions"],
  ["read_scrollback", "Read scrollback"],
  ["propose_command", "Run command"],
  ["propose_api_call", "Call API"],
  ["ask_user", "Ask user"],
]);

export const toolLabel = (name: string): string => TOOL_LABELS.get(name) ?? name;

/** The reason a refused result gives in its `output`, else the text itself. */
function refusalText(output: string): string {
  try {
    const result: unknown = JSON.parse(output);
    if (typeof result === "object" && result !== null && "output" in result && typeof result.output === "string") {
      return result.output;
    }
  } catch {
    // Not a result record: the error's own text.
  }
  return output;
}

/** The one-line summary of a tool call; a command that did not run shows why. */
export function toolSummary(input: unknown, output: string, isError: boolean): string {
  if (isError) return refusalText(output).slice(0, 80);
  if (typeof input === "object" && input !== null) {
    const fields = input as Record<string, unknown>;
    if (typeof fields.command === "string") return fields.command;
    if (typeof fields.session_id === "string") return fields.session_id;
  }
  return "";
}

const EXTENSIONS = new Map<string, string>([
  ...["bash", "sh", "shell", "zsh"].map((l) => [l, "sh"] as const),
  ["python", "py"],
  ["py", "py"],
  ["javascript", "js"],
  ["js", "js"],
  ["typescript", "ts"],
  ["ts", "ts"],
  ["tsx", "tsx"],
  ["jsx", "jsx"],
  ["rust", "rs"],
  ["rs", "rs"],
  ["go", "go"],
  ["ruby", "rb"],
  ["rb", "rb"],
  ["powershell", "ps1"],
  ["ps1", "ps1"],
  ["yaml", "yaml"],
  ["yml", "yaml"],
  ...[
    "json",
    "toml",
    "xml",
    "html",
    "css",
    "sql",
    "diff",
    "ini",
    "conf",
    "c",
    "cpp",
    "java",
    "swift",
    "lua",
    "dockerfile",
  ].map((l) => [l, l] as const),
  ["kotlin", "kt"],
  ["perl", "pl"],
]);

export const snippetFileName = (language: string): string =>
  `snippet.${EXTENSIONS.get(language.toLowerCase()) ?? "txt"}`;

/** Whether a reply to a prompt says the backend no longer waits for it. */
export function alreadyAnswered(text: string | undefined): boolean {
  return text !== undefined && (text.includes("responder consumed") || text.includes("no pending approval"));
}

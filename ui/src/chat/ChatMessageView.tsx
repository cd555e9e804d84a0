import { AlertCircle, ChevronDown, ChevronRight, Wrench } from "lucide-react";
import { memo, useState } from "react";
import type { ChatMessage } from "../api";
import { cn } from "../lib/cn";
import { toolLabel, toolSummary } from "./chatText";
import { Markdown } from "./Markdown";

type ToolUse = Extract<ChatMessage, { role: "tool_use" }>;

/** One message; memoised, so a streaming delta leaves the finished messages alone. */
export const ChatMessageView = memo(function ChatMessageView({
  message,
  streaming = false,
  canSave,
}: {
  message: ChatMessage;
  streaming?: boolean;
  canSave: boolean;
}) {
  if (message.role === "user") {
    return (
      <div className="flex justify-end">
        <div
          data-testid="chat-user-message"
          className="max-w-[85%] whitespace-pre-wrap break-words rounded-2xl bg-primary px-3 py-2 text-primary-foreground"
        >
          {message.text}
        </div>
      </div>
    );
  }
  if (message.role === "assistant") {
    return (
      <div data-testid="chat-assistant-message" className="min-w-0 break-words leading-relaxed">
        <Markdown text={message.text} canSave={canSave} />
        {streaming ? (
          <span aria-hidden className="ml-0.5 inline-block h-4 w-2 animate-pulse bg-foreground align-text-bottom" />
        ) : null}
      </div>
    );
  }
  return <ToolUseBubble message={message} />;
});

export function ToolUseBubble({ message }: { message: ToolUse }) {
  const [open, setOpen] = useState(false);
  const label = toolLabel(message.name);
  const output = typeof message.output === "string" ? message.output : JSON.stringify(message.output);
  const summary = toolSummary(message.input, output, message.is_error);
  return (
    <div
      data-testid="tool-use-bubble"
      data-tool={message.name}
      className={cn("rounded-md border text-xs", message.is_error ? "border-red-500/50 bg-red-500/10" : "bg-muted/40")}
    >
      <button
        type="button"
        aria-expanded={open}
        aria-label={`${label} ${message.is_error ? "failed" : "succeeded"} — toggle details`}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center gap-1.5 px-2 py-1.5 text-left"
      >
        {open ? <ChevronDown className="size-3.5 shrink-0" /> : <ChevronRight className="size-3.5 shrink-0" />}
        {message.is_error ? (
          <AlertCircle className="size-3.5 shrink-0 text-red-600 dark:text-red-400" />
        ) : (
          <Wrench className="size-3.5 shrink-0 text-muted-foreground" />
        )}
        <span className="font-medium">{label}</span>
        {/* A failure's reason (a policy's refusal) is read whole; a success's summary may be cut. */}
        <span
          data-testid="tool-use-summary"
          className={cn(
            "ml-auto min-w-0 font-mono text-muted-foreground",
            message.is_error ? "whitespace-normal break-words text-right" : "truncate",
          )}
        >
          {summary}
        </span>
      </button>
      {open ? (
        <div className="flex flex-col gap-2 border-t px-2 py-2">
          {message.input !== null && message.input !== undefined ? (
            <section>
              <div className="mb-1 font-medium text-muted-foreground">Input</div>
              <pre className="overflow-x-auto whitespace-pre-wrap break-all rounded bg-background/60 p-2 font-mono">
                {JSON.stringify(message.input, null, 2)}
              </pre>
            </section>
          ) : null}
          <section>
            <div className="mb-1 font-medium text-muted-foreground">{message.is_error ? "Error" : "Output"}</div>
            <pre className="max-h-64 overflow-auto whitespace-pre-wrap break-all rounded bg-background/60 p-2 font-mono">
              {output}
            </pre>
          </section>
        </div>
      ) : null}
    </div>
  );
}

import { Pause } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Button } from "../components/ui/button";
import { cn } from "../lib/cn";
import { useAppStore } from "../stores/appStore";
import { CHAT_FONT_SIZE } from "../stores/preferences";
import { AskUserCard } from "./AskUserCard";
import { ChatMessageView } from "./ChatMessageView";
import { composerPlaceholder, formatElapsed, formatTokens, isSendKey, usageLine } from "./chatText";
import { useChatStream } from "./useChatStream";

const FOLLOW_SLACK_PX = 20;
const MAX_COMPOSER_PX = 144;

export function ChatView({ chatId, canSave, active }: { chatId: string; canSave: boolean; active: boolean }) {
  const chat = useChatStream(chatId);
  const fontSize = useAppStore((s) => s.preferences.chatFontSize) ?? CHAT_FONT_SIZE.fallback;
  const scroller = useRef<HTMLDivElement>(null);
  const following = useRef(true);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [chat.messages, chat.streamingText]);

  return (
    <div data-testid={`chat-view-${chatId}`} className={cn("min-h-0 flex-1 flex-col", active ? "flex" : "hidden")}>
      <div
        ref={scroller}
        data-testid="chat-scrollarea"
        style={{ fontSize }}
        onScroll={(e) => {
          const el = e.currentTarget;
          following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
        }}
        className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-3"
      >
        {chat.messages.length === 0 && !chat.isStreaming ? (
          <p className="m-auto max-w-[18rem] text-center text-xs text-muted-foreground">
            Ask anything about your open sessions. Commands the agent proposes run only after your explicit approval.
          </p>
        ) : null}
        {chat.messages.map((m) => (
          <ChatMessageView key={m.key} message={m.message} canSave={canSave} />
        ))}
        {chat.isStreaming && chat.streamingText !== "" ? (
          <ChatMessageView message={{ role: "assistant", text: chat.streamingText }} streaming canSave={canSave} />
        ) : null}
        {chat.error ? (
          <div
            role="alert"
            data-testid="chat-error"
            className="rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-xs text-red-700 dark:text-red-300"
          >
            {chat.error}
          </div>
        ) : null}
        <AskUserCard chatId={chatId} />
        {chat.pausedAtCheckpoint && !chat.isStreaming ? (
          <CheckpointCard
            rounds={chat.pausedAtCheckpoint.rounds}
            tokens={chat.pausedAtCheckpoint.tokens}
            onContinue={chat.continueRun}
            onStop={chat.dismissCheckpoint}
          />
        ) : null}
      </div>
      {chat.isStreaming ? (
        <ActivityLine rounds={chat.rounds} tokens={chat.liveTokens} startedAt={chat.streamStartedAt} />
      ) : null}
      <Composer
        active={active}
        running={chat.isStreaming}
        usage={usageLine(chat.lastUsage)}
        hasUsage={chat.lastUsage !== null}
        onSend={chat.send}
        onStop={chat.cancel}
        onTyping={chat.clearError}
      />
    </div>
  );
}

function ActivityLine({ rounds, tokens, startedAt }: { rounds: number; tokens: number; startedAt: number | null }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return (
    <div
      data-testid="chat-activity-line"
      className="flex items-center gap-1.5 px-3 py-1 text-[11px] text-muted-foreground"
    >
      <span className="size-1.5 animate-pulse rounded-full bg-primary" />
      running · {rounds > 0 ? `${rounds} ${rounds === 1 ? "command" : "commands"} · ` : ""}
      {formatElapsed(startedAt === null ? 0 : now - startedAt)} · {formatTokens(tokens)} tokens
    </div>
  );
}

function CheckpointCard({
  rounds,
  tokens,
  onContinue,
  onStop,
}: {
  rounds: number;
  tokens: number;
  onContinue(): void;
  onStop(): void;
}) {
  return (
    <section data-testid="checkpoint-card" className="flex flex-col gap-2 rounded-lg border bg-muted/40 p-3 text-sm">
      <p className="flex items-center gap-2 font-medium">
        <Pause className="size-4" /> Paused after {rounds} {rounds === 1 ? "command" : "commands"} (
        {formatTokens(tokens)} tokens).
      </p>
      <p className="text-xs text-muted-foreground">
        The investigation is still going. Continue to let it keep working, or stop here.
      </p>
      <div className="flex gap-2">
        <Button size="sm" data-testid="checkpoint-continue" onClick={onContinue}>
          Continue
        </Button>
        <Button size="sm" variant="outline" data-testid="checkpoint-stop" onClick={onStop}>
          Stop
        </Button>
      </div>
    </section>
  );
}

function Composer({
  active,
  running,
  usage,
  hasUsage,
  onSend,
  onStop,
  onTyping,
}: {
  active: boolean;
  running: boolean;
  usage: string;
  hasUsage: boolean;
  onSend(text: string): Promise<boolean>;
  onStop(): void;
  onTyping(): void;
}) {
  const [text, setText] = useState("");
  const area = useRef<HTMLTextAreaElement>(null);
  const sendOnEnter = useAppStore((s) => s.preferences.chatSendOnEnter) !== false;
  const pendingPrompt = useAppStore((s) => s.pendingAgentPrompt);
  const consumeAgentPrompt = useAppStore((s) => s.consumeAgentPrompt);

  useEffect(() => {
    if (!active || pendingPrompt === null) return;
    const prompt = consumeAgentPrompt();
    if (prompt === null) return;
    setText((t) => (t === "" ? prompt : `${t.trimEnd()} ${prompt}`));
    area.current?.focus();
  }, [active, pendingPrompt, consumeAgentPrompt]);

  const grow = () => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, MAX_COMPOSER_PX)}px`;
  };
  const submit = () => {
    const t = text;
    setText("");
    requestAnimationFrame(() => {
      if (area.current) area.current.style.height = "auto";
    });
    // A refused message comes back into the empty composer, to send again.
    void onSend(t).then((taken) => {
      if (!taken) setText((now) => (now === "" ? t : now));
    });
  };

  return (
    <div className="border-t p-2">
      <textarea
        ref={area}
        rows={1}
        data-testid="chat-input"
        placeholder={composerPlaceholder(sendOnEnter)}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          onTyping();
          grow();
        }}
        onKeyDown={(e) => {
          if (!isSendKey(e, sendOnEnter)) return;
          if (running || text.trim() === "") {
            if (e.ctrlKey || e.metaKey) e.preventDefault();
            return;
          }
          e.preventDefault();
          submit();
        }}
        className="w-full resize-none rounded-md border bg-background px-2 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
      />
      <div className="mt-1 flex items-center gap-2">
        <span
          data-testid="chat-usage"
          className={cn("text-[11px]", hasUsage ? "text-muted-foreground" : "text-muted-foreground/60")}
        >
          {usage}
        </span>
        <span className="flex-1" />
        {running ? (
          <Button size="xs" variant="outline" data-testid="chat-stop" onClick={onStop}>
            Stop
          </Button>
        ) : (
          <Button size="xs" data-testid="chat-send" disabled={text.trim() === ""} onClick={submit}>
            Send
          </Button>
        )}
      </div>
    </div>
  );
}

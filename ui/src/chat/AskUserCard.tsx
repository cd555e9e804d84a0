import { MessageCircleQuestion, Send } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { commandClient } from "../api";
import { Button } from "../components/ui/button";
import { useAppStore } from "../stores/appStore";
import { answerPlaceholder, isSendKey } from "./chatText";

/** The agent's waiting question for this chat, kept in the store until answered. */
export function AskUserCard({ chatId }: { chatId: string }) {
  const question = useAppStore((s) => s.pendingQuestionByChat[chatId]);
  const setQuestion = useAppStore((s) => s.setChatPendingQuestion);
  const sendOnEnter = useAppStore((s) => s.preferences.chatSendOnEnter) !== false;
  const [answer, setAnswer] = useState("");
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    setAnswer("");
    setBusy(false);
    if (question) input.current?.focus();
  }, [question]);

  if (!question) return null;
  const send = async () => {
    const text = answer.trim();
    if (busy || text === "") return;
    setBusy(true);
    try {
      await commandClient.respondAskUser({ request_id: question.requestId, answer: text });
    } catch {
      // Whatever the outcome, the question is done with.
    }
    setQuestion(chatId, null);
    setAnswer("");
  };

  return (
    <section
      role="region"
      aria-label="AI question"
      data-testid="ask-user-card"
      className="flex flex-col gap-2 rounded-lg border border-primary/40 bg-primary/5 p-3"
    >
      <p className="flex items-start gap-2 text-sm">
        <MessageCircleQuestion className="mt-0.5 size-4 shrink-0 text-primary" />
        <span className="whitespace-pre-wrap">{question.question}</span>
      </p>
      <p data-testid="ask-user-secret-warning" role="alert" className="text-xs text-amber-700 dark:text-amber-300">
        Don't type passwords, keys, or other secrets — your answer is sent to the AI.
      </p>
      <textarea
        ref={input}
        rows={2}
        data-testid="ask-user-input"
        placeholder={answerPlaceholder(sendOnEnter)}
        value={answer}
        onChange={(e) => setAnswer(e.target.value)}
        onKeyDown={(e) => {
          if (!isSendKey(e, sendOnEnter)) return;
          if (busy || answer.trim() === "") {
            if (e.ctrlKey || e.metaKey) e.preventDefault();
            return;
          }
          e.preventDefault();
          void send();
        }}
        className="resize-none rounded-md border bg-background px-2 py-1.5 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
      />
      <div>
        <Button
          size="sm"
          data-testid="ask-user-send"
          disabled={busy || answer.trim() === ""}
          onClick={() => void send()}
        >
          <Send /> Send answer
        </Button>
      </div>
    </section>
  );
}

// The strips under a device sidebar's search: an error the user can dismiss,
// a busy line, and the progress of a run over several devices with its Stop.
import { X } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { Button } from "../components/ui/button";
import { cn } from "../lib/cn";
import { runInTurn, type TurnOutcome } from "../lib/runInTurn";

export function Strip({ children, tone = "muted" }: { children: ReactNode; tone?: "muted" | "error" }) {
  return (
    <div
      role={tone === "error" ? "alert" : "status"}
      className={cn(
        "mx-2 mb-2 flex items-center gap-2 rounded-md px-2 py-1.5 text-xs",
        tone === "error"
          ? "border border-destructive/40 bg-destructive/10 text-red-600 dark:text-red-300"
          : "bg-muted text-muted-foreground",
      )}
    >
      {children}
    </div>
  );
}

export function ErrorStrip({ message, label, onDismiss }: { message: string; label: string; onDismiss: () => void }) {
  return (
    <Strip tone="error">
      <span className="flex-1">{message}</span>
      <button type="button" aria-label={label} onClick={onDismiss}>
        <X className="size-3.5" />
      </button>
    </Strip>
  );
}

export interface TurnBatch {
  done: number;
  total: number;
  stopping: boolean;
}

/** A run over several devices one after another, its progress and its stop. */
export function useTurnBatch() {
  const [batch, setBatch] = useState<TurnBatch | null>(null);
  const stop = useRef(false);
  /** Shows the progress of `work`, which reports each finished item and asks for the stop before the next. */
  const track = async <R,>(
    total: number,
    work: (control: { stopRequested: () => boolean; onDone: (done: number) => void }) => Promise<R>,
  ): Promise<R> => {
    stop.current = false;
    setBatch({ done: 0, total, stopping: false });
    try {
      return await work({
        stopRequested: () => stop.current,
        onDone: (n) => setBatch((b) => (b ? { ...b, done: n } : b)),
      });
    } finally {
      setBatch(null);
    }
  };
  const run = <T extends { id: string }>(
    items: readonly T[],
    step: (item: T) => Promise<unknown>,
  ): Promise<TurnOutcome> => track(items.length, (control) => runInTurn(items, step, control));
  const requestStop = () => {
    stop.current = true;
    setBatch((b) => (b ? { ...b, stopping: true } : b));
  };
  return { batch, run, track, requestStop };
}

/** "<verb>… 2 of 5" with a Stop, or the wait for the current device after it. */
export function BatchStrip({ batch, verb, onStop }: { batch: TurnBatch; verb: string; onStop: () => void }) {
  return (
    <Strip>
      <span className="flex-1">
        {batch.stopping
          ? "Stopping — finishing the current connect…"
          : `${verb}… ${Math.min(batch.done + 1, batch.total)} of ${batch.total}`}
      </span>
      <Button size="xs" variant="outline" disabled={batch.stopping} onClick={onStop}>
        Stop
      </Button>
    </Strip>
  );
}

// Runs a step per device one after another, as the sidebars' "open all"
// actions do: a failure is kept and the next device goes on, and a stop
// asked between steps ends the run before the next one starts.
import { rejectionText } from "./errorText";

export interface TurnFailure {
  deviceId: string;
  message: string;
}

export interface TurnOutcome {
  done: number;
  failures: TurnFailure[];
  stopped: boolean;
}

export async function runInTurn<T extends { id: string }>(
  items: readonly T[],
  step: (item: T) => Promise<unknown>,
  { stopRequested, onDone }: { stopRequested: () => boolean; onDone: (done: number) => void },
): Promise<TurnOutcome> {
  const failures: TurnFailure[] = [];
  let done = 0;
  for (const item of items) {
    if (stopRequested()) return { done, failures, stopped: true };
    try {
      await step(item);
    } catch (e) {
      failures.push({ deviceId: item.id, message: rejectionText(e) });
    }
    done += 1;
    onDone(done);
  }
  return { done, failures, stopped: false };
}

/** What a run opens, as its summary names one and several: "session", "sessions". */
export interface OpenedNoun {
  one: string;
  many: string;
}

/** The toast after opening several devices: failures first, then a stop, else the success. */
export function bulkOpenSummary(
  noun: OpenedNoun,
  opened: number,
  total: number,
  failures: readonly TurnFailure[],
  stopped: boolean,
): { tone: "error" | "info" | "success"; title: string; description?: string } {
  const word = (n: number) => (n === 1 ? noun.one : noun.many);
  if (failures.length > 0) {
    const shown = failures.slice(0, 4).map((f) => `${f.deviceId}: ${f.message}`);
    if (failures.length > 4) shown.push(`…and ${failures.length - 4} more`);
    return {
      tone: "error",
      title: `Opened ${opened} of ${total} ${word(total)}`,
      description: shown.join(" · "),
    };
  }
  if (stopped) return { tone: "info", title: `Stopped — opened ${opened} of ${total} ${noun.many}` };
  return { tone: "success", title: `Opened ${opened} ${word(opened)}` };
}

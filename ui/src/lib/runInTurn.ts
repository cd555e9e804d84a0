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

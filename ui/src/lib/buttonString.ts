// A button-bar string: text with escape codes for Enter, delays, the clipboard
// and raw bytes, read into the steps that run it.

export type ButtonStep = { kind: "bytes"; bytes: Uint8Array } | { kind: "delay"; ms: number } | { kind: "paste" };

const encoder = new TextEncoder();
const isOctal = (c: string | undefined) => c !== undefined && c >= "0" && c <= "7";

export function parseButtonString(value: string): ButtonStep[] {
  const steps: ButtonStep[] = [];
  let run: number[] = [];
  const closeRun = () => {
    if (run.length > 0) steps.push({ kind: "bytes", bytes: Uint8Array.from(run) });
    run = [];
  };
  const addText = (text: string) => run.push(...encoder.encode(text));
  const chars = Array.from(value);
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i]!;
    if (c !== "\\") {
      addText(c);
      continue;
    }
    const next = chars[i + 1];
    if (next === undefined) {
      addText("\\");
      continue;
    }
    i++;
    if (next === "r") run.push(13);
    else if (next === "n") run.push(10);
    else if (next === "e") run.push(27);
    else if (next === "\\") run.push(92);
    else if (next === "p") {
      closeRun();
      steps.push({ kind: "delay", ms: 1000 });
    } else if (next === "v") {
      closeRun();
      steps.push({ kind: "paste" });
    } else if (isOctal(next)) {
      let digits = next;
      while (digits.length < 3 && isOctal(chars[i + 1])) digits += chars[++i];
      run.push(parseInt(digits, 8) % 256);
    } else addText(next);
  }
  closeRun();
  return steps;
}

/** The steps with each clipboard paste replaced by the clipboard's bytes (nothing when empty). */
export function resolveClipboard(steps: readonly ButtonStep[], clipboard: string): ButtonStep[] {
  const bytes = encoder.encode(clipboard);
  return steps.flatMap((s): ButtonStep[] =>
    s.kind !== "paste" ? [s] : bytes.length > 0 ? [{ kind: "bytes", bytes }] : [],
  );
}

/**
 * Whether the resolved steps type more than one line: a carriage return or
 * line feed anywhere but as the very last byte, which is how one command is
 * entered.
 */
export function typesSeveralLines(steps: readonly ButtonStep[]): boolean {
  const runs = steps.filter((s): s is Extract<ButtonStep, { kind: "bytes" }> => s.kind === "bytes");
  return runs.some((run, r) =>
    run.bytes.some((b, i) => (b === 10 || b === 13) && !(r === runs.length - 1 && i === run.bytes.length - 1)),
  );
}

/** The text the resolved steps type, delays left out; for showing it before it is sent. */
export function stepsText(steps: readonly ButtonStep[]): string {
  const decoder = new TextDecoder();
  return steps.map((s) => (s.kind === "bytes" ? decoder.decode(s.bytes) : "")).join("");
}

/**
 * Runs resolved steps in order: each byte run through `send`, each delay
 * through `sleep`. A refused send ends the run.
 */
export async function runSteps(
  steps: readonly ButtonStep[],
  send: (bytes: Uint8Array) => Promise<void>,
  sleep: (ms: number) => Promise<void>,
): Promise<void> {
  for (const step of steps) {
    if (step.kind === "delay") await sleep(step.ms);
    else if (step.kind === "bytes") {
      try {
        await send(step.bytes);
      } catch {
        return;
      }
    }
  }
}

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

/**
 * Runs the steps in order, each awaited: a byte run through `send`, a delay
 * through `sleep`, a clipboard paste through `paste`, which reads the
 * clipboard only when its step is reached and gives the bytes to send
 * (nothing for an empty clipboard) or null to end the run. A refused send
 * ends the run.
 */
export async function runSteps(
  steps: readonly ButtonStep[],
  io: {
    send: (bytes: Uint8Array) => Promise<void>;
    sleep: (ms: number) => Promise<void>;
    paste: () => Promise<Uint8Array | null>;
  },
): Promise<void> {
  for (const step of steps) {
    if (step.kind === "delay") {
      await io.sleep(step.ms);
      continue;
    }
    const bytes = step.kind === "bytes" ? step.bytes : await io.paste();
    if (bytes === null) return;
    if (bytes.length === 0) continue;
    try {
      await io.send(bytes);
    } catch {
      return;
    }
  }
}

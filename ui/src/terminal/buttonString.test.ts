import { describe, expect, it } from "vitest";
import { parseButtonString, runSteps, type ButtonStep } from "./buttonString";

const run = (...b: number[]): ButtonStep => ({ kind: "bytes", bytes: Uint8Array.from(b) });
const text = (t: string): ButtonStep => ({ kind: "bytes", bytes: new TextEncoder().encode(t) });

describe("parseButtonString", () => {
  it.each<[string, ButtonStep[]]>([
    ["show version\\r", [text("show version\r")]],
    ["a\\pb", [text("a"), { kind: "delay", ms: 1000 }, text("b")]],
    ["\\101\\0", [run(65, 0)]],
    ["\\777", [run(255)]],
    ["\\1234", [run(83, 52)]],
    ["\\q", [text("q")]],
    ["end\\", [text("end\\")]],
    ["\\\\n", [text("\\n")]],
    ["\\e[A\\n", [run(27, 91, 65, 10)]],
    ["\\v\\r", [{ kind: "paste" }, run(13)]],
    [
      "\\p\\p",
      [
        { kind: "delay", ms: 1000 },
        { kind: "delay", ms: 1000 },
      ],
    ],
    ["é", [run(0xc3, 0xa9)]],
    ["", []],
  ])("%j", (value, steps) => {
    expect(parseButtonString(value)).toEqual(steps);
  });
});

describe("runSteps", () => {
  const decode = (b: Uint8Array) => new TextDecoder().decode(b);
  /** Runs a string, logging each send, wait and clipboard read; `clipboard` answers the reads in turn. */
  async function runLogged(value: string, clipboard: (string | null)[], refuse?: string) {
    const log: string[] = [];
    const answers = [...clipboard];
    await runSteps(parseButtonString(value), {
      send: async (b) => {
        log.push(`send ${decode(b)}`);
        if (decode(b) === refuse) throw new Error("closed");
      },
      sleep: async (ms) => void log.push(`wait ${ms}`),
      paste: async () => {
        log.push("read clipboard");
        const text = answers.length > 0 ? answers.shift()! : "";
        return text === null ? null : new TextEncoder().encode(text);
      },
    });
    return log;
  }

  it.each<[string, string, (string | null)[], string | undefined, string[]]>([
    ["two lines a second apart", "conf t\\r\\pend\\r", [], undefined, ["send conf t\r", "wait 1000", "send end\r"]],
    [
      "the clipboard read only once its step is reached",
      "a\\pping \\v\\r",
      ["10.0.0.1"],
      undefined,
      ["send a", "wait 1000", "send ping ", "read clipboard", "send 10.0.0.1", "send \r"],
    ],
    [
      "an empty clipboard sends nothing and the run goes on",
      "a\\vb",
      [""],
      undefined,
      ["send a", "read clipboard", "send b"],
    ],
    ["a paste the user turned down ends the run", "a\\vb", [null], undefined, ["send a", "read clipboard"]],
    ["a refused send ends the run", "a\\pb\\pc", [], "b", ["send a", "wait 1000", "send b"]],
  ])("%s", async (_name, value, clipboard, refuse, expected) => {
    expect(await runLogged(value, clipboard, refuse)).toEqual(expected);
  });
});

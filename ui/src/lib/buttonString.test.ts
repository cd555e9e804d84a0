import { describe, expect, it } from "vitest";
import {
  parseButtonString,
  resolveClipboard,
  runSteps,
  stepsText,
  typesSeveralLines,
  type ButtonStep,
} from "./buttonString";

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

describe("multi-line button strings", () => {
  it.each<[string, string, boolean]>([
    ["one command and Enter", "show version\\r", false],
    ["no Enter at all", "show ver", false],
    ["two commands", "conf t\\rhostname r1\\r", true],
    ["a line feed inside", "a\\nb", true],
    ["Enter before a delay and more text", "enable\\r\\psecret\\r", true],
    ["a one-line clipboard", "ping \\v\\r", false],
    ["a multi-line clipboard", "\\v", true],
  ])("%s", (_name, value, several) => {
    const clip = value === "\\v" ? "line1\nline2" : "10.0.0.1";
    expect(typesSeveralLines(resolveClipboard(parseButtonString(value), clip))).toBe(several);
  });

  it("drops a paste of an empty clipboard and shows the text without delays", () => {
    const steps = resolveClipboard(parseButtonString("a\\v\\pb"), "");
    expect(steps).toEqual([text("a"), { kind: "delay", ms: 1000 }, text("b")]);
    expect(stepsText(steps)).toBe("ab");
  });
});

describe("runSteps", () => {
  it("sends and waits in order and stops at the first refused send", async () => {
    const log: string[] = [];
    const steps = resolveClipboard(parseButtonString("a\\pb\\vc"), "");
    await runSteps(
      steps,
      async (b) => {
        log.push(new TextDecoder().decode(b));
        if (log.at(-1) === "b") throw new Error("closed");
      },
      async (ms) => void log.push(`wait ${ms}`),
    );
    expect(log).toEqual(["a", "wait 1000", "b"]);
  });
});

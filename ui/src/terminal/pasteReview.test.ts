import { describe, expect, it } from "vitest";
import {
  UNDO_LIMIT,
  counterText,
  findMatches,
  lineCount,
  needsReview,
  pushUndo,
  replaceAll,
  replaceOne,
  stepIndex,
} from "./pasteReview";

const plain = { matchCase: false, wholeWord: false };

describe("paste review decisions", () => {
  it.each<[string, boolean, number]>([
    ["show version", false, 1],
    ["a\nb", true, 2],
    ["a\r\nb\r\nc", true, 3],
    ["a\rb", true, 2],
    ["a\n", true, 1],
    ["a\nb\r\n", true, 2],
    ["a\n\n", true, 2],
    ["\n", true, 1],
    ["x\n".repeat(2000), true, 2000],
    ["", false, 0],
  ])("%j: review %s, %i lines", (text, review, lines) => {
    expect(needsReview(text)).toBe(review);
    expect(lineCount(text)).toBe(lines);
  });
});

describe("find and replace", () => {
  it.each<[string, string, string, typeof plain, [number, number][]]>([
    ["a dot is literal", "axb a.b", "a.b", plain, [[4, 7]]],
    ["whole word", "vlan10 vlan 10", "vlan", { matchCase: false, wholeWord: true }, [[7, 11]]],
    [
      "case-insensitive by default",
      "Vlan vlan",
      "VLAN",
      plain,
      [
        [0, 4],
        [5, 9],
      ],
    ],
    ["match case", "Vlan vlan", "vlan", { matchCase: true, wholeWord: false }, [[5, 9]]],
    [
      "no overlap",
      "aaaa",
      "aa",
      plain,
      [
        [0, 2],
        [2, 4],
      ],
    ],
    ["empty find", "abc", "", plain, []],
    ["brackets and backslash", "x[1]\\y [1]", "[1]\\", plain, [[1, 5]]],
  ])("%s", (_name, text, find, o, expected) => {
    expect(findMatches(text, find, o).map((m) => [m.start, m.end])).toEqual(expected);
  });

  it("counts and steps with wrap-around, the first press selecting the current match", () => {
    expect(counterText("", [], 0)).toBe("");
    expect(counterText("x", [], 0)).toBe("No matches");
    const three = findMatches("x x x", "x", plain);
    expect(counterText("x", three, 7)).toBe("3 of 3");
    expect(stepIndex(0, 3, 1, false)).toBe(0);
    expect(stepIndex(0, 3, 1, true)).toBe(1);
    expect(stepIndex(2, 3, 1, true)).toBe(0);
    expect(stepIndex(0, 3, -1, true)).toBe(2);
  });

  it("replace on the last match wraps to the first remaining match", () => {
    const text = "a1 a2 a3";
    const matches = findMatches(text, "a", plain);
    const r = replaceOne(text, matches, 2, "b", "a", plain);
    expect(r).toEqual({ text: "a1 a2 b3", index: 0 });
    const r2 = replaceOne(text, matches, 0, "aa", "a", plain);
    expect(r2.text).toBe("aa1 a2 a3");
    expect(findMatches(r2.text, "a", plain)[r2.index]!.start).toBe(4);
  });

  it("replace all and an emptied text", () => {
    const text = "x";
    expect(replaceAll(text, findMatches(text, "x", plain), "")).toBe("");
    expect(replaceAll("a-b-c", findMatches("a-b-c", "-", plain), "\n")).toBe("a\nb\nc");
  });

  it("keeps only the newest twenty undo entries", () => {
    let stack: string[] = [];
    for (let i = 1; i <= 21; i++) stack = pushUndo(stack, `t${i}`);
    expect(stack.length).toBe(UNDO_LIMIT);
    expect(stack[0]).toBe("t2");
    expect(stack.at(-1)).toBe("t21");
  });
});

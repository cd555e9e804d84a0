import { describe, expect, it } from "vitest";
import { splitInlineCode } from "./inlineCode";

describe("backtick spans", () => {
  it.each<[string, [string, boolean][]]>([
    ["plain", [["plain", false]]],
    ["", [["", false]]],
    [
      "missing required `host` column",
      [
        ["missing required ", false],
        ["host", true],
        [" column", false],
      ],
    ],
    [
      "`a` and `b`",
      [
        ["a", true],
        [" and ", false],
        ["b", true],
      ],
    ],
    ["a lone ` stays", [["a lone ` stays", false]]],
    ["``", [["``", false]]],
  ])("%j", (text, pieces) => {
    expect(splitInlineCode(text).map((p) => [p.text, p.code])).toEqual(pieces);
  });
});

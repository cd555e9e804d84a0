import { describe, expect, it } from "vitest";
import { effectiveFontSize } from "./terminalFont";

describe("effectiveFontSize", () => {
  it.each<[number | null, number | null, number]>([
    [40, 15, 32],
    [6, 15, 15],
    [8, 15, 8],
    [null, 15, 15],
    [null, null, 13],
    [14, null, 14],
  ])("device %s, preference %s: %i", (device, preference, size) => {
    expect(effectiveFontSize(device, preference)).toBe(size);
  });
});

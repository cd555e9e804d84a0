import { describe, expect, it } from "vitest";
import { CHAT_PANEL_LIMITS, SIDEBAR_LIMITS, clampWidth, dragWidth, keyWidth } from "./resize";

describe("panel widths", () => {
  it.each([
    [2000, 1000, 500],
    [501.7, 1001, 500],
    [100, 1000, 180],
    [300, 1000, 300],
    // A window too narrow for the minimum still gets the minimum.
    [300, 300, 180],
  ])("sidebar %d in a %d-pixel window is %d", (width, windowWidth, expected) => {
    expect(clampWidth(width, SIDEBAR_LIMITS, windowWidth)).toBe(expected);
  });

  it("drags from the panel's fixed side", () => {
    expect(dragWidth(400, "right", SIDEBAR_LIMITS, 1200)).toBe(400);
    expect(dragWidth(700, "left", CHAT_PANEL_LIMITS, 1200)).toBe(500);
    expect(dragWidth(100, "left", CHAT_PANEL_LIMITS, 1200)).toBe(840);
  });

  it.each<[string, boolean, "left" | "right", number | null]>([
    ["ArrowRight", false, "right", 316],
    ["ArrowRight", true, "right", 364],
    ["ArrowLeft", false, "right", 284],
    ["ArrowLeft", false, "left", 316],
    ["ArrowRight", true, "left", 236],
    ["Home", false, "right", 280],
    ["Enter", false, "right", null],
  ])("%s (shift %s) on a %s-edge handle", (key, shift, edge, expected) => {
    const limits = edge === "right" ? SIDEBAR_LIMITS : { ...CHAT_PANEL_LIMITS, min: 180, fallback: 280 };
    expect(keyWidth(key, shift, 300, edge, limits, 1600)).toBe(expected);
  });

  it("resets to half a narrow window", () => {
    expect(keyWidth("Home", false, 300, "right", SIDEBAR_LIMITS, 500)).toBe(250);
  });
});

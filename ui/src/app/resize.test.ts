import { describe, expect, it } from "vitest";
import {
  CHAT_PANEL_LIMITS,
  SIDEBAR_LIMITS,
  chatPanelWidth,
  clampWidth,
  dragWidth,
  keyWidth,
  sidebarWidth,
  workspaceMin,
} from "./resize";

describe("panel widths", () => {
  it.each([
    [3000, 2000, 1000],
    [1001.7, 2001, 1000],
    [100, 1000, 180],
    [300, 1400, 300],
    // Beside the chat at its narrowest the workspace keeps 480 pixels.
    [300, 1000, 220],
    // A window too narrow for the minimum still gets the minimum.
    [300, 300, 180],
  ])("sidebar %d in a %d-pixel window is %d", (width, windowWidth, expected) => {
    expect(clampWidth(width, SIDEBAR_LIMITS, windowWidth)).toBe(expected);
  });

  it("drags from the panel's fixed side", () => {
    expect(dragWidth(400, "right", SIDEBAR_LIMITS, 1200)).toBe(400);
    expect(dragWidth(432, "right", SIDEBAR_LIMITS, 1200, 32)).toBe(400);
    expect(dragWidth(700, "left", CHAT_PANEL_LIMITS, 1200)).toBe(500);
    expect(dragWidth(660, "left", CHAT_PANEL_LIMITS, 1200, 1160)).toBe(500);
    expect(dragWidth(100, "left", CHAT_PANEL_LIMITS, 1200)).toBe(840);
  });

  it.each<[number | null, number, number]>([
    // Without a choice the sidebar gives way early, for the terminal's sake.
    [null, 1440, 280],
    [null, 1000, 160],
    [null, 700, 160],
    // A chosen width shows up to what leaves the workspace its floor beside the chat.
    [360, 1440, 360],
    [500, 1000, 220],
    [200, 1000, 200],
    [800, 1440, 660],
    [300, 700, 160],
  ])("sidebar chosen %s in a %d-pixel window is %d", (chosen, windowWidth, expected) => {
    expect(sidebarWidth(chosen, windowWidth)).toBe(expected);
  });

  it.each<[number | null, number, number, number]>([
    [null, 1440, 280, 420],
    [600, 1440, 280, 448],
    [null, 1000, 160, 228],
    [null, 1000, 220, 228],
    [null, 800, 160, 228],
  ])(
    "chat chosen %s in a %d-pixel window beside a %d-pixel sidebar is %d",
    (chosen, windowWidth, sidebar, expected) => {
      expect(chatPanelWidth(chosen, windowWidth, sidebar)).toBe(expected);
    },
  );

  it("keeps the workspace's room beside the side panels at their widths", () => {
    for (const windowWidth of [800, 1000, 1280, 1440, 1920]) {
      for (const chosen of [null, 180, 300, 600]) {
        const sidebar = sidebarWidth(chosen, windowWidth);
        const chat = chatPanelWidth(null, windowWidth, sidebar);
        const workspace = windowWidth - 32 - sidebar - 40 - chat;
        expect(workspace, `${windowWidth}/${chosen}`).toBeGreaterThanOrEqual(workspaceMin(windowWidth, sidebar, false));
        if (windowWidth >= 1000) expect(workspace, `${windowWidth}/${chosen}`).toBeGreaterThanOrEqual(480);
      }
    }
    expect(workspaceMin(1000, 160, true)).toBe(380);
    expect(workspaceMin(1440, 280, true)).toBe(640);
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

  it("resets to its share of a narrow window", () => {
    expect(keyWidth("Home", false, 300, "left", CHAT_PANEL_LIMITS, 500)).toBe(350);
  });
});

// The width rules of the resizable side panels.

export type Edge = "left" | "right";

export interface WidthLimits {
  min: number;
  /** The largest share of the window's width the panel may take. */
  maxShare: number;
  /** What the panel leaves at least for the rest of the window. */
  leaves?: number;
  fallback: number;
}

// In a narrow window the side panels shrink down to these widths before the
// workspace (and its terminal) goes below its own minimum.
export const SIDEBAR_SHRINK_MIN = 160;
export const CHAT_PANEL_SHRINK_MIN = 220;
export const SESSION_INFO_SHRINK_MIN = 200;
// The panel switcher and the collapsed strip that stands for a closed right-hand panel.
const SWITCHER_PX = 32;
const CLOSED_PANEL_PX = 40;
// The least the workspace keeps beside a sidebar the user widened.
const WORKSPACE_FLOOR_PX = 480;
// Beside the automatic sidebar, the chat at its narrowest leaves the workspace this much more than its floor.
const WORKSPACE_SLACK_PX = 8;

/** A chosen sidebar leaves the switcher, the session info strip, the chat at its narrowest and the workspace's floor. */
export const SIDEBAR_LIMITS: WidthLimits = {
  min: 180,
  maxShare: 0.5,
  leaves: SWITCHER_PX + CLOSED_PANEL_PX + CHAT_PANEL_SHRINK_MIN + WORKSPACE_SLACK_PX + WORKSPACE_FLOOR_PX,
  fallback: 280,
};
export const CHAT_PANEL_LIMITS: WidthLimits = { min: 320, maxShare: 0.7, fallback: 420 };

/** The right-hand panels give up their width long before anything else does. */
export const PANEL_SHRINK = 100;
// What the automatic sidebar leaves for the rest of a narrow window: the
// panel switcher, the session info strip, the chat at its narrowest and the
// workspace's minimum.
const SIDEBAR_ROOM_PX = 840;

/**
 * The sidebar's width in a window `windowWidth` wide: the one the user chose
 * (null: none), narrowed by the window alone, so that opening or closing
 * another panel never changes it. Without a choice it gives way early, for
 * the terminal's sake; a chosen width gives way only to keep the workspace's
 * floor beside the chat at its narrowest.
 */
export function sidebarWidth(chosen: number | null, windowWidth: number): number {
  const width =
    chosen === null
      ? Math.min(SIDEBAR_LIMITS.fallback, windowWidth - SIDEBAR_ROOM_PX)
      : Math.min(chosen, windowWidth * SIDEBAR_LIMITS.maxShare, windowWidth - (SIDEBAR_LIMITS.leaves ?? 0));
  return Math.floor(Math.max(SIDEBAR_SHRINK_MIN, width));
}

/**
 * What the workspace keeps before the right-hand panels go below their own
 * widths, beside a sidebar `sidebar` wide: room for two panes side by side,
 * and what the window leaves beside the side panels at their narrowest, so
 * that opening Session info never pushes the chat out of the window.
 */
export function workspaceMin(windowWidth: number, sidebar: number, sessionInfoOpen: boolean): number {
  const beside =
    SWITCHER_PX +
    sidebar +
    CHAT_PANEL_SHRINK_MIN +
    WORKSPACE_SLACK_PX +
    (sessionInfoOpen ? SESSION_INFO_SHRINK_MIN : CLOSED_PANEL_PX);
  return Math.floor(Math.max(0, Math.min(640, windowWidth * 0.58, windowWidth - beside)));
}

/**
 * The chat panel's width: the chosen one, narrowed by the window and the
 * sidebar's width (never by whether the sidebar is collapsed), down to what
 * leaves the workspace its minimum. Session info, when open, takes its room
 * from the chat and the workspace by their flex shrink.
 */
export function chatPanelWidth(chosen: number | null, windowWidth: number, sidebar: number): number {
  const room = windowWidth - SWITCHER_PX - sidebar - CLOSED_PANEL_PX - workspaceMin(windowWidth, sidebar, false);
  return Math.floor(Math.max(CHAT_PANEL_SHRINK_MIN, Math.min(chosen ?? CHAT_PANEL_LIMITS.fallback, room)));
}

/** The widest a drag or a key makes the panel; never below its minimum. */
export function maxWidth(limits: WidthLimits, windowWidth: number): number {
  const max = Math.min(windowWidth * limits.maxShare, windowWidth - (limits.leaves ?? 0));
  return Math.floor(Math.max(limits.min, max));
}

export function clampWidth(width: number, limits: WidthLimits, windowWidth: number): number {
  return Math.floor(Math.max(limits.min, Math.min(width, maxWidth(limits, windowWidth))));
}

/**
 * The width a drag gives: measured from the panel's fixed side (`anchor`,
 * by default the window's edge) to the pointer.
 */
export function dragWidth(
  pointerX: number,
  edge: Edge,
  limits: WidthLimits,
  windowWidth: number,
  anchor = edge === "right" ? 0 : windowWidth,
): number {
  return clampWidth(edge === "right" ? pointerX - anchor : anchor - pointerX, limits, windowWidth);
}

/**
 * The width after a key press on the handle, or null when the key is not
 * the handle's. The arrow pointing away from the panel widens it.
 */
export function keyWidth(
  key: string,
  shift: boolean,
  current: number,
  edge: Edge,
  limits: WidthLimits,
  windowWidth: number,
): number | null {
  if (key === "Home") return clampWidth(limits.fallback, limits, windowWidth);
  const step = shift ? 64 : 16;
  const widen = edge === "right" ? "ArrowRight" : "ArrowLeft";
  const narrow = edge === "right" ? "ArrowLeft" : "ArrowRight";
  if (key === widen) return clampWidth(current + step, limits, windowWidth);
  if (key === narrow) return clampWidth(current - step, limits, windowWidth);
  return null;
}

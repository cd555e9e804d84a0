// The width rules of the resizable side panels.

export type Edge = "left" | "right";

export interface WidthLimits {
  min: number;
  /** The largest share of the window's width the panel may take. */
  maxShare: number;
  fallback: number;
}

export const SIDEBAR_LIMITS: WidthLimits = { min: 180, maxShare: 0.5, fallback: 280 };
export const CHAT_PANEL_LIMITS: WidthLimits = { min: 320, maxShare: 0.7, fallback: 420 };

// In a narrow window the side panels shrink down to these widths before the
// workspace (and its terminal) goes below its own minimum.
export const SIDEBAR_SHRINK_MIN = 160;
export const CHAT_PANEL_SHRINK_MIN = 220;
export const SESSION_INFO_SHRINK_MIN = 200;
// The collapsed strip that stands for a closed right-hand panel.
const CLOSED_PANEL_PX = 40;
const WORKSPACE_ROOM_PX = 460;

/**
 * The workspace's least width: what the window leaves beside the side panels
 * at their narrowest, so that opening Session info never pushes the chat
 * out of the window.
 */
export const workspaceMin = (sessionInfoOpen: boolean): string =>
  `min(40rem, 58vw, calc(100vw - ${WORKSPACE_ROOM_PX + (sessionInfoOpen ? SESSION_INFO_SHRINK_MIN - CLOSED_PANEL_PX : 0)}px))`;
/** The right-hand panels give up their width long before anything else does. */
export const PANEL_SHRINK = 100;
// What the sidebar leaves for the rest of a narrow window: the panel
// switcher, the session info strip, the chat at its narrowest and the
// workspace's minimum.
const SIDEBAR_ROOM_PX = 840;

/**
 * The sidebar's width: its own, narrowed by the window alone, so that
 * opening or closing a right-hand panel never changes it.
 */
export const sidebarWidthCss = (width: number): string =>
  `min(${width}px, max(${SIDEBAR_SHRINK_MIN}px, 100vw - ${SIDEBAR_ROOM_PX}px))`;

export function clampWidth(width: number, limits: WidthLimits, windowWidth: number): number {
  return Math.floor(Math.max(limits.min, Math.min(width, windowWidth * limits.maxShare)));
}

/** The width a drag gives: measured from the panel's fixed side to the pointer. */
export function dragWidth(pointerX: number, edge: Edge, limits: WidthLimits, windowWidth: number): number {
  return clampWidth(edge === "right" ? pointerX : windowWidth - pointerX, limits, windowWidth);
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

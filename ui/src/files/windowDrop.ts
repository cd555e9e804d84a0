// What the desktop window's drag notifications mean for a files tab: during
// a drag of rows between the panes they light the accepting pane and may
// carry the drop; otherwise they are files from other programs, shown by the
// overlay and uploaded when dropped on the tab.
import type { PhysicalPosition, WindowDragEvent } from "../api";
import type { FilesSide } from "../stores/files";

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface TabLayout {
  /** The side a drag of rows in progress came from; null when none runs. */
  dragSide: FilesSide | null;
  /** Where the tab and its panes are, in CSS pixels (null: not laid out). */
  tab: Box | null;
  panes: Record<FilesSide, Box | null>;
  devicePixelRatio: number;
}

export type WindowDragOutcome =
  /** The accepting pane the pointer is over during a drag of rows, or none. */
  | { kind: "ring"; side: FilesSide | null }
  /** A drag of rows dropped on the accepting pane. */
  | { kind: "dropRows"; onto: FilesSide }
  /** The overlay for files from other programs, with their paths; null hides it. */
  | { kind: "overlay"; paths: string[] | null }
  /** Files from other programs dropped on the tab. */
  | { kind: "upload"; paths: string[] };

const otherSide = (side: FilesSide): FilesSide => (side === "local" ? "remote" : "local");

/** The position in CSS pixels; a ratio that is not a positive number counts as 1. */
export function cssPoint(position: PhysicalPosition, devicePixelRatio: number): { x: number; y: number } {
  const ratio = Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { x: position.x / ratio, y: position.y / ratio };
}

export function contains(box: Box | null, point: { x: number; y: number }): boolean {
  return box !== null && point.x >= box.left && point.x < box.right && point.y >= box.top && point.y < box.bottom;
}

export function windowDragOutcome(event: WindowDragEvent, layout: TabLayout): WindowDragOutcome {
  if (layout.dragSide !== null) {
    // Only the other pane accepts rows; a drop back on their own pane, or
    // elsewhere on the tab, is no transfer.
    const target = otherSide(layout.dragSide);
    if (event.type === "leave") return { kind: "ring", side: null };
    const over = contains(layout.panes[target], cssPoint(event.position, layout.devicePixelRatio));
    if (event.type === "drop") return over ? { kind: "dropRows", onto: target } : { kind: "ring", side: null };
    return { kind: "ring", side: over ? target : null };
  }
  if (event.type === "leave") return { kind: "overlay", paths: null };
  const over = event.paths.length > 0 && contains(layout.tab, cssPoint(event.position, layout.devicePixelRatio));
  if (event.type === "drop") return over ? { kind: "upload", paths: event.paths } : { kind: "overlay", paths: null };
  return { kind: "overlay", paths: over ? event.paths : null };
}

/**
 * Whether the end of a drag of rows that no drop has taken yet counts as a
 * drop on the accepting pane: only when the window last saw the pointer over
 * that pane and the drag was not cancelled.
 */
export function dropsAtDragEnd(ringSide: FilesSide | null, dragSide: FilesSide, dropEffect: string): boolean {
  return ringSide === otherSide(dragSide) && dropEffect !== "none";
}

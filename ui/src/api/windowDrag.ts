// The desktop window's notifications of a drag over the page: the local paths
// it carries (files dragged in from other programs; none for a drag the page
// started itself) and the pointer's position in physical pixels, relative to
// the page's top left corner. The served page has no window, so there the
// subscription simply never fires.
import { useEffect, useRef } from "react";
import type { Listen } from "./bridge";
import { subscribe } from "./subscribe";
import { isRecord } from "./transport";

export const WINDOW_DRAG_EVENTS = {
  enter: "window:drag-enter",
  over: "window:drag-over",
  drop: "window:drag-drop",
  leave: "window:drag-leave",
} as const;

export interface PhysicalPosition {
  x: number;
  y: number;
}

export type WindowDragEvent =
  { type: "enter" | "over" | "drop"; paths: string[]; position: PhysicalPosition } | { type: "leave" };

/** The notification an event's payload stands for; null for a payload of another shape. */
export function readWindowDragEvent(type: WindowDragEvent["type"], payload: unknown): WindowDragEvent | null {
  if (type === "leave") return { type };
  if (!isRecord(payload) || !Array.isArray(payload.paths) || !isRecord(payload.position)) return null;
  const { x, y } = payload.position;
  if (typeof x !== "number" || typeof y !== "number" || !Number.isFinite(x) || !Number.isFinite(y)) return null;
  if (!payload.paths.every((p): p is string => typeof p === "string")) return null;
  return { type, paths: [...payload.paths], position: { x, y } };
}

/** Subscribes `handler` to the window's drag notifications; returns the function that ends it. */
export function subscribeWindowDrag(handler: (event: WindowDragEvent) => void, listen?: Listen): () => void {
  const ends = (Object.keys(WINDOW_DRAG_EVENTS) as WindowDragEvent["type"][]).map((type) =>
    subscribe(
      WINDOW_DRAG_EVENTS[type],
      (e) => {
        const event = readWindowDragEvent(type, e.payload);
        if (event) handler(event);
      },
      listen,
    ),
  );
  return () => ends.forEach((end) => end());
}

/** The window's drag notifications while `enabled` holds and the calling component is mounted. */
export function useWindowDrag(enabled: boolean, handler: (event: WindowDragEvent) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => (enabled ? subscribeWindowDrag((e) => latest.current(e)) : undefined), [enabled]);
}

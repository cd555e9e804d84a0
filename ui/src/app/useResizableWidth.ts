import { useCallback, useEffect, useRef, type KeyboardEvent, type MouseEvent } from "react";
import { clampWidth, dragWidth, keyWidth, type Edge, type WidthLimits } from "./resize";

const DRAG_CLASSES = ["cursor-col-resize", "select-none"];

/** `reset`, when given, is what a double-click or Home does instead of taking the fallback width. */
export function useResizableWidth(
  edge: Edge,
  limits: WidthLimits,
  setWidth: (width: number) => void,
  reset?: () => void,
) {
  const stopDrag = useRef<(() => void) | null>(null);
  useEffect(() => () => stopDrag.current?.(), []);

  const onMouseDown = useCallback(
    (event: MouseEvent) => {
      event.preventDefault();
      document.body.classList.add(...DRAG_CLASSES);
      // The handle lies in its panel, whose fixed side the width is measured from.
      const panel = (event.currentTarget as HTMLElement).parentElement?.getBoundingClientRect();
      const anchor = panel ? (edge === "right" ? panel.left : panel.right) : undefined;
      const move = (e: globalThis.MouseEvent) =>
        setWidth(dragWidth(e.clientX, edge, limits, window.innerWidth, anchor));
      const up = () => stop();
      const stop = () => {
        document.body.classList.remove(...DRAG_CLASSES);
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", up);
        stopDrag.current = null;
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
      stopDrag.current = stop;
    },
    [edge, limits, setWidth],
  );

  const resetWidth = useCallback(
    () => (reset ? reset() : setWidth(clampWidth(limits.fallback, limits, window.innerWidth))),
    [limits, setWidth, reset],
  );

  const onKeyDown = useCallback(
    (event: KeyboardEvent, current: number) => {
      if (event.key === "Home" && reset) {
        event.preventDefault();
        reset();
        return;
      }
      const next = keyWidth(event.key, event.shiftKey, current, edge, limits, window.innerWidth);
      if (next === null) return;
      event.preventDefault();
      setWidth(next);
    },
    [edge, limits, setWidth, reset],
  );

  return { onMouseDown, onDoubleClick: resetWidth, onKeyDown };
}

import { useCallback, useEffect, useRef, type KeyboardEvent, type MouseEvent } from "react";
import { clampWidth, dragWidth, keyWidth, type Edge, type WidthLimits } from "./resize";

const DRAG_CLASSES = ["cursor-col-resize", "select-none"];

export function useResizableWidth(edge: Edge, limits: WidthLimits, setWidth: (width: number) => void) {
  const stopDrag = useRef<(() => void) | null>(null);
  useEffect(() => () => stopDrag.current?.(), []);

  const onMouseDown = useCallback(
    (event: MouseEvent) => {
      event.preventDefault();
      document.body.classList.add(...DRAG_CLASSES);
      const move = (e: globalThis.MouseEvent) => setWidth(dragWidth(e.clientX, edge, limits, window.innerWidth));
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

  const onDoubleClick = useCallback(
    () => setWidth(clampWidth(limits.fallback, limits, window.innerWidth)),
    [limits, setWidth],
  );

  const onKeyDown = useCallback(
    (event: KeyboardEvent, current: number) => {
      const next = keyWidth(event.key, event.shiftKey, current, edge, limits, window.innerWidth);
      if (next === null) return;
      event.preventDefault();
      setWidth(next);
    },
    [edge, limits, setWidth],
  );

  return { onMouseDown, onDoubleClick, onKeyDown };
}

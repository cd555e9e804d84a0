import { cn } from "../lib/cn";
import { maxWidth, type Edge, type WidthLimits } from "./resize";
import { useResizableWidth } from "./useResizableWidth";
import { useWindowWidth } from "./usePanelWidths";

/** An 8-pixel focusable separator straddling a panel's inner border. */
export function ResizeHandle({
  edge,
  limits,
  width,
  setWidth,
  reset,
  label,
  testId,
}: {
  /** The panel's side that the handle sits on. */
  edge: Edge;
  limits: WidthLimits;
  width: number;
  setWidth(width: number): void;
  /** What a double-click or Home does instead of taking the fallback width. */
  reset?: () => void;
  label: string;
  testId: string;
}) {
  const { onMouseDown, onDoubleClick, onKeyDown } = useResizableWidth(edge, limits, setWidth, reset);
  const windowWidth = useWindowWidth();
  return (
    <div
      role="separator"
      tabIndex={0}
      aria-label={label}
      aria-orientation="vertical"
      aria-valuenow={width}
      aria-valuemin={limits.min}
      aria-valuemax={maxWidth(limits, windowWidth)}
      data-testid={testId}
      title="Drag to resize · double-click to reset"
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
      onKeyDown={(e) => onKeyDown(e, width)}
      className={cn(
        "group absolute inset-y-0 z-20 w-2 cursor-col-resize outline-none",
        edge === "right" ? "-right-1" : "-left-1",
      )}
    >
      <div className="mx-auto h-full w-px bg-transparent transition-colors group-hover:bg-primary/60 group-focus-visible:bg-primary" />
    </div>
  );
}

// A row of tabs that scrolls sideways without a scroll bar, with arrow buttons
// once its tabs overflow, and that keeps the active tab in view.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { cn } from "../../lib/cn";

export function useHorizontalScroller(ref: RefObject<HTMLElement>) {
  const [edges, setEdges] = useState({ left: false, right: false });
  const update = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    const left = el.scrollLeft > 1;
    const right = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
    setEdges((e) => (e.left === left && e.right === right ? e : { left, right }));
  }, [ref]);
  useEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    update();
    el.addEventListener("scroll", update, { passive: true });
    const resize = new ResizeObserver(update);
    resize.observe(el);
    const mutation = new MutationObserver(update);
    mutation.observe(el, { childList: true, subtree: true, characterData: true, attributes: true });
    return () => {
      el.removeEventListener("scroll", update);
      resize.disconnect();
      mutation.disconnect();
    };
  }, [ref, update]);
  const scrollBy = (direction: -1 | 1) => {
    const el = ref.current;
    if (el) el.scrollBy({ left: direction * Math.max(120, el.clientWidth * 0.6), behavior: "smooth" });
  };
  return { canScrollLeft: edges.left, canScrollRight: edges.right, scrollBy };
}

export function ScrollArrowButton({
  direction,
  disabled,
  onClick,
  what = "tabs",
}: {
  direction: "left" | "right";
  disabled: boolean;
  onClick(): void;
  /** What the row holds, for the label: "Scroll tabs left". */
  what?: string;
}) {
  const Icon = direction === "left" ? ChevronLeft : ChevronRight;
  return (
    <button
      type="button"
      aria-label={`Scroll ${what} ${direction}`}
      title={`Scroll ${what} ${direction}`}
      disabled={disabled}
      onClick={onClick}
      className="flex h-full w-6 shrink-0 items-center justify-center text-muted-foreground hover:text-foreground disabled:opacity-30"
    >
      <Icon className="size-4" />
    </button>
  );
}

/** `activeKey` changes bring the element marked `data-active="true"` into view. */
export function ScrollableTabStrip({
  children,
  activeKey,
  className,
  testId,
  role,
}: {
  children: ReactNode;
  activeKey: string | null;
  className?: string;
  /** The test identifier of the scrolling row. */
  testId?: string;
  role?: string;
}) {
  const row = useRef<HTMLDivElement>(null);
  const { canScrollLeft, canScrollRight, scrollBy } = useHorizontalScroller(row);
  const reveal = useCallback(() => {
    const el = row.current;
    const active = el?.querySelector<HTMLElement>('[data-active="true"]');
    if (!el || !active) return;
    const left = active.offsetLeft - el.offsetLeft;
    const right = left + active.offsetWidth;
    if (left < el.scrollLeft) el.scrollLeft = left;
    else if (right > el.scrollLeft + el.clientWidth) el.scrollLeft = right - el.clientWidth;
  }, []);
  useLayoutEffect(reveal, [activeKey, reveal]);
  // A narrower strip keeps the active tab in view too.
  useEffect(() => {
    const el = row.current;
    if (!el) return undefined;
    let width = el.clientWidth;
    const resize = new ResizeObserver(() => {
      if (el.clientWidth < width) reveal();
      width = el.clientWidth;
    });
    resize.observe(el);
    return () => resize.disconnect();
  }, [reveal]);
  const arrows = canScrollLeft || canScrollRight;
  return (
    <div className={cn("flex min-w-0 items-stretch", className)}>
      {arrows ? <ScrollArrowButton direction="left" disabled={!canScrollLeft} onClick={() => scrollBy(-1)} /> : null}
      <div
        ref={row}
        role={role}
        data-testid={testId}
        className="flex min-w-0 flex-1 items-stretch overflow-x-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
      >
        {children}
      </div>
      {arrows ? <ScrollArrowButton direction="right" disabled={!canScrollRight} onClick={() => scrollBy(1)} /> : null}
    </div>
  );
}

/** A row that scrolls sideways without a scroll bar, with arrows at its ends once its contents overflow. */
export function HorizontalScrollRow({
  children,
  what,
  testId,
  className,
}: {
  children: ReactNode;
  /** What the row holds, for the arrows' labels. */
  what: string;
  testId?: string;
  className?: string;
}) {
  const row = useRef<HTMLDivElement>(null);
  const { canScrollLeft, canScrollRight, scrollBy } = useHorizontalScroller(row);
  const arrows = canScrollLeft || canScrollRight;
  return (
    <>
      {arrows ? (
        <ScrollArrowButton what={what} direction="left" disabled={!canScrollLeft} onClick={() => scrollBy(-1)} />
      ) : null}
      <div
        ref={row}
        data-testid={testId}
        className={cn("min-w-0 flex-1 overflow-x-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden", className)}
      >
        {children}
      </div>
      {arrows ? (
        <ScrollArrowButton what={what} direction="right" disabled={!canScrollRight} onClick={() => scrollBy(1)} />
      ) : null}
    </>
  );
}

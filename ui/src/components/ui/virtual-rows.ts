// A long list drawn a screenful at a time: rows of one height in a scrolling element.
import { useVirtualizer } from "@tanstack/react-virtual";
import type { RefObject } from "react";

export function useVirtualRows(
  count: number,
  scrollElement: RefObject<HTMLElement>,
  rowHeight: number,
  overscan: number,
) {
  return useVirtualizer({
    count,
    getScrollElement: () => scrollElement.current,
    estimateSize: () => rowHeight,
    overscan,
  });
}

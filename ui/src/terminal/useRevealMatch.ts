// Selects a match in the paste's text area and scrolls it into the middle.
import { useEffect, type RefObject } from "react";
import type { MatchToSelect } from "./usePasteFind";

export function useRevealMatch(area: RefObject<HTMLTextAreaElement>, select: MatchToSelect | null, text: string) {
  useEffect(() => {
    const el = area.current;
    if (!select || !el) return;
    try {
      el.setSelectionRange(select.match.start, select.match.end);
      const before = text.slice(0, select.match.start);
      const n = (before.match(/\n/g) ?? []).length;
      const lh = parseFloat(getComputedStyle(el).lineHeight);
      const lineHeight = lh > 0 ? lh : 16;
      el.scrollTop = Math.max(0, n * lineHeight - Math.max(0, el.clientHeight / 2 - lineHeight / 2));
      const lineStart = before.slice(before.lastIndexOf("\n") + 1);
      if (lineStart === "") el.scrollLeft = 0;
      else {
        const ctx = document.createElement("canvas").getContext("2d");
        if (ctx) {
          ctx.font = getComputedStyle(el).font;
          el.scrollLeft = Math.max(0, ctx.measureText(lineStart).width - el.clientWidth / 3);
        }
      }
    } catch {
      // Selecting is a courtesy; the text is what counts.
    }
  }, [select]); // eslint-disable-line react-hooks/exhaustive-deps
}

// Tells the backend how far the pane has drawn a session's output, so that
// the session reads at the page's pace.
import { useEffect, useMemo, type RefObject } from "react";
import { drawnReporter } from "../api";
import type { XtermHandle } from "../components/terminal/XtermView";

/** Reports `end` as drawn once the widget has parsed what was written so far. */
export function useDrawnOutput(term: RefObject<XtermHandle>, sessionId: string): (end: number) => void {
  const reporter = useMemo(() => drawnReporter(sessionId), [sessionId]);
  useEffect(() => {
    reporter.announce();
    return () => reporter.stop();
  }, [reporter]);
  // A highlighted line's tail held for a moment counts as drawn with it.
  return (end: number) => {
    if (term.current) term.current.whenParsed(() => reporter.drawnUpTo(end));
    else reporter.drawnUpTo(end);
  };
}

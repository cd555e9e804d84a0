// A session's output on its way to the widget: as bytes, or as text through
// the highlighter; the end of the session; a reattached tab's replay; and a
// clean screen for a new session id after a reconnect.
import { useEffect, useMemo, useRef, type RefObject } from "react";
import { backendEvents, takeReplay, useBackendEvent } from "../../../api";
import type { XtermHandle } from "../../../components/terminal/XtermView";
import { decodeBase64 } from "../../../lib/base64";
import { OutputHighlighter, highlightRulesFor } from "../../../lib/highlighter";
import { appStore } from "../../../stores/appStore";
import { useDrawnOutput } from "./useDrawnOutput";

const FLUSH_MS = 30;

export function useSessionOutput(
  term: RefObject<XtermHandle>,
  {
    sessionId,
    highlight,
    vendor,
  }: {
    sessionId: string;
    highlight: boolean;
    vendor: string | undefined;
  },
  on: {
    /** The session ended, for this reason. */
    closed(reason: string): void;
    /** A new session id took over the pane. */
    restarted(): void;
  },
): void {
  const highlighter = useMemo(() => new OutputHighlighter(), []);
  const decoder = useRef(new TextDecoder("utf-8", { fatal: false }));
  const flushTimer = useRef<number | undefined>(undefined);
  const textMode = useRef(false);
  const live = useRef({ highlight });
  live.current = { highlight };
  const reportDrawn = useDrawnOutput(term, sessionId);

  useEffect(() => {
    highlighter.setRules(highlightRulesFor(vendor));
  }, [highlighter, vendor]);

  const restarted = useRef(on.restarted);
  restarted.current = on.restarted;
  const firstId = useRef(sessionId);
  useEffect(() => {
    if (firstId.current === sessionId) return;
    firstId.current = sessionId;
    restarted.current();
    highlighter.reset();
    term.current?.clear();
    decoder.current = new TextDecoder("utf-8", { fatal: false });
    textMode.current = false;
    term.current?.setInputEnabled(true);
  }, [sessionId, highlighter, term]);

  useEffect(() => {
    const replay = takeReplay(sessionId);
    if (replay) term.current?.write(replay);
  }, [sessionId, term]);

  useEffect(() => () => window.clearTimeout(flushTimer.current), []);

  const writeOut = (text: string) => {
    if (text !== "") term.current?.write(text);
  };

  useBackendEvent(backendEvents.ptyOutput(sessionId), (e) => {
    const bytes = decodeBase64(e.payload.data_b64);
    if (!bytes) return;
    if (!live.current.highlight) {
      // Unhighlighted output goes to the widget as bytes; it joins split characters itself.
      if (textMode.current) {
        writeOut(highlighter.feed(decoder.current.decode(), false));
        textMode.current = false;
      }
      term.current?.write(bytes);
      reportDrawn(e.payload.end);
      return;
    }
    textMode.current = true;
    const text = decoder.current.decode(bytes, { stream: true });
    writeOut(highlighter.feed(text, true));
    reportDrawn(e.payload.end);
    window.clearTimeout(flushTimer.current);
    flushTimer.current = window.setTimeout(() => writeOut(highlighter.flush()), FLUSH_MS);
  });

  useBackendEvent(backendEvents.ptyClosed(sessionId), (e) => {
    on.closed(e.payload.reason);
    writeOut(highlighter.feed(decoder.current.decode(), live.current.highlight));
    writeOut(highlighter.flush());
    term.current?.setInputEnabled(false);
    appStore.getState().markSessionEnded(sessionId);
  });
}

// A session's output on its way to the widget: as bytes, or as text through
// the highlighter; the end of the session; a reattached tab's replay; a
// replay of the kept output when the page missed some (it stalled); and a
// clean screen for a new session id after a reconnect.
import { useEffect, useMemo, useRef, type RefObject } from "react";
import { backendEvents, commandClient, takeReplay, useBackendEvent } from "../api";
import type { XtermHandle } from "../components/terminal/XtermView";
import { decodeBase64 } from "../lib/base64";
import { OutputHighlighter, highlightRulesFor } from "./highlighter";
import { appStore } from "../stores/appStore";
import { useDrawnOutput } from "./useDrawnOutput";

const FLUSH_MS = 30;

/**
 * The part of a live chunk marked `end` that a replay ending at `replayedTo`
 * does not hold already; null when it holds all of it.
 */
export function freshAfterReplay(bytes: Uint8Array, end: number, replayedTo: number): Uint8Array | null {
  const fresh = end - replayedTo;
  if (fresh <= 0) return null;
  return fresh < bytes.length ? bytes.subarray(bytes.length - fresh) : bytes;
}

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

  // After a replay: the mark it ends at, up to which live output is in it.
  const replayedTo = useRef<number | null>(null);
  const replaying = useRef<"idle" | "busy" | "again">("idle");
  const replay = async () => {
    if (replaying.current !== "idle") {
      replaying.current = "again";
      return;
    }
    // Bounded: another round only for a skip told while one ran.
    for (let round = 0; round < 8; round++) {
      replaying.current = "busy";
      const kept = await commandClient.terminalReplay(sessionId).catch(() => null);
      const bytes = kept ? decodeBase64(kept.data_b64) : null;
      if (kept && bytes) {
        window.clearTimeout(flushTimer.current);
        highlighter.reset();
        decoder.current = new TextDecoder("utf-8", { fatal: false });
        textMode.current = false;
        term.current?.clear();
        term.current?.write(bytes);
        replayedTo.current = kept.end;
        reportDrawn(kept.end);
      }
      if (replaying.current === "busy") break;
    }
    replaying.current = "idle";
  };

  useBackendEvent(backendEvents.ptySkipped(sessionId), () => {
    void replay();
  });

  const writeOut = (text: string) => {
    if (text !== "") term.current?.write(text);
  };

  useBackendEvent(backendEvents.ptyOutput(sessionId), (e) => {
    let bytes = decodeBase64(e.payload.data_b64);
    if (!bytes) return;
    if (replayedTo.current !== null) {
      // What the replay holds already is not shown twice.
      const fresh = freshAfterReplay(bytes, e.payload.end, replayedTo.current);
      if (!fresh) return;
      bytes = fresh;
      replayedTo.current = null;
    }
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

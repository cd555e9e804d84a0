// One interactive session in a terminal widget: output events to the screen
// (through the highlighter), keys and pastes to the session, the size kept in
// step, search, reconnect on Enter after the end, and the pane's buttons.
import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  commandClient,
  disconnectAndRemove,
  drawnReporter,
  emit,
  frameworkClient,
  useBackendEvent,
  useDevices,
  useReconnectConsole,
  useReconnectSession,
  useRestartLocalShell,
  takeReplay,
  type SessionClosed,
  type SessionData,
} from "../../api";
import { XtermView, releaseTerminal, type SearchResult, type XtermHandle } from "../../components/terminal/XtermView";
import { Button } from "../../components/ui/button";
import { Input } from "../../components/ui/input";
import { frameTakesFromTerminal } from "../../frame/shortcuts";
import { themeById } from "../../frame/themes";
import { decodeBase64, textToBase64 } from "../../lib/base64";
import { rejectionText } from "../../lib/errorText";
import { OutputHighlighter, highlightRulesFor } from "../../lib/highlighter";
import { needsReview } from "../../lib/pasteReview";
import { effectiveFontSize } from "../../lib/terminalFont";
import { toastError, toastInfo } from "../../lib/toast";
import { deviceColorCss, terminalFontStack } from "../../stores/preferences";
import { appStore, useAppStore } from "../../stores/appStore";
import { ConfirmDialog } from "./ConfirmDialog";
import { PasteReviewDialog } from "./PasteReviewDialog";
import { isMacPlatform } from "../../lib/platform";

const FLUSH_MS = 30;
const RESIZE_MS = 100;

export interface TerminalPaneProps {
  sessionId: string;
  deviceId: string;
  /** The session's name in the tab strip, which tells panes of one device apart. */
  label: string;
  ended: boolean;
  active: boolean;
  multiPane: boolean;
  onMoveOut?: () => void;
  isLocal: boolean;
}

export function TerminalPane({
  sessionId,
  deviceId,
  label,
  ended,
  active,
  multiPane,
  onMoveOut,
  isLocal,
}: TerminalPaneProps) {
  const term = useRef<XtermHandle>(null);
  const devices = useDevices();
  const device = devices.data?.find((d) => d.id === deviceId);
  const prefs = useAppStore((s) => s.preferences);
  const setActivePane = useAppStore((s) => s.setActivePane);
  const highlight = device?.syntax_highlighting === true;
  const quickCopy = device?.quick_copy_paste === true;
  const isConsole = deviceId.startsWith("console-");

  const [status, setStatus] = useState<string | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchText, setSearchText] = useState("");
  const [searchResult, setSearchResult] = useState<SearchResult | null>(null);
  const [pasteText, setPasteText] = useState<string | null>(null);
  const [confirmDisconnect, setConfirmDisconnect] = useState(false);
  const reconnect = useReconnectSession();
  const restart = useRestartLocalShell();
  const reconnectConsole = useReconnectConsole();
  const reconnecting = reconnect.isPending || restart.isPending || reconnectConsole.isPending;

  const highlighter = useMemo(() => new OutputHighlighter(), []);
  const decoder = useRef(new TextDecoder("utf-8", { fatal: false }));
  const flushTimer = useRef<number | undefined>(undefined);
  const resizeTimer = useRef<number | undefined>(undefined);
  const textMode = useRef(false);
  const live = useRef({ sessionId, ended, highlight });
  live.current = { sessionId, ended, highlight };
  const reporter = useMemo(() => drawnReporter(sessionId), [sessionId]);
  useEffect(() => {
    reporter.announce();
    return () => reporter.stop();
  }, [reporter]);

  useEffect(() => {
    highlighter.setRules(highlightRulesFor(device?.vendor));
  }, [highlighter, device?.vendor]);

  // A new session id (after a reconnect) starts from a clean screen.
  const firstId = useRef(sessionId);
  useEffect(() => {
    if (firstId.current === sessionId) return;
    firstId.current = sessionId;
    setStatus(null);
    highlighter.reset();
    term.current?.clear();
    decoder.current = new TextDecoder("utf-8", { fatal: false });
    textMode.current = false;
    term.current?.setInputEnabled(true);
  }, [sessionId, highlighter]);

  useEffect(() => {
    term.current?.setInputEnabled(!ended);
    if (!ended) setStatus(null);
    const size = term.current?.size();
    if (size && size.cols > 0) commandClient.resizePty(sessionId, size.cols, size.rows).catch(() => undefined);
  }, [ended, sessionId]);

  // A tab reattached after the page loaded shows what the session had shown.
  useEffect(() => {
    const replay = takeReplay(sessionId);
    if (replay) term.current?.write(replay);
  }, [sessionId]);

  useEffect(
    () => () => {
      window.clearTimeout(flushTimer.current);
      window.clearTimeout(resizeTimer.current);
      // A pane that moves into another layout keeps its widget; a closed session's goes.
      const id = live.current.sessionId;
      if (!appStore.getState().sessions.some((s) => s.sessionId === id)) releaseTerminal(id);
    },
    [],
  );

  const writeOut = (text: string) => {
    if (text !== "") term.current?.write(text);
  };

  // Drawn once the widget has parsed what was written so far (a highlighted
  // line's tail held for a moment counts as drawn with it).
  const reportDrawn = (end: number) => {
    if (term.current) term.current.whenParsed(() => reporter.drawnUpTo(end));
    else reporter.drawnUpTo(end);
  };

  useBackendEvent<SessionData>(`pty:${sessionId}:output`, (e) => {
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

  useBackendEvent<SessionClosed>(`pty:${sessionId}:closed`, (e) => {
    setStatus(e.payload.reason);
    writeOut(highlighter.feed(decoder.current.decode(), live.current.highlight));
    writeOut(highlighter.flush());
    term.current?.setInputEnabled(false);
    appStore.getState().markSessionEnded(sessionId);
  });

  useBackendEvent(`ui:clear-terminal:${sessionId}`, () => term.current?.clear());
  useBackendEvent(`ui:focus-terminal:${sessionId}`, () => term.current?.focus());

  useEffect(() => {
    if (!active) return undefined;
    term.current?.fit();
    const frame = requestAnimationFrame(() => term.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [active]);

  const send = useCallback((data: string) => {
    const { sessionId: id, ended: over } = live.current;
    if (over) return;
    commandClient.sendInput(id, textToBase64(data)).catch((err) => setStatus(`send failed: ${rejectionText(err)}`));
  }, []);

  const pasteText_ = useCallback((text: string) => {
    if (text === "") return;
    if (needsReview(text)) setPasteText(text);
    else term.current?.paste(text);
  }, []);

  const readClipboard = () => {
    navigator.clipboard.readText().then(pasteText_, () => undefined);
  };

  const startReconnect = () => {
    if (reconnecting) return;
    if (isLocal) restart.mutate(sessionId);
    else if (isConsole) reconnectConsole.mutate(sessionId);
    else reconnect.mutate({ oldId: sessionId, deviceId });
  };

  const onKey = (e: KeyboardEvent): boolean => {
    if (e.type !== "keydown") return false;
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key;
    if (mod && !e.altKey && !e.shiftKey && key.toLowerCase() === "f") {
      e.preventDefault();
      toggleSearch();
      return true;
    }
    // The widget would send the frame's chords (Ctrl+K, Ctrl+J…) to the session and stop the press there.
    if (frameTakesFromTerminal(e)) return true;
    if (mod && !e.altKey && e.shiftKey && key.toLowerCase() === "k") {
      e.preventDefault();
      void emit("menu:clear-terminal");
      return true;
    }
    if (mod && !e.altKey && (key === "+" || key === "=")) {
      e.preventDefault();
      const s = appStore.getState();
      s.setTerminalFontSize((s.preferences.terminalFontSize ?? 13) + 1);
      return true;
    }
    if (mod && !e.altKey && (key === "-" || key === "_")) {
      e.preventDefault();
      const s = appStore.getState();
      s.setTerminalFontSize((s.preferences.terminalFontSize ?? 13) - 1);
      return true;
    }
    if (mod && !e.altKey && !e.shiftKey && key === "0") {
      e.preventDefault();
      appStore.getState().setTerminalFontSize(null);
      return true;
    }
    if (!isMacPlatform() && e.ctrlKey && e.shiftKey && !e.metaKey && !e.altKey && key.toLowerCase() === "c") {
      e.preventDefault();
      const sel = term.current?.selection() ?? "";
      if (sel !== "") navigator.clipboard.writeText(sel).catch(() => undefined);
      return true;
    }
    if (!isMacPlatform() && e.ctrlKey && e.shiftKey && !e.metaKey && !e.altKey && key.toLowerCase() === "v") {
      e.preventDefault();
      readClipboard();
      return true;
    }
    if (key === "Enter" && !mod && !e.altKey && !e.shiftKey && live.current.ended) {
      startReconnect();
      return true;
    }
    return false;
  };

  const onResize = (size: { cols: number; rows: number }) => {
    window.clearTimeout(resizeTimer.current);
    resizeTimer.current = window.setTimeout(() => {
      commandClient.resizePty(live.current.sessionId, size.cols, size.rows).catch(() => undefined);
    }, RESIZE_MS);
  };

  const searchInput = useRef<HTMLInputElement>(null);
  const toggleSearch = () => {
    setSearchOpen((open) => {
      if (open) {
        term.current?.clearSearch();
        setSearchResult(null);
        requestAnimationFrame(() => term.current?.focus());
      } else {
        requestAnimationFrame(() => {
          searchInput.current?.focus();
          searchInput.current?.select();
        });
      }
      return !open;
    });
  };
  const countText =
    searchText === "" || searchResult === null
      ? ""
      : searchResult.count === 0
        ? "0/0"
        : `${searchResult.index + 1}/${searchResult.count ?? "…"}`;

  const onDisconnect = () => {
    if (ended) appStore.getState().removeSession(sessionId);
    else if (!prefs.warnOnSessionClose)
      void disconnectAndRemove(sessionId).catch(() => appStore.getState().removeSession(sessionId));
    else setConfirmDisconnect(true);
  };

  const sendBreak = () =>
    commandClient.consoleSendBreak(sessionId).then(
      () => toastInfo("Break sent"),
      (err) => toastError(`Break failed: ${rejectionText(err)}`),
    );

  const theme = themeById(prefs.themeId).xterm;
  const fontFamily = device?.font_family?.trim() ? device.font_family : prefs.terminalFontFamily;
  const color = deviceColorCss(device?.color);

  return (
    <div
      data-testid="terminal-pane"
      data-session-id={sessionId}
      className="relative flex h-full min-h-0 w-full flex-col overflow-hidden"
      style={color ? { borderLeft: `4px solid ${color}` } : undefined}
      onFocusCapture={() => setActivePane(sessionId)}
      onMouseDownCapture={(e) => {
        setActivePane(sessionId);
        if (quickCopy && e.button === 1) {
          e.preventDefault();
          readClipboard();
        }
      }}
      onContextMenu={(e) => {
        if (!quickCopy) return;
        e.preventDefault();
        readClipboard();
      }}
      onPasteCapture={(e) => {
        const text = e.clipboardData.getData("text/plain");
        if (needsReview(text)) {
          e.preventDefault();
          e.stopPropagation();
          setPasteText(text);
        }
      }}
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes("text/plain")) e.preventDefault();
      }}
      onDrop={(e) => {
        const text = e.dataTransfer.getData("text/plain");
        if (text) {
          e.preventDefault();
          pasteText_(text);
        }
      }}
    >
      <div className="flex h-7 shrink-0 items-center gap-2 border-b px-2 text-xs">
        <span className="truncate text-muted-foreground">
          {ended ? "ended:" : "connected:"} <span className="font-mono text-foreground">{label}</span>
        </span>
        {highlight ? (
          <span title="Edit the device to disable" className="rounded bg-muted px-1.5 text-[10px]">
            syntax highlighting
          </span>
        ) : null}
        <span className="flex-1" />
        {isConsole && !ended ? (
          <Button
            size="sm"
            variant="ghost"
            className="h-6"
            title="Send a serial BREAK (interrupt boot / reach ROMMON)"
            onClick={sendBreak}
          >
            Break
          </Button>
        ) : null}
        {multiPane && onMoveOut ? (
          <Button
            size="sm"
            variant="ghost"
            className="h-6"
            title="Move this pane out into its own tab"
            onClick={onMoveOut}
          >
            Own tab
          </Button>
        ) : null}
        <Button size="sm" variant="ghost" className="h-6" data-testid="pane-disconnect" onClick={onDisconnect}>
          {ended ? "Close" : "Disconnect"}
        </Button>
      </div>
      <div className="relative min-h-0 flex-1 p-1" style={{ background: theme.background }}>
        <XtermView
          ref={term}
          keepKey={sessionId}
          theme={theme}
          fontFamily={terminalFontStack(fontFamily)}
          fontSize={effectiveFontSize(device?.font_size, prefs.terminalFontSize)}
          onData={send}
          onResize={onResize}
          onKey={onKey}
          onSelection={(text) => {
            if (quickCopy && text !== "") navigator.clipboard.writeText(text).catch(() => undefined);
          }}
          onSearchResult={setSearchResult}
          onOpenLink={(url) => void frameworkClient.openUrl(url).catch(() => undefined)}
        />
        {searchOpen ? (
          <div
            data-testid="search-overlay"
            className="absolute bottom-2 right-2 z-10 flex max-w-[calc(100%-1rem)] items-center gap-1 rounded-md border bg-popover p-1 shadow-lg"
          >
            <Input
              ref={searchInput}
              data-testid="search-input"
              placeholder="Search scrollback…"
              className="h-7 w-56 min-w-0 shrink"
              value={searchText}
              onChange={(e) => {
                const t = e.target.value;
                setSearchText(t);
                if (t === "") {
                  term.current?.clearSearch();
                  setSearchResult(null);
                } else term.current?.findNext(t, true);
              }}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === "ArrowDown" || e.key === "ArrowUp") {
                  e.preventDefault();
                  if (searchText === "") return;
                  if ((e.key === "Enter" && e.shiftKey) || e.key === "ArrowUp") term.current?.findPrevious(searchText);
                  else term.current?.findNext(searchText);
                } else if (e.key === "Escape") {
                  e.preventDefault();
                  toggleSearch();
                }
              }}
            />
            <span data-testid="search-count" className="w-14 shrink-0 text-center text-xs text-muted-foreground">
              {countText}
            </span>
            <Button
              size="sm"
              variant="ghost"
              className="h-7 px-1.5"
              data-testid="search-prev"
              title="Find previous (⇧↵ / ↑)"
              disabled={searchText === ""}
              onClick={() => term.current?.findPrevious(searchText)}
            >
              <ChevronUp />
            </Button>
            <Button
              size="sm"
              variant="ghost"
              className="h-7 px-1.5"
              data-testid="search-next"
              title="Find next (↵ / ↓)"
              disabled={searchText === ""}
              onClick={() => term.current?.findNext(searchText)}
            >
              <ChevronDown />
            </Button>
            <Button
              size="sm"
              variant="ghost"
              className="h-7 px-1.5"
              data-testid="search-close"
              title="Close (Esc)"
              onClick={toggleSearch}
            >
              <X />
            </Button>
          </div>
        ) : null}
      </div>
      {status !== null ? (
        <div
          role="status"
          data-testid="terminal-status"
          className="shrink-0 border-t px-2 py-1 text-xs text-muted-foreground"
        >
          {isLocal
            ? `the shell exited — ${restart.isPending ? "starting a new shell…" : "press Enter for a new shell"}`
            : `session ended: ${status} — ${reconnecting ? "reconnecting…" : "press Enter to reconnect"}`}
        </div>
      ) : null}
      <PasteReviewDialog
        open={pasteText !== null}
        text={pasteText ?? ""}
        onOpenChange={(open) => {
          if (!open) setPasteText(null);
        }}
        onConfirm={(text) => {
          setPasteText(null);
          term.current?.paste(text);
        }}
        onCloseFocus={() => term.current?.focus()}
      />
      <ConfirmDialog
        open={confirmDisconnect}
        onOpenChange={setConfirmDisconnect}
        title="Disconnect session?"
        confirmLabel="Disconnect"
        cancelLabel="Keep open"
        onConfirm={() => {
          setConfirmDisconnect(false);
          void disconnectAndRemove(sessionId).catch(() => appStore.getState().removeSession(sessionId));
        }}
      >
        The connection to <span className="font-mono">{deviceId}</span> is still open. Disconnecting ends the SSH
        session.
      </ConfirmDialog>
    </div>
  );
}

// The one place that knows the terminal emulator widget: it creates the
// widget with its add-ons in a host element and offers the pane what it needs.
import "@xterm/xterm/css/xterm.css";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon, type ISearchOptions } from "@xterm/addon-search";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { WebglAddon } from "@xterm/addon-webgl";
import { Terminal, type ITheme } from "@xterm/xterm";
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import { OutputFeed } from "./outputFeed";

export const SCROLLBACK_LINES = 32768;

const SEARCH_DECORATIONS: ISearchOptions["decorations"] = {
  matchBackground: "#8a6d00",
  matchOverviewRuler: "#d7a300",
  activeMatchBackground: "#f5c518",
  activeMatchColorOverviewRuler: "#ffdd55",
};

export interface SearchResult {
  /** −1 when the widget does not know the current match. */
  index: number;
  /** Undefined when the widget reports the count as unknown. */
  count: number | undefined;
}

export interface XtermHandle {
  write(data: string | Uint8Array): void;
  /** Calls `done` once the widget has parsed everything written so far. */
  whenParsed(done: () => void): void;
  clear(): void;
  focus(): void;
  paste(text: string): void;
  fit(): void;
  size(): { cols: number; rows: number };
  selection(): string;
  setInputEnabled(on: boolean): void;
  findNext(text: string, incremental?: boolean): void;
  findPrevious(text: string): void;
  clearSearch(): void;
  /** The whole buffer as lines of text; for tests and the benchmark. */
  bufferText(): string;
}

export interface XtermViewProps {
  /**
   * Keeps the widget, with its screen and scrollback, when the view unmounts
   * under this key (a pane moving into another layout); the next view with the
   * key takes it over. releaseTerminal(key) ends it.
   */
  keepKey?: string;
  theme: ITheme;
  fontFamily: string;
  fontSize: number;
  /** Typed keys and the widget's own paste, as text. */
  onData(data: string): void;
  onResize(size: { cols: number; rows: number }): void;
  /** Called before the widget handles a key; true keeps the key from the widget. */
  onKey(event: KeyboardEvent): boolean;
  onSelection?(text: string): void;
  onSearchResult?(result: SearchResult | null): void;
  onOpenLink?(url: string): void;
  className?: string;
}

/** The buffer's text, or its last `last` lines. */
function bufferText(t: Terminal, last = Infinity): string {
  const buf = t.buffer.active;
  const lines: string[] = [];
  for (let i = Math.max(0, buf.length - last); i < buf.length; i++)
    lines.push(buf.getLine(i)?.translateToString(true) ?? "");
  return lines.join("\n");
}

interface Widget {
  t: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  /** Output on its way into the widget. */
  feed: OutputFeed;
  /** The element the widget was opened in; moved between hosts. */
  el: HTMLDivElement;
  /** The props of the view that holds the widget now. */
  props: { current: XtermViewProps };
  /** What draws the screen. */
  renderer: "webgl" | "dom";
  disposed: boolean;
}

const kept = new Map<string, Widget>();

function disposeWidget(w: Widget): void {
  if (w.disposed) return;
  w.disposed = true;
  w.feed.end();
  w.t.dispose();
  w.el.remove();
}

/** Ends a widget kept under `key` (its session is gone). */
export function releaseTerminal(key: string): void {
  const w = kept.get(key);
  if (!w) return;
  kept.delete(key);
  disposeWidget(w);
}

function createWidget(props: { current: XtermViewProps }): Widget {
  const el = document.createElement("div");
  el.className = "h-full w-full";
  const t = new Terminal({
    theme: props.current.theme,
    fontFamily: props.current.fontFamily,
    fontSize: props.current.fontSize,
    cursorBlink: true,
    scrollback: SCROLLBACK_LINES,
    allowProposedApi: true,
  });
  const fitAddon = new FitAddon();
  const searchAddon = new SearchAddon();
  const feed = new OutputFeed({ write: (data, done) => t.write(data, done) });
  const w: Widget = { t, fit: fitAddon, search: searchAddon, feed, el, props, renderer: "dom", disposed: false };
  t.loadAddon(fitAddon);
  t.loadAddon(searchAddon);
  t.loadAddon(new Unicode11Addon());
  t.unicode.activeVersion = "11";
  t.loadAddon(new WebLinksAddon((_e, url) => w.props.current.onOpenLink?.(url)));
  t.open(el);
  try {
    const gpu = new WebglAddon();
    gpu.onContextLoss(() => {
      gpu.dispose();
      w.renderer = "dom";
    });
    t.loadAddon(gpu);
    w.renderer = "webgl";
  } catch {
    // No GPU context: the default renderer draws.
  }
  // Remote programs may neither set nor read the local clipboard.
  t.parser.registerOscHandler(52, () => true);
  t.attachCustomKeyEventHandler((e) => !w.props.current.onKey(e));
  // Subscriptions live as long as the widget and reach whichever view holds it.
  t.onData((d) => w.props.current.onData(d));
  t.onResize((size) => w.props.current.onResize({ cols: size.cols, rows: size.rows }));
  t.onSelectionChange(() => w.props.current.onSelection?.(t.getSelection()));
  searchAddon.onDidChangeResults((r) =>
    w.props.current.onSearchResult?.(r ? { index: r.resultIndex, count: r.resultCount } : null),
  );
  return w;
}

export const XtermView = forwardRef<XtermHandle, XtermViewProps>(function XtermView(props, ref) {
  const host = useRef<HTMLDivElement>(null);
  const term = useRef<Terminal | null>(null);
  const fit = useRef<FitAddon | null>(null);
  const search = useRef<SearchAddon | null>(null);
  const widget = useRef<Widget | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const key = latest.current.keepKey;
    const found = key === undefined ? undefined : kept.get(key);
    const w = found && !found.disposed ? found : createWidget(latest);
    w.props = latest;
    if (key !== undefined) kept.set(key, w);
    host.current!.appendChild(w.el);
    if (found) {
      // The widget arrives with the previous view's settings.
      w.t.options.theme = latest.current.theme;
      w.t.options.fontFamily = latest.current.fontFamily;
      w.t.options.fontSize = latest.current.fontSize;
      w.t.refresh(0, w.t.rows - 1);
    }
    // The screen may be drawn on a canvas; end-to-end tests and the benchmark read the text here,
    // and the benchmark the grid and font it gives a bare widget to compare with, and how much
    // output the widget's feed took and dropped.
    Object.assign(host.current as HTMLDivElement, {
      readBuffer: (last?: number) => bufferText(w.t, last),
      readGeometry: () => ({
        cols: w.t.cols,
        rows: w.t.rows,
        fontFamily: w.t.options.fontFamily,
        fontSize: w.t.options.fontSize,
        renderer: w.renderer,
      }),
      readFeed: () => ({ taken: w.feed.taken, dropped: w.feed.dropped }),
    });
    widget.current = w;
    term.current = w.t;
    fit.current = w.fit;
    search.current = w.search;
    return () => {
      const k = w.props.current.keepKey;
      if (k !== undefined && kept.get(k) === w) w.el.remove();
      else disposeWidget(w);
      widget.current = null;
      term.current = null;
    };
  }, []);

  // A reconnected session keeps its widget under its new key.
  useEffect(() => {
    const w = widget.current;
    if (!w || props.keepKey === undefined) return;
    for (const [k, v] of kept) if (v === w && k !== props.keepKey) kept.delete(k);
    kept.set(props.keepKey, w);
  }, [props.keepKey]);

  useEffect(() => {
    if (term.current) term.current.options.theme = props.theme;
  }, [props.theme]);

  useEffect(() => {
    const t = term.current;
    if (!t) return undefined;
    t.options.fontFamily = props.fontFamily;
    t.options.fontSize = props.fontSize;
    const frame = requestAnimationFrame(() => fitNow());
    return () => cancelAnimationFrame(frame);
  }, [props.fontFamily, props.fontSize]);

  const fitNow = () => {
    const el = host.current;
    if (!el || el.clientWidth === 0 || el.clientHeight === 0) return;
    try {
      fit.current?.fit();
    } catch {
      // A widget that is being torn down has nothing to fit.
    }
  };

  useEffect(() => {
    const el = host.current!;
    const observer = new ResizeObserver(() => fitNow());
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useImperativeHandle(
    ref,
    (): XtermHandle => ({
      write: (data) => widget.current?.feed.push(data),
      whenParsed: (done) => (widget.current ? widget.current.feed.whenParsed(done) : done()),
      clear: () => {
        term.current?.reset();
      },
      focus: () => term.current?.focus(),
      paste: (text) => term.current?.paste(text),
      fit: fitNow,
      size: () => ({ cols: term.current?.cols ?? 0, rows: term.current?.rows ?? 0 }),
      selection: () => term.current?.getSelection() ?? "",
      setInputEnabled: (on) => {
        if (term.current) term.current.options.disableStdin = !on;
      },
      findNext: (text, incremental = false) =>
        void search.current?.findNext(text, { incremental, decorations: SEARCH_DECORATIONS }),
      findPrevious: (text) => void search.current?.findPrevious(text, { decorations: SEARCH_DECORATIONS }),
      clearSearch: () => search.current?.clearDecorations(),
      bufferText: () => (term.current ? bufferText(term.current) : ""),
    }),
    [],
  );

  // Contained: the widget redraws its rows many times a second, and the rest of the page need not be laid out again.
  return (
    <div
      ref={host}
      data-testid="xterm-host"
      className={props.className ?? "h-full w-full"}
      style={{ contain: "strict" }}
    />
  );
});

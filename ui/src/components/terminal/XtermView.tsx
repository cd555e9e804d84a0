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

function bufferText(t: Terminal): string {
  const buf = t.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? "");
  return lines.join("\n");
}

export const XtermView = forwardRef<XtermHandle, XtermViewProps>(function XtermView(props, ref) {
  const host = useRef<HTMLDivElement>(null);
  const term = useRef<Terminal | null>(null);
  const fit = useRef<FitAddon | null>(null);
  const search = useRef<SearchAddon | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const t = new Terminal({
      theme: latest.current.theme,
      fontFamily: latest.current.fontFamily,
      fontSize: latest.current.fontSize,
      cursorBlink: true,
      scrollback: SCROLLBACK_LINES,
      allowProposedApi: true,
    });
    const fitAddon = new FitAddon();
    const searchAddon = new SearchAddon();
    t.loadAddon(fitAddon);
    t.loadAddon(searchAddon);
    t.loadAddon(new Unicode11Addon());
    t.unicode.activeVersion = "11";
    t.loadAddon(new WebLinksAddon((_e, url) => latest.current.onOpenLink?.(url)));
    t.open(host.current!);
    try {
      const gpu = new WebglAddon();
      gpu.onContextLoss(() => gpu.dispose());
      t.loadAddon(gpu);
    } catch {
      // No GPU context: the default renderer draws.
    }
    // Remote programs may neither set nor read the local clipboard.
    t.parser.registerOscHandler(52, () => true);
    t.attachCustomKeyEventHandler((e) => !latest.current.onKey(e));
    const subs = [
      t.onData((d) => latest.current.onData(d)),
      t.onResize((s) => latest.current.onResize({ cols: s.cols, rows: s.rows })),
      t.onSelectionChange(() => latest.current.onSelection?.(t.getSelection())),
      searchAddon.onDidChangeResults((r) =>
        latest.current.onSearchResult?.(r ? { index: r.resultIndex, count: r.resultCount } : null),
      ),
    ];
    // The screen may be drawn on a canvas; end-to-end tests and the benchmark read the text here.
    (host.current as HTMLDivElement & { readBuffer?: () => string }).readBuffer = () => bufferText(t);
    term.current = t;
    fit.current = fitAddon;
    search.current = searchAddon;
    return () => {
      subs.forEach((s) => s.dispose());
      t.dispose();
      term.current = null;
    };
  }, []);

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
      write: (data) => term.current?.write(data),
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

  return <div ref={host} data-testid="xterm-host" className={props.className ?? "h-full w-full"} />;
});

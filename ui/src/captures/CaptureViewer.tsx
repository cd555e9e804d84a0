// One open capture: the display filter, a page of the packet list, the
// selected packet's protocol tree and bytes, and the side panel. Everything
// comes from the backend's index of the capture through the query cache.
import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { PanelRightClose, PanelRightOpen } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { commandClient, queryKeys, type PacketRow } from "../api";
import { Input } from "../components/ui/input";
import { cn } from "../lib/cn";
import { rejectionText } from "../lib/errorText";
import { readKey, writeKey } from "../stores/storage";
import {
  bytesPerLine,
  dumpLineWidth,
  fieldValueText,
  formatCount,
  hexDump,
  PAGE_SIZE,
  pageSpan,
  protocolColorClass,
  rowTimeText,
} from "./captureFormat";
import { CaptureSidePanel } from "./CaptureSidePanel";
import { createFilterChecker, type FilterChecker } from "./filterCheck";
import { keptQuery } from "./keptQuery";
import {
  ResizableHandle,
  ResizablePanel,
  ResizablePanelGroup,
  type ResizablePanelGroupHandle,
  type ResizablePanelHandle,
} from "../components/ui/resizable";
import { useVirtualRows } from "../components/ui/virtual-rows";

const ROW_HEIGHT = 22;
const NO_ROWS: PacketRow[] = [];
const OVERSCAN = 12;

// The short columns keep the width of their usual text; the addresses widen
// to a whole IPv4 address only in a list wide enough to leave the info
// column, the one read most, its room; the info column takes the rest.
const COLUMNS = "grid gap-x-1.5";
const COLUMN_TRACKS =
  "3rem 7rem clamp(5rem, calc((100% - 40rem) / 2), 8.5rem) clamp(5rem, calc((100% - 40rem) / 2), 8.5rem) " +
  "3rem 2.5rem minmax(4rem, 1fr)";
const SIDE_COLLAPSED_KEY = "velmora.captureSidePanelCollapsed";
// In a viewer narrower than this the analysis panel starts closed, unless the
// user has opened or closed it before: the packet list needs the width.
const SIDE_OPEN_MIN_PANE = 1100;
// The share of the lower part the packet detail keeps at least beside the bytes.
const DETAIL_MIN_SHARE = 0.38;

function Handle({ vertical }: { vertical?: boolean }) {
  return (
    <ResizableHandle
      className={cn("bg-border transition-colors hover:bg-primary/60", vertical ? "h-px w-full" : "w-px")}
    />
  );
}

function PacketList({
  rows,
  selected,
  onSelect,
}: {
  rows: readonly PacketRow[];
  selected: number | null;
  onSelect(n: number): void;
}) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualRows(rows.length, scrollRef, ROW_HEIGHT, OVERSCAN);
  // A new page starts at its top.
  useEffect(() => {
    scrollRef.current?.scrollTo({ top: 0 });
  }, [rows]);

  return (
    <div className="flex h-full min-h-0 flex-col font-mono text-xs">
      <div
        data-testid="pcap-list-header"
        className={cn(COLUMNS, "shrink-0 border-b bg-muted/40 px-2 py-1 text-[11px] text-muted-foreground")}
        style={{ gridTemplateColumns: COLUMN_TRACKS }}
      >
        <span>no.</span>
        <span>time</span>
        <span>source</span>
        <span>destination</span>
        <span>proto</span>
        <span className="text-right">len</span>
        <span>info</span>
      </div>
      <div ref={scrollRef} data-testid="pcap-packet-list" className="min-h-0 flex-1 overflow-auto">
        <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
          {virtualizer.getVirtualItems().map((item) => {
            const row = rows[item.index]!;
            const isSelected = row.number === selected;
            return (
              <button
                key={row.number}
                type="button"
                data-testid={`pcap-row-${row.number}`}
                aria-pressed={isSelected}
                onClick={() => onSelect(row.number)}
                style={{
                  position: "absolute",
                  top: 0,
                  left: 0,
                  height: ROW_HEIGHT,
                  transform: `translateY(${item.start}px)`,
                  gridTemplateColumns: COLUMN_TRACKS,
                }}
                className={cn(
                  COLUMNS,
                  "w-full items-center whitespace-nowrap px-2 text-left hover:bg-accent",
                  row.analysis !== 0 && "bg-amber-500/10 text-amber-700 dark:text-amber-300",
                  isSelected && "bg-primary/15 text-foreground",
                )}
              >
                <span className="truncate">{row.number}</span>
                <span className="truncate">{rowTimeText(row.time)}</span>
                <span className="truncate" title={row.src}>
                  {row.src}
                </span>
                <span className="truncate" title={row.dst}>
                  {row.dst}
                </span>
                <span className={cn("truncate", protocolColorClass(row.protocol))}>{row.protocol.toUpperCase()}</span>
                <span className="truncate text-right">{row.length}</span>
                <span className="truncate" title={row.info}>
                  {row.info}
                </span>
              </button>
            );
          })}
        </div>
      </div>
    </div>
  );
}

function PacketDetail({ captureId, number, active }: { captureId: string; number: number | null; active: boolean }) {
  const detail = useQuery({
    queryKey: queryKeys.pcapDetail(captureId, number ?? -1),
    queryFn: () => commandClient.pcapPacketDetail(captureId, number!),
    enabled: active && number !== null,
    ...keptQuery,
  });
  if (number === null) {
    return <p className="p-3 text-xs text-muted-foreground">Select a packet to see its fields.</p>;
  }
  return (
    <div data-testid="pcap-detail" className="h-full overflow-auto p-2 font-mono text-xs">
      {(detail.data ?? []).map((layer, i) => (
        <details key={`${layer.protocol}-${i}`} open data-testid={`pcap-layer-${layer.protocol}`} className="mb-1">
          <summary className="cursor-pointer select-none font-medium">{layer.label}</summary>
          <ul className="ml-4 mt-0.5">
            {layer.fields.map((f, j) => (
              <li key={`${f.name}-${j}`} data-field={f.name} className="break-all">
                <span className="text-muted-foreground">{f.label}: </span>
                {fieldValueText(f.name, f.value)}
                <span className="text-muted-foreground"> ({f.name})</span>
              </li>
            ))}
          </ul>
        </details>
      ))}
    </div>
  );
}

function PacketBytes({ captureId, number, active }: { captureId: string; number: number | null; active: boolean }) {
  const bytes = useQuery({
    queryKey: queryKeys.pcapBytes(captureId, number ?? -1),
    queryFn: () => commandClient.pcapPacketBytes(captureId, number!),
    enabled: active && number !== null,
    ...keptQuery,
  });
  // As many bytes a line as leave the text column in view.
  const ref = useRef<HTMLPreElement>(null);
  const probe = useRef<HTMLSpanElement>(null);
  const [perLine, setPerLine] = useState(16);
  useEffect(() => {
    const pre = ref.current;
    if (!pre || typeof ResizeObserver === "undefined") return undefined;
    const measure = () => {
      const charWidth = (probe.current?.getBoundingClientRect().width ?? 0) / 10;
      if (charWidth <= 0) return;
      const style = getComputedStyle(pre);
      const inner = pre.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      setPerLine(bytesPerLine(Math.floor(inner / charWidth)));
    };
    const observer = new ResizeObserver(measure);
    observer.observe(pre);
    measure();
    return () => observer.disconnect();
  }, []);
  return (
    <pre
      ref={ref}
      data-testid="pcap-bytes"
      data-per-line={perLine}
      className="relative h-full overflow-auto p-2 font-mono text-xs leading-5"
    >
      <span ref={probe} aria-hidden className="invisible absolute">
        0000000000
      </span>
      {number === null ? "" : hexDump(bytes.data ?? [], perLine)}
    </pre>
  );
}

// The bytes pane's padding and scroll bar beside its dump lines.
const BYTES_PANE_EXTRA_PX = 32;

/**
 * Gives the bytes pane of the lower part the width of whole dump lines:
 * sixteen bytes where the packet detail keeps its share beside them, else
 * eight. Set again when the lower part's width changes, not after a drag.
 */
function useBytesSplit(
  group: RefObject<ResizablePanelGroupHandle | null>,
  box: RefObject<HTMLDivElement | null>,
  probe: RefObject<HTMLSpanElement | null>,
  drawn: boolean,
) {
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return undefined;
    let fitted = -1;
    const fit = () => {
      const width = el.clientWidth;
      const charWidth = (probe.current?.getBoundingClientRect().width ?? 0) / 10;
      if (width <= 0 || charWidth <= 0 || width === fitted) return;
      fitted = width;
      const room = width * (1 - DETAIL_MIN_SHARE);
      const pane = [16, 8].map((n) => dumpLineWidth(n) * charWidth + BYTES_PANE_EXTRA_PX).find((px) => px <= room);
      const share = ((pane ?? room) / width) * 100;
      group.current?.setLayout([100 - share, share]);
    };
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    fit();
    return () => observer.disconnect();
  }, [group, box, probe, drawn]);
}

export function CaptureViewer({ captureId, active }: { captureId: string; active: boolean }) {
  const [text, setText] = useState("");
  const [applied, setApplied] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [offset, setOffset] = useState(0);
  const side = useRef<ResizablePanelHandle>(null);
  // Without the user's choice, decided by the viewer's width before it is first drawn.
  const [chosenCollapsed, setSideCollapsed] = useState<boolean | null>(() => {
    const chosen = readKey(SIDE_COLLAPSED_KEY);
    return chosen === null ? null : chosen === "true";
  });
  const sideCollapsed = chosenCollapsed ?? true;
  const pane = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (chosenCollapsed === null) setSideCollapsed((pane.current?.clientWidth ?? 0) < SIDE_OPEN_MIN_PANE);
  }, [chosenCollapsed]);
  const lower = useRef<ResizablePanelGroupHandle>(null);
  const lowerBox = useRef<HTMLDivElement>(null);
  const lowerProbe = useRef<HTMLSpanElement>(null);
  useBytesSplit(lower, lowerBox, lowerProbe, chosenCollapsed !== null);
  const toggleSide = () => {
    if (sideCollapsed) side.current?.expand();
    else side.current?.collapse();
  };
  // Only a change is the user's choice: the panel reports its first state too.
  const sideChanged = (collapsed: boolean) => {
    if (collapsed === sideCollapsed) return;
    setSideCollapsed(collapsed);
    writeKey(SIDE_COLLAPSED_KEY, String(collapsed));
  };
  const checker = useRef<FilterChecker | null>(null);
  useEffect(() => {
    const c = createFilterChecker((expr) => commandClient.pcapValidateFilter(expr), setError, rejectionText);
    checker.current = c;
    return () => c.dispose();
  }, []);

  const rows = useQuery({
    queryKey: queryKeys.pcapRows(captureId, applied, offset),
    queryFn: () => commandClient.pcapRows(captureId, applied, offset, PAGE_SIZE),
    enabled: active,
    placeholderData: keepPreviousData,
    ...keptQuery,
  });
  const page = rows.isError ? undefined : rows.data;
  const list = page?.rows ?? NO_ROWS;
  const total = page?.total_matched ?? 0;
  const span = pageSpan(offset, list.length, total);

  const changeText = (value: string) => {
    setText(value);
    checker.current?.change(value);
  };
  const apply = (filter: string) => {
    const trimmed = filter.trim();
    setOffset(0);
    setSelected(null);
    setApplied(trimmed === "" ? null : trimmed);
  };
  // Enter checks the text in the field now, whatever an earlier text's check
  // left in the error line, and applies it when it is valid.
  const applyTyped = async () => {
    const typed = text;
    if (await checker.current?.checkNow(typed)) apply(typed);
  };
  const showFilter = (filter: string) => {
    changeText(filter);
    apply(filter);
  };

  return (
    <div ref={pane} data-testid="pcap-pane" className="h-full min-h-0">
      {chosenCollapsed === null ? null : (
        <ResizablePanelGroup direction="horizontal">
          <ResizablePanel defaultSize={sideCollapsed ? 100 : 70} minSize={30}>
            <div className="flex h-full min-h-0 flex-col">
              <div className="flex shrink-0 items-center gap-2 border-b px-2 py-1.5">
                <Input
                  aria-label="View filter"
                  aria-invalid={error !== null}
                  data-testid="pcap-filter-input"
                  className={cn(
                    "h-7 font-mono text-xs",
                    error !== null && "border-destructive focus-visible:ring-destructive",
                  )}
                  placeholder="View filter — e.g. tcp.port == 443 and ip.src == 10.0.0.0/24"
                  value={text}
                  onChange={(e) => changeText(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void applyTyped();
                  }}
                />
                {/* A count beside a filter that cannot apply would belong to another filter. */}
                {error === null ? (
                  <span data-testid="pcap-match-count" className="shrink-0 text-xs text-muted-foreground">
                    {formatCount(total)} packets
                  </span>
                ) : null}
                <button
                  type="button"
                  data-testid="pcap-side-toggle"
                  aria-label={sideCollapsed ? "Show analysis" : "Hide analysis"}
                  title={sideCollapsed ? "Show analysis" : "Hide analysis"}
                  aria-pressed={!sideCollapsed}
                  className="shrink-0 rounded p-1 text-muted-foreground hover:bg-accent hover:text-foreground"
                  onClick={toggleSide}
                >
                  {sideCollapsed ? <PanelRightOpen className="size-4" /> : <PanelRightClose className="size-4" />}
                </button>
              </div>
              {error !== null ? (
                <div
                  role="alert"
                  data-testid="pcap-filter-error"
                  className="shrink-0 border-b px-2 py-1 text-xs text-red-600 dark:text-red-400"
                >
                  {error}
                </div>
              ) : null}
              <ResizablePanelGroup direction="vertical" className="min-h-0 flex-1">
                <ResizablePanel defaultSize={55} minSize={20}>
                  <div className="flex h-full min-h-0 flex-col">
                    <div className="min-h-0 flex-1">
                      <PacketList rows={list} selected={selected} onSelect={setSelected} />
                    </div>
                    {span.shown ? (
                      <div
                        data-testid="pcap-pager"
                        className="flex shrink-0 items-center justify-between border-t px-2 py-1 text-xs"
                      >
                        <button
                          type="button"
                          data-testid="pcap-previous"
                          disabled={span.previous === null}
                          onClick={() => span.previous !== null && setOffset(span.previous)}
                          className="rounded px-2 py-0.5 hover:bg-accent disabled:opacity-40"
                        >
                          ← previous
                        </button>
                        <span data-testid="pcap-page-label" className="font-mono text-muted-foreground">
                          {span.label}
                        </span>
                        <button
                          type="button"
                          data-testid="pcap-next"
                          disabled={span.next === null}
                          onClick={() => span.next !== null && setOffset(span.next)}
                          className="rounded px-2 py-0.5 hover:bg-accent disabled:opacity-40"
                        >
                          next →
                        </button>
                      </div>
                    ) : null}
                  </div>
                </ResizablePanel>
                <Handle vertical />
                <ResizablePanel defaultSize={45} minSize={15}>
                  <div ref={lowerBox} className="relative h-full">
                    <span ref={lowerProbe} aria-hidden className="invisible absolute font-mono text-xs">
                      0000000000
                    </span>
                    <ResizablePanelGroup ref={lower} direction="horizontal">
                      <ResizablePanel defaultSize={60} minSize={25}>
                        <PacketDetail captureId={captureId} number={selected} active={active} />
                      </ResizablePanel>
                      <Handle />
                      <ResizablePanel defaultSize={40} minSize={20}>
                        <PacketBytes captureId={captureId} number={selected} active={active} />
                      </ResizablePanel>
                    </ResizablePanelGroup>
                  </div>
                </ResizablePanel>
              </ResizablePanelGroup>
            </div>
          </ResizablePanel>
          <Handle />
          <ResizablePanel
            ref={side}
            defaultSize={sideCollapsed ? 0 : 30}
            minSize={20}
            collapsible
            collapsedSize={0}
            onCollapse={() => sideChanged(true)}
            onExpand={() => sideChanged(false)}
          >
            {sideCollapsed ? null : <CaptureSidePanel captureId={captureId} active={active} onUseFilter={showFilter} />}
          </ResizablePanel>
        </ResizablePanelGroup>
      )}
    </div>
  );
}

// One side of the file browser: toolbar, column headers and the virtualised
// list of one folder, with selection, keys, context menu and drag and drop.
import {
  ArrowUp,
  ArrowUpFromLine,
  ArrowDownToLine,
  File,
  Folder,
  FolderPlus,
  HardDrive,
  Home,
  Link2,
  RefreshCw,
} from "lucide-react";
import { useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import type { DirectoryListing, FileEntry, LocalRoot } from "../api";
import { Button } from "../components/ui/button";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuTrigger,
} from "../components/ui/context-menu";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import { cn } from "../lib/cn";
import {
  formatBytes,
  formatMtime,
  joinPath,
  parentPath,
  visibleEntries,
  type EntrySort,
  type SortKey,
} from "../lib/fileText";
import type { FilesSide } from "../stores/files";
import { clickRow, noSelection, selectedNames, type RowSelection } from "./selection";
import { useVirtualRows } from "../components/ui/virtual-rows";

export const FILES_DRAG_TYPE = "application/x-velmora-files";

export interface FilesDragPayload {
  side: FilesSide;
  sessionId: string;
  paths: string[];
}

const ROW_HEIGHT = 24;

export interface FilePaneProps {
  side: FilesSide;
  sessionId: string;
  title: string;
  path: string;
  listing: DirectoryListing | undefined;
  loading: boolean;
  error: string | undefined;
  sort: EntrySort;
  showHidden: boolean;
  active: boolean;
  disabled: boolean;
  transferDisabled: boolean;
  roots: readonly LocalRoot[];
  onNavigate(path: string): void;
  onHome(): void;
  onRefresh(): void;
  onToggleHidden(): void;
  onSort(key: SortKey): void;
  onNewFolder(): void;
  onRename(entry: FileEntry): void;
  onDelete(entries: FileEntry[]): void;
  onTransfer(paths: string[]): void;
  canAcceptDrop: boolean;
  dropRingActive: boolean;
  /** A drag of rows starts (payload) or ends (null, with the drag's final drop effect). */
  onDragChange(payload: FilesDragPayload | null, dropEffect?: string): void;
  onDropRows(): void;
  onDragOverChange(over: boolean): void;
}

function KindIcon({ kind }: { kind: FileEntry["kind"] }) {
  if (kind === "dir") return <Folder className="size-3.5 shrink-0 text-sky-500" />;
  if (kind === "symlink") return <Link2 className="size-3.5 shrink-0 text-muted-foreground" />;
  return <File className="size-3.5 shrink-0 text-muted-foreground" />;
}

export function FilePane(p: FilePaneProps) {
  const verb = p.side === "local" ? "Upload" : "Download";
  const [draft, setDraft] = useState(p.path);
  const [sel, setSel] = useState<RowSelection>(noSelection);
  const scrollRef = useRef<HTMLDivElement>(null);
  const entries = useMemo(
    () => visibleEntries(p.listing?.entries ?? [], p.sort, p.showHidden),
    [p.listing, p.sort, p.showHidden],
  );
  const shownNames = useMemo(() => entries.map((e) => e.name), [entries]);
  const selected = selectedNames(sel, shownNames);
  const selectedEntries = entries.filter((e) => sel.names.has(e.name));
  const folder = p.listing?.path ?? p.path;
  const parent = p.listing ? (p.listing.parent ?? parentPath(p.listing.path)) : parentPath(p.path);
  const fullPaths = (names: readonly string[]) => names.map((n) => joinPath(folder, n));

  useEffect(() => {
    setDraft(p.path);
    setSel(noSelection);
  }, [p.path]);

  const virtualizer = useVirtualRows(entries.length, scrollRef, ROW_HEIGHT, 12);
  useEffect(() => {
    if (p.active) virtualizer.measure();
  }, [p.active, virtualizer]);

  const open = (entry: FileEntry) => {
    if (p.disabled) return;
    if (entry.kind === "dir") p.onNavigate(joinPath(folder, entry.name));
    else if (!p.transferDisabled) p.onTransfer([joinPath(folder, entry.name)]);
  };

  const onRowClick = (e: MouseEvent, name: string) => {
    setSel((s) => clickRow(s, shownNames, name, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey }));
  };

  const onKey = (e: KeyboardEvent) => {
    if (p.disabled) return;
    if (e.key === "Backspace" && (e.ctrlKey || e.metaKey)) {
      if (selectedEntries.length > 0) p.onDelete(selectedEntries);
    } else if (e.key === "Backspace") {
      if (parent) p.onNavigate(parent);
    } else if (e.key === "Delete") {
      if (selectedEntries.length > 0) p.onDelete(selectedEntries);
    } else if (e.key === "F2") {
      if (selectedEntries.length === 1) p.onRename(selectedEntries[0]!);
    } else if (e.key === "Enter") {
      if (selectedEntries.length === 1) open(selectedEntries[0]!);
    } else return;
    e.preventDefault();
  };

  const onRowDragStart = (e: DragEvent, name: string) => {
    if (p.disabled) {
      e.preventDefault();
      return;
    }
    let names = selected;
    if (!sel.names.has(name)) {
      names = [name];
      setSel({ names: new Set([name]), anchor: name });
    }
    const payload: FilesDragPayload = { side: p.side, sessionId: p.sessionId, paths: fullPaths(names) };
    e.dataTransfer.setData(FILES_DRAG_TYPE, JSON.stringify(payload));
    e.dataTransfer.effectAllowed = "copy";
    p.onDragChange(payload);
  };

  const copyPath = () => {
    const text = selected.length > 0 ? fullPaths(selected).join("\n") : folder;
    void navigator.clipboard?.writeText(text).catch(() => undefined);
  };

  const sortButton = (key: SortKey, label: string) => (
    <button
      type="button"
      data-testid={`files-${p.side}-sort-${key}`}
      className="truncate text-left hover:text-foreground"
      onClick={() => p.onSort(key)}
    >
      {label}
      {p.sort.key === key ? (p.sort.asc ? " ▲" : " ▼") : ""}
    </button>
  );

  const columns =
    p.side === "remote"
      ? "grid-cols-[minmax(6rem,1fr)_4.5rem_7.5rem_5.5rem]"
      : "grid-cols-[minmax(6rem,1fr)_4.5rem_7.5rem]";
  const hiddenOnly = p.listing !== undefined && p.listing.entries.length > 0 && entries.length === 0;

  let body: React.ReactNode;
  if (p.error) {
    body = (
      <div role="alert" className="m-2 rounded border border-destructive/40 bg-destructive/10 p-2 text-xs text-red-600">
        {p.error}
      </div>
    );
  } else if (p.loading && !p.listing) {
    body = <div className="p-3 text-xs text-muted-foreground">Loading…</div>;
  } else if (p.disabled && !p.listing) {
    body = <div className="p-3 text-xs text-muted-foreground">Disconnected — reconnect to browse this device.</div>;
  } else if (entries.length === 0) {
    body = (
      <div className="p-3 text-xs text-muted-foreground">
        {hiddenOnly ? "Only hidden entries here — toggle .hidden to show them." : "This folder is empty."}
      </div>
    );
  } else {
    body = (
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((v) => {
          const entry = entries[v.index]!;
          const isSelected = sel.names.has(entry.name);
          return (
            <div
              key={entry.name}
              role="option"
              aria-selected={isSelected}
              data-testid={`files-${p.side}-row-${entry.name}`}
              draggable={!p.disabled}
              onDragStart={(e) => onRowDragStart(e, entry.name)}
              onDragEnd={(e) => p.onDragChange(null, e.dataTransfer.dropEffect)}
              onClick={(e) => onRowClick(e, entry.name)}
              onDoubleClick={() => open(entry)}
              onContextMenu={() => {
                if (!sel.names.has(entry.name)) setSel({ names: new Set([entry.name]), anchor: entry.name });
              }}
              style={{
                position: "absolute",
                top: 0,
                left: 0,
                right: 0,
                height: ROW_HEIGHT,
                transform: `translateY(${v.start}px)`,
              }}
              className={cn(
                "grid cursor-default select-none items-center gap-2 px-2 text-xs",
                columns,
                isSelected ? "bg-primary/15" : "hover:bg-muted/60",
              )}
            >
              <span className="flex min-w-0 items-center gap-1.5">
                <KindIcon kind={entry.kind} />
                <span className="truncate" title={entry.name}>
                  {entry.name}
                </span>
              </span>
              <span className="text-right tabular-nums text-muted-foreground">
                {entry.kind === "dir" ? "—" : formatBytes(entry.size)}
              </span>
              <span className="tabular-nums text-muted-foreground">{formatMtime(entry.mtime)}</span>
              {p.side === "remote" ? (
                <span className="truncate font-mono text-muted-foreground">{entry.perms ?? "—"}</span>
              ) : null}
            </div>
          );
        })}
      </div>
    );
  }

  const one = selectedEntries.length === 1 ? selectedEntries[0]! : undefined;
  const accept = (e: DragEvent) => {
    if (!p.canAcceptDrop) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    p.onDragOverChange(true);
  };

  return (
    <section
      data-testid={`files-pane-${p.side}`}
      className={cn("flex h-full min-w-0 flex-col", p.dropRingActive && "ring-2 ring-inset ring-primary")}
      onDragEnter={accept}
      onDragOver={accept}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) p.onDragOverChange(false);
      }}
      onDrop={(e) => {
        if (!p.canAcceptDrop) return;
        e.preventDefault();
        p.onDropRows();
      }}
    >
      {/* A narrow pane wraps its buttons below the path rather than squeezing the path away. */}
      <div className="flex shrink-0 flex-wrap items-center gap-1 border-b px-2 py-1">
        <span className="max-w-28 shrink-0 truncate text-[11px] font-semibold uppercase text-muted-foreground">
          {p.title}
        </span>
        <input
          data-testid={`files-${p.side}-path`}
          aria-label={`${p.title} path`}
          value={draft}
          disabled={p.disabled}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && draft.trim() !== "") p.onNavigate(draft.trim());
          }}
          className="h-7 min-w-40 flex-1 rounded border bg-background px-2 font-mono text-xs"
        />
        <PaneButton
          side={p.side}
          id="up"
          label="Up one directory"
          disabled={p.disabled || !parent}
          onClick={() => parent && p.onNavigate(parent)}
        >
          <ArrowUp />
        </PaneButton>
        <PaneButton side={p.side} id="home" label="Home directory" disabled={p.disabled} onClick={p.onHome}>
          <Home />
        </PaneButton>
        {p.side === "local" && p.roots.length > 0 ? (
          <Popover>
            <PopoverTrigger asChild>
              <Button
                variant="ghost"
                size="icon"
                className="size-7"
                aria-label="Filesystem roots"
                title="Filesystem roots"
                data-testid="files-local-roots"
              >
                <HardDrive />
              </Button>
            </PopoverTrigger>
            <PopoverContent className="w-56 p-1">
              {p.roots.map((r) => (
                <button
                  key={r.path}
                  type="button"
                  className="flex w-full flex-col rounded px-2 py-1 text-left text-xs hover:bg-muted"
                  onClick={() => p.onNavigate(r.path)}
                >
                  <span>{r.label}</span>
                  <span className="font-mono text-muted-foreground">{r.path}</span>
                </button>
              ))}
            </PopoverContent>
          </Popover>
        ) : null}
        <PaneButton side={p.side} id="refresh" label="Refresh listing" disabled={p.disabled} onClick={p.onRefresh}>
          <RefreshCw />
        </PaneButton>
        <PaneButton
          side={p.side}
          id="transfer"
          label={`${verb} selected`}
          disabled={p.disabled || p.transferDisabled || selected.length === 0}
          onClick={() => p.onTransfer(fullPaths(selected))}
        >
          {p.side === "local" ? <ArrowUpFromLine /> : <ArrowDownToLine />}
        </PaneButton>
        <PaneButton side={p.side} id="mkdir" label="New folder" disabled={p.disabled} onClick={p.onNewFolder}>
          <FolderPlus />
        </PaneButton>
        <button
          type="button"
          title="Show hidden files"
          aria-pressed={p.showHidden}
          data-testid={`files-${p.side}-hidden`}
          disabled={p.disabled}
          onClick={p.onToggleHidden}
          className={cn(
            "h-7 rounded px-1.5 font-mono text-[11px]",
            p.showHidden ? "bg-primary/15 text-foreground" : "text-muted-foreground hover:bg-muted",
          )}
        >
          .hidden
        </button>
      </div>
      <div
        className={cn("grid shrink-0 gap-2 border-b px-2 py-1 text-[11px] font-medium text-muted-foreground", columns)}
      >
        {sortButton("name", "Name")}
        {sortButton("size", "Size")}
        {sortButton("mtime", "Modified")}
        {p.side === "remote" ? <span>Perms</span> : null}
      </div>
      {p.listing?.truncated ? (
        <div data-testid={`files-${p.side}-truncated`} className="shrink-0 bg-amber-500/10 px-2 py-1 text-xs">
          Listing truncated — this folder holds more entries than Velmora shows.
        </div>
      ) : null}
      {p.listing && p.listing.skipped > 0 ? (
        <div data-testid={`files-${p.side}-skipped`} className="shrink-0 bg-amber-500/10 px-2 py-1 text-xs">
          {p.listing.skipped === 1
            ? "1 name not shown: it contains"
            : `${p.listing.skipped} names not shown: they contain`}{" "}
          a backslash, a newline, a tab or another control character.
        </div>
      ) : null}
      <ContextMenu>
        <ContextMenuTrigger asChild>
          <div
            ref={scrollRef}
            role="listbox"
            aria-multiselectable
            aria-label={`${p.title} files`}
            tabIndex={0}
            data-testid={`files-${p.side}-list`}
            onKeyDown={onKey}
            className="min-h-0 flex-1 overflow-auto outline-none focus-visible:ring-1 focus-visible:ring-inset focus-visible:ring-ring"
          >
            {body}
          </div>
        </ContextMenuTrigger>
        <ContextMenuContent>
          <ContextMenuItem
            data-testid={`files-${p.side}-ctx-transfer`}
            disabled={p.disabled || p.transferDisabled || selected.length === 0}
            onSelect={() => p.onTransfer(fullPaths(selected))}
          >
            {verb}
          </ContextMenuItem>
          <ContextMenuSeparator />
          {one?.kind === "dir" ? (
            <>
              <ContextMenuItem onSelect={() => open(one)}>Open</ContextMenuItem>
              <ContextMenuSeparator />
            </>
          ) : null}
          <ContextMenuItem disabled={p.disabled} onSelect={p.onNewFolder}>
            New folder...
          </ContextMenuItem>
          {one ? (
            <ContextMenuItem disabled={p.disabled} onSelect={() => p.onRename(one)}>
              Rename...
            </ContextMenuItem>
          ) : null}
          {selectedEntries.length > 0 ? (
            <ContextMenuItem disabled={p.disabled} onSelect={() => p.onDelete(selectedEntries)}>
              Delete...
            </ContextMenuItem>
          ) : null}
          <ContextMenuSeparator />
          <ContextMenuItem disabled={p.disabled} onSelect={p.onRefresh}>
            Refresh
          </ContextMenuItem>
          <ContextMenuItem onSelect={copyPath}>Copy path</ContextMenuItem>
        </ContextMenuContent>
      </ContextMenu>
    </section>
  );
}

function PaneButton({
  side,
  id,
  label,
  disabled,
  onClick,
  children,
}: {
  side: FilesSide;
  id: string;
  label: string;
  disabled: boolean;
  onClick(): void;
  children: React.ReactNode;
}) {
  return (
    <Button
      variant="ghost"
      size="icon"
      className="size-7"
      aria-label={label}
      title={label}
      data-testid={`files-${side}-${id}`}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </Button>
  );
}

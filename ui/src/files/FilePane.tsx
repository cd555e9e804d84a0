// One side of the file browser: toolbar, column headers and the virtualised
// list of one folder, with selection, keys, context menu and drag and drop.
import { useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import type { DirectoryListing, FileEntry, LocalRoot } from "../api";
import { ContextMenu, ContextMenuTrigger } from "../components/ui/context-menu";
import { useVirtualRows } from "../components/ui/virtual-rows";
import { cn } from "../lib/cn";
import { joinPath, parentPath, visibleEntries, type EntrySort, type SortKey } from "../lib/fileText";
import type { FilesSide } from "../stores/files";
import { FilePaneMenu } from "./FilePaneMenu";
import { FilePaneToolbar } from "./FilePaneToolbar";
import { FileRows, ROW_HEIGHT } from "./FileRows";
import { clickRow, noSelection, selectedNames, type RowSelection } from "./selection";

export const FILES_DRAG_TYPE = "application/x-velmora-files";

export interface FilesDragPayload {
  side: FilesSide;
  sessionId: string;
  paths: string[];
}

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

export function FilePane(p: FilePaneProps) {
  const verb = p.side === "local" ? "Upload" : "Download";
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
  const canTransfer = !p.transferDisabled && selected.length > 0;

  useEffect(() => setSel(noSelection), [p.path]);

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
      <FilePaneToolbar
        side={p.side}
        title={p.title}
        path={p.path}
        parent={parent}
        verb={verb}
        disabled={p.disabled}
        canTransfer={canTransfer}
        showHidden={p.showHidden}
        roots={p.roots}
        onNavigate={p.onNavigate}
        onHome={p.onHome}
        onRefresh={p.onRefresh}
        onTransfer={() => p.onTransfer(fullPaths(selected))}
        onNewFolder={p.onNewFolder}
        onToggleHidden={p.onToggleHidden}
      />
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
            <FileRows
              side={p.side}
              entries={entries}
              selected={sel.names}
              columns={columns}
              virtualizer={virtualizer}
              error={p.error}
              loading={p.loading}
              hasListing={p.listing !== undefined}
              hiddenOnly={hiddenOnly}
              disabled={p.disabled}
              onRowClick={onRowClick}
              onOpen={open}
              onRowDragStart={onRowDragStart}
              onRowDragEnd={(dropEffect) => p.onDragChange(null, dropEffect)}
              onRowContextMenu={(name) => {
                if (!sel.names.has(name)) setSel({ names: new Set([name]), anchor: name });
              }}
            />
          </div>
        </ContextMenuTrigger>
        <FilePaneMenu
          side={p.side}
          verb={verb}
          selectedEntries={selectedEntries}
          disabled={p.disabled}
          canTransfer={canTransfer}
          onTransfer={() => p.onTransfer(fullPaths(selected))}
          onOpen={open}
          onNewFolder={p.onNewFolder}
          onRename={p.onRename}
          onDelete={p.onDelete}
          onRefresh={p.onRefresh}
          copyPath={copyPath}
        />
      </ContextMenu>
    </section>
  );
}

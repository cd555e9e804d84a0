// The rows of one folder in the file browser, drawn only where they are in
// view, or what stands in their place: an error, loading, a closed session or
// an empty folder.
import { File, Folder, Link2 } from "lucide-react";
import type { DragEvent, MouseEvent } from "react";
import type { FileEntry } from "../api";
import type { useVirtualRows } from "../components/ui/virtual-rows";
import { cn } from "../lib/cn";
import { formatBytes, formatMtime } from "../lib/fileText";
import type { FilesSide } from "../stores/files";

export const ROW_HEIGHT = 24;

function KindIcon({ kind }: { kind: FileEntry["kind"] }) {
  if (kind === "dir") return <Folder className="size-3.5 shrink-0 text-sky-500" />;
  if (kind === "symlink") return <Link2 className="size-3.5 shrink-0 text-muted-foreground" />;
  return <File className="size-3.5 shrink-0 text-muted-foreground" />;
}

export function FileRows({
  side,
  entries,
  selected,
  columns,
  virtualizer,
  error,
  loading,
  hasListing,
  hiddenOnly,
  disabled,
  onRowClick,
  onOpen,
  onRowDragStart,
  onRowDragEnd,
  onRowContextMenu,
}: {
  side: FilesSide;
  /** The entries shown, in order. */
  entries: readonly FileEntry[];
  selected: ReadonlySet<string>;
  /** The grid columns the rows share with the headers. */
  columns: string;
  virtualizer: ReturnType<typeof useVirtualRows>;
  error: string | undefined;
  loading: boolean;
  hasListing: boolean;
  /** Whether the folder holds only hidden entries. */
  hiddenOnly: boolean;
  disabled: boolean;
  onRowClick(e: MouseEvent, name: string): void;
  onOpen(entry: FileEntry): void;
  onRowDragStart(e: DragEvent, name: string): void;
  onRowDragEnd(dropEffect: string): void;
  onRowContextMenu(name: string): void;
}) {
  if (error) {
    return (
      <div role="alert" className="m-2 rounded border border-destructive/40 bg-destructive/10 p-2 text-xs text-red-600">
        {error}
      </div>
    );
  } else if (loading && !hasListing) {
    return <div className="p-3 text-xs text-muted-foreground">Loading…</div>;
  } else if (disabled && !hasListing) {
    return <div className="p-3 text-xs text-muted-foreground">Disconnected — reconnect to browse this device.</div>;
  } else if (entries.length === 0) {
    return (
      <div className="p-3 text-xs text-muted-foreground">
        {hiddenOnly ? "Only hidden entries here — toggle .hidden to show them." : "This folder is empty."}
      </div>
    );
  } else {
    return (
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((v) => {
          const entry = entries[v.index]!;
          const isSelected = selected.has(entry.name);
          return (
            <div
              key={entry.name}
              role="option"
              aria-selected={isSelected}
              data-testid={`files-${side}-row-${entry.name}`}
              draggable={!disabled}
              onDragStart={(e) => onRowDragStart(e, entry.name)}
              onDragEnd={(e) => onRowDragEnd(e.dataTransfer.dropEffect)}
              onClick={(e) => onRowClick(e, entry.name)}
              onDoubleClick={() => onOpen(entry)}
              onContextMenu={() => onRowContextMenu(entry.name)}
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
              {side === "remote" ? (
                <span className="truncate font-mono text-muted-foreground">{entry.perms ?? "—"}</span>
              ) : null}
            </div>
          );
        })}
      </div>
    );
  }
}

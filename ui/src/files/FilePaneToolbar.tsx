// The toolbar of one side of the file browser: its path field, the buttons
// that move through folders, transfer the selection, add a folder and show
// hidden files.
import { ArrowDownToLine, ArrowUp, ArrowUpFromLine, FolderPlus, HardDrive, Home, RefreshCw } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import type { LocalRoot } from "../api";
import { Button } from "../components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "../components/ui/popover";
import { cn } from "../lib/cn";
import type { FilesSide } from "../stores/files";

export function FilePaneToolbar({
  side,
  title,
  path,
  parent,
  verb,
  disabled,
  canTransfer,
  showHidden,
  roots,
  onNavigate,
  onHome,
  onRefresh,
  onTransfer,
  onNewFolder,
  onToggleHidden,
}: {
  side: FilesSide;
  title: string;
  /** The folder shown; the path field starts from it whenever it changes. */
  path: string;
  parent: string | null;
  /** What transferring the selection is called on this side. */
  verb: string;
  disabled: boolean;
  /** Whether the selection can be transferred now. */
  canTransfer: boolean;
  showHidden: boolean;
  roots: readonly LocalRoot[];
  onNavigate(path: string): void;
  onHome(): void;
  onRefresh(): void;
  onTransfer(): void;
  onNewFolder(): void;
  onToggleHidden(): void;
}) {
  const [draft, setDraft] = useState(path);
  useEffect(() => setDraft(path), [path]);
  // A narrow pane wraps its buttons below the path rather than squeezing the path away.
  return (
    <div className="flex shrink-0 flex-wrap items-center gap-1 border-b px-2 py-1">
      <span className="max-w-28 shrink-0 truncate text-[11px] font-semibold uppercase text-muted-foreground">
        {title}
      </span>
      <input
        data-testid={`files-${side}-path`}
        aria-label={`${title} path`}
        value={draft}
        disabled={disabled}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && draft.trim() !== "") onNavigate(draft.trim());
        }}
        className="h-7 min-w-40 flex-1 rounded border bg-background px-2 font-mono text-xs"
      />
      <PaneButton
        side={side}
        id="up"
        label="Up one directory"
        disabled={disabled || !parent}
        onClick={() => parent && onNavigate(parent)}
      >
        <ArrowUp />
      </PaneButton>
      <PaneButton side={side} id="home" label="Home directory" disabled={disabled} onClick={onHome}>
        <Home />
      </PaneButton>
      {side === "local" && roots.length > 0 ? (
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
            {roots.map((r) => (
              <button
                key={r.path}
                type="button"
                className="flex w-full flex-col rounded px-2 py-1 text-left text-xs hover:bg-muted"
                onClick={() => onNavigate(r.path)}
              >
                <span>{r.label}</span>
                <span className="font-mono text-muted-foreground">{r.path}</span>
              </button>
            ))}
          </PopoverContent>
        </Popover>
      ) : null}
      <PaneButton side={side} id="refresh" label="Refresh listing" disabled={disabled} onClick={onRefresh}>
        <RefreshCw />
      </PaneButton>
      <PaneButton
        side={side}
        id="transfer"
        label={`${verb} selected`}
        disabled={disabled || !canTransfer}
        onClick={onTransfer}
      >
        {side === "local" ? <ArrowUpFromLine /> : <ArrowDownToLine />}
      </PaneButton>
      <PaneButton side={side} id="mkdir" label="New folder" disabled={disabled} onClick={onNewFolder}>
        <FolderPlus />
      </PaneButton>
      <button
        type="button"
        title="Show hidden files"
        aria-pressed={showHidden}
        data-testid={`files-${side}-hidden`}
        disabled={disabled}
        onClick={onToggleHidden}
        className={cn(
          "h-7 rounded px-1.5 font-mono text-[11px]",
          showHidden ? "bg-primary/15 text-foreground" : "text-muted-foreground hover:bg-muted",
        )}
      >
        .hidden
      </button>
    </div>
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
  children: ReactNode;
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

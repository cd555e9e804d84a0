// The context menu of the rows of one side of the file browser.
import type { FileEntry } from "../api";
import { ContextMenuContent, ContextMenuItem, ContextMenuSeparator } from "../components/ui/context-menu";
import type { FilesSide } from "../stores/files";

export function FilePaneMenu({
  side,
  verb,
  selectedEntries,
  disabled,
  canTransfer,
  onTransfer,
  onOpen,
  onNewFolder,
  onRename,
  onDelete,
  onRefresh,
  copyPath,
}: {
  side: FilesSide;
  verb: string;
  selectedEntries: FileEntry[];
  disabled: boolean;
  canTransfer: boolean;
  onTransfer(): void;
  onOpen(entry: FileEntry): void;
  onNewFolder(): void;
  onRename(entry: FileEntry): void;
  onDelete(entries: FileEntry[]): void;
  onRefresh(): void;
  copyPath(): void;
}) {
  const one = selectedEntries.length === 1 ? selectedEntries[0]! : undefined;
  return (
    <ContextMenuContent>
      <ContextMenuItem
        data-testid={`files-${side}-ctx-transfer`}
        disabled={disabled || !canTransfer}
        onSelect={onTransfer}
      >
        {verb}
      </ContextMenuItem>
      <ContextMenuSeparator />
      {one?.kind === "dir" ? (
        <>
          <ContextMenuItem onSelect={() => onOpen(one)}>Open</ContextMenuItem>
          <ContextMenuSeparator />
        </>
      ) : null}
      <ContextMenuItem disabled={disabled} onSelect={onNewFolder}>
        New folder...
      </ContextMenuItem>
      {one ? (
        <ContextMenuItem disabled={disabled} onSelect={() => onRename(one)}>
          Rename...
        </ContextMenuItem>
      ) : null}
      {selectedEntries.length > 0 ? (
        <ContextMenuItem disabled={disabled} onSelect={() => onDelete(selectedEntries)}>
          Delete...
        </ContextMenuItem>
      ) : null}
      <ContextMenuSeparator />
      <ContextMenuItem disabled={disabled} onSelect={onRefresh}>
        Refresh
      </ContextMenuItem>
      <ContextMenuItem onSelect={copyPath}>Copy path</ContextMenuItem>
    </ContextMenuContent>
  );
}

// The inventory tree: virtualised rows of groups and devices, selection,
// context menus and drag and drop between groups.
import { ChevronDown, ChevronRight, Folder, FolderOpen, Waypoints } from "lucide-react";
import { useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import type { Device } from "../api";
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuTrigger,
} from "../components/ui/context-menu";
import { cn } from "../lib/cn";
import { useAppStore } from "../stores/appStore";
import { resolveDeviceColor } from "./deviceForm";
import {
  buildDeviceTree,
  clickSelection,
  dropGroup,
  effectiveSelection,
  emptySelection,
  filterTree,
  hostLabel,
  plural,
  subtreeDevices,
  treeRows,
  visibleDevices,
  type GroupNode,
  type Selection,
  type TreeRow,
} from "./tree";
import { useVirtualRows } from "../components/ui/virtual-rows";
import {
  DragArea,
  DragOverlay,
  useDraggable,
  useDroppable,
  type DragInfo,
  type DropInfo,
} from "../components/ui/drag-drop";

export interface DeviceTreeProps {
  devices: readonly Device[];
  groups: readonly string[];
  /** Shows only the devices that match, and the groups that hold them. */
  search: string;
  activeDeviceId: string | null;
  connectionCounts: ReadonlyMap<string, number>;
  promptProfiles: ReadonlySet<string>;
  onSelectDevice(id: string): void;
  onConnectDevice(device: Device): void;
  connectLabel?: string;
  onConnectMany(devices: Device[]): void;
  onExportSessions(): void;
  onEditDevice(device: Device): void;
  onEditSelection(devices: Device[]): void;
  onDeleteDevice(device: Device): void;
  onAddDeviceInGroup(path: string): void;
  onAddSubgroup(path: string): void;
  onRenameGroup(path: string): void;
  onDeleteGroup(path: string): void;
  onMoveDevice(id: string, group: string | null): void;
}

const ROW_HEIGHT = 28;
const INDENT = 12;

function GroupRow({
  row,
  onToggle,
  menu,
}: {
  row: Extract<TreeRow, { kind: "group" }>;
  onToggle(): void;
  menu: ReactNode;
}) {
  const { node, depth, collapsed } = row;
  const { setNodeRef, isOver, active } = useDroppable({ id: `group:${node.path}`, data: { path: node.path } });
  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <button
          ref={setNodeRef}
          type="button"
          data-testid={`group-row-${node.path}`}
          onClick={onToggle}
          style={{ paddingLeft: 8 + depth * INDENT }}
          className={cn(
            "flex h-full w-full items-center gap-1.5 pr-2 text-left text-[11px] font-semibold text-muted-foreground hover:bg-accent/60",
            isOver && active && "ring-2 ring-inset ring-primary",
          )}
        >
          {collapsed ? <ChevronRight className="size-3.5 shrink-0" /> : <ChevronDown className="size-3.5 shrink-0" />}
          {collapsed ? <Folder className="size-3.5 shrink-0" /> : <FolderOpen className="size-3.5 shrink-0" />}
          <span className="truncate">{node.name}</span>
          {node.children.length === 0 ? (
            <span className="font-normal normal-case text-muted-foreground/70">empty</span>
          ) : null}
        </button>
      </ContextMenuTrigger>
      {menu}
    </ContextMenu>
  );
}

function UngroupZone() {
  const { setNodeRef, isOver } = useDroppable({ id: "group:", data: { path: "" } });
  return (
    <div
      ref={setNodeRef}
      data-testid="ungroup-zone"
      className={cn(
        "m-1 flex h-[calc(100%-8px)] items-center justify-center rounded border border-dashed text-xs text-muted-foreground",
        isOver && "border-primary text-primary",
      )}
    >
      Drop here to ungroup
    </div>
  );
}

function DeviceRow({
  device,
  depth,
  active,
  selected,
  count,
  onClick,
  onDoubleClick,
  onKeyDown,
  onContextMenu,
  menu,
}: {
  device: Device;
  depth: number;
  active: boolean;
  selected: boolean;
  count: number;
  onClick(e: MouseEvent): void;
  onDoubleClick(): void;
  onKeyDown(e: KeyboardEvent): void;
  onContextMenu(): void;
  menu: ReactNode;
}) {
  const { setNodeRef, attributes, listeners, isDragging } = useDraggable({
    id: `device:${device.id}`,
    data: { id: device.id, group: device.group },
  });
  const color = resolveDeviceColor(device.color);
  const tags = device.tags.length > 0 ? `${device.id} · ${device.tags.join(", ")}` : device.id;
  return (
    <ContextMenu>
      <ContextMenuTrigger asChild onContextMenu={onContextMenu}>
        <div
          ref={setNodeRef}
          {...attributes}
          {...listeners}
          role="treeitem"
          aria-selected={selected}
          tabIndex={0}
          data-testid={`device-row-${device.id}`}
          data-selected={selected ? "true" : undefined}
          onClick={onClick}
          onDoubleClick={onDoubleClick}
          onKeyDown={onKeyDown}
          style={{ paddingLeft: 8 + depth * INDENT, boxShadow: color ? `inset 3px 0 0 ${color}` : undefined }}
          className={cn(
            "flex h-full w-full cursor-default select-none items-center gap-2 pr-2 text-sm outline-none hover:bg-accent/60 focus-visible:ring-1 focus-visible:ring-ring",
            active && "bg-accent text-accent-foreground",
            selected && !active && "bg-primary/10",
            isDragging && "opacity-40",
          )}
        >
          <span className={cn("size-2 shrink-0 rounded-full", count > 0 ? "bg-green-500" : "bg-muted-foreground/40")}>
            <span className="sr-only">
              {count > 1 ? `connected · ${count} sessions` : count === 1 ? "connected" : "not connected"}
            </span>
          </span>
          {/* The name keeps its room before the host, and says itself whole on hover. */}
          <span
            data-testid="device-row-name"
            className="max-w-[70%] shrink-0 truncate font-mono text-[13px]"
            title={tags}
          >
            {device.id}
          </span>
          {device.jump_via ? (
            <span aria-label={`connects via ${device.jump_via}`} title={`via ${device.jump_via}`}>
              <Waypoints className="size-3 shrink-0 text-muted-foreground" />
            </span>
          ) : null}
          {count > 1 ? <span className="text-[11px] text-muted-foreground">×{count}</span> : null}
          <span className="ml-auto min-w-0 shrink-[4] truncate font-mono text-[11px] text-muted-foreground">
            {hostLabel(device)}
          </span>
        </div>
      </ContextMenuTrigger>
      {menu}
    </ContextMenu>
  );
}

export function DeviceTree(p: DeviceTreeProps) {
  const collapsedGroups = useAppStore((s) => s.preferences.collapsedGroups);
  const toggleGroupCollapsed = useAppStore((s) => s.toggleGroupCollapsed);
  // Sorted once per device list; a keystroke of the search only prunes it.
  const fullTree = useMemo(() => buildDeviceTree(p.devices, p.groups), [p.devices, p.groups]);
  const tree = useMemo(() => filterTree(fullTree, p.search), [fullTree, p.search]);
  const rows = useMemo(() => treeRows(tree, collapsedGroups ?? {}), [tree, collapsedGroups]);
  const visible = useMemo(() => visibleDevices(rows), [rows]);
  const visibleIds = useMemo(() => visible.map((d) => d.id), [visible]);
  const [sel, setSel] = useState<Selection>(emptySelection);
  const [dragged, setDragged] = useState<string | null>(null);
  const scrollRef = useRef<HTMLDivElement>(null);

  const items: ({ kind: "ungroup" } | TreeRow)[] = dragged ? [{ kind: "ungroup" }, ...rows] : rows;
  const virtualizer = useVirtualRows(items.length, scrollRef, ROW_HEIGHT, 12);

  const selected = effectiveSelection(sel, visible);
  const launchable = (list: readonly Device[]) => list.filter((d) => !p.promptProfiles.has(d.auth));
  const exportItem = (
    <>
      <ContextMenuSeparator />
      <ContextMenuItem onSelect={p.onExportSessions}>Export sessions...</ContextMenuItem>
    </>
  );

  const groupMenu = (node: GroupNode) => {
    const all = subtreeDevices(node);
    const n = launchable(all).length;
    return (
      <ContextMenuContent data-testid={`group-menu-${node.path}`}>
        {n > 0 ? (
          <ContextMenuItem onSelect={() => p.onConnectMany(all)}>
            Launch all in group ({plural(n, "device", "devices")})
          </ContextMenuItem>
        ) : null}
        {all.length > 0 ? (
          <>
            <ContextMenuItem onSelect={() => p.onEditSelection(all)}>
              Edit all in group ({plural(all.length, "device", "devices")})...
            </ContextMenuItem>
            <ContextMenuSeparator />
          </>
        ) : null}
        <ContextMenuItem onSelect={() => p.onAddDeviceInGroup(node.path)}>New device in this group...</ContextMenuItem>
        <ContextMenuItem onSelect={() => p.onAddSubgroup(node.path)}>New subgroup...</ContextMenuItem>
        <ContextMenuSeparator />
        <ContextMenuItem data-testid="group-menu-rename" onSelect={() => p.onRenameGroup(node.path)}>
          Rename group...
        </ContextMenuItem>
        <ContextMenuItem data-testid="group-menu-delete" destructive onSelect={() => p.onDeleteGroup(node.path)}>
          Delete group...
        </ContextMenuItem>
        {exportItem}
      </ContextMenuContent>
    );
  };

  const deviceMenu = (device: Device) => {
    const inSelection = sel.ids.has(device.id) && selected.length > 1;
    if (inSelection) {
      const k = launchable(selected).length;
      return (
        <ContextMenuContent data-testid={`device-menu-${device.id}`}>
          <ContextMenuItem onSelect={() => p.onConnectMany(selected)}>
            Launch all ({plural(k, "device", "devices")})
          </ContextMenuItem>
          <ContextMenuItem data-testid="device-menu-edit-selection" onSelect={() => p.onEditSelection(selected)}>
            Edit {selected.length} devices...
          </ContextMenuItem>
          <ContextMenuItem onSelect={() => setSel(emptySelection)}>Clear selection</ContextMenuItem>
          {exportItem}
        </ContextMenuContent>
      );
    }
    const count = p.connectionCounts.get(device.id) ?? 0;
    return (
      <ContextMenuContent data-testid={`device-menu-${device.id}`}>
        <ContextMenuItem data-testid="device-menu-connect" onSelect={() => p.onConnectDevice(device)}>
          {p.connectLabel ?? (count > 0 ? "Connect (new tab)" : "Connect")}
        </ContextMenuItem>
        <ContextMenuSeparator />
        <ContextMenuItem data-testid="device-menu-edit" onSelect={() => p.onEditDevice(device)}>
          Edit device...
        </ContextMenuItem>
        <ContextMenuItem data-testid="device-menu-delete" destructive onSelect={() => p.onDeleteDevice(device)}>
          Delete device...
        </ContextMenuItem>
        {exportItem}
      </ContextMenuContent>
    );
  };

  const onDragStart = (e: DragInfo) => setDragged((e.data as { id: string }).id);
  const onDragEnd = (e: DropInfo) => {
    setDragged(null);
    const from = e.data as { id: string; group: string | null } | undefined;
    const to = e.over?.data as { path: string } | undefined;
    if (!from || !to) return;
    const group = dropGroup(from.group, to.path);
    if (group !== undefined) p.onMoveDevice(from.id, group);
  };

  return (
    <DragArea onDragStart={onDragStart} onDragEnd={onDragEnd} onDragCancel={() => setDragged(null)}>
      <div ref={scrollRef} role="tree" data-testid="device-tree" className="h-full overflow-y-auto">
        <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
          {virtualizer.getVirtualItems().map((v) => {
            const item = items[v.index]!;
            return (
              <div
                key={v.key}
                style={{
                  position: "absolute",
                  top: 0,
                  left: 0,
                  width: "100%",
                  height: v.size,
                  transform: `translateY(${v.start}px)`,
                }}
              >
                {item.kind === "ungroup" ? (
                  <UngroupZone />
                ) : item.kind === "group" ? (
                  <GroupRow
                    row={item}
                    onToggle={() => toggleGroupCollapsed(item.node.path)}
                    menu={groupMenu(item.node)}
                  />
                ) : (
                  <DeviceRow
                    device={item.device}
                    depth={item.depth}
                    active={item.device.id === p.activeDeviceId}
                    selected={sel.ids.has(item.device.id)}
                    count={p.connectionCounts.get(item.device.id) ?? 0}
                    onClick={(e) => {
                      p.onSelectDevice(item.device.id);
                      setSel((s) =>
                        clickSelection(s, item.device.id, visibleIds, {
                          shift: e.shiftKey,
                          toggle: e.ctrlKey || e.metaKey,
                        }),
                      );
                    }}
                    onDoubleClick={() => p.onConnectDevice(item.device)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey)
                        p.onConnectDevice(item.device);
                    }}
                    onContextMenu={() => {
                      if (!sel.ids.has(item.device.id)) {
                        setSel({ ids: new Set([item.device.id]), anchor: item.device.id });
                        p.onSelectDevice(item.device.id);
                      }
                    }}
                    menu={deviceMenu(item.device)}
                  />
                )}
              </div>
            );
          })}
        </div>
      </div>
      <DragOverlay dropAnimation={null}>
        {dragged ? <div className="rounded bg-popover px-2 py-1 font-mono text-xs shadow-lg">{dragged}</div> : null}
      </DragOverlay>
    </DragArea>
  );
}

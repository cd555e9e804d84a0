// The panes of a terminal tab: split groups that resize, each leaf a terminal,
// and the drop zones a dragged tab splits a pane at.
import { cn } from "../../lib/cn";
import { isTerminalTab, sessionLabelFor, useAppStore, type PaneLayout } from "../../stores/appStore";
import { useDroppable } from "../../components/ui/drag-drop";
import { ResizableHandle, ResizablePanel, ResizablePanelGroup } from "../../components/ui/resizable";
import { TerminalPane } from "../../terminal/TerminalPane";

function PaneDropZones({ paneId }: { paneId: string }) {
  return (
    <>
      {(["left", "right", "top", "bottom"] as const).map((edge) => (
        <DropZone key={edge} paneId={paneId} edge={edge} />
      ))}
    </>
  );
}

function DropZone({ paneId, edge }: { paneId: string; edge: "left" | "right" | "top" | "bottom" }) {
  const { setNodeRef, isOver } = useDroppable({ id: `split|${paneId}|${edge}` });
  const place = {
    left: "left-0 top-0 h-full w-[22%]",
    right: "right-0 top-0 h-full w-[22%]",
    top: "left-0 top-0 h-[22%] w-full",
    bottom: "bottom-0 left-0 h-[22%] w-full",
  }[edge];
  return (
    <div
      ref={setNodeRef}
      data-testid={`pane-drop-${edge}`}
      className={cn("absolute z-20", place, isOver ? "bg-primary/30 ring-2 ring-primary" : "bg-primary/5")}
    />
  );
}

export function PaneTree({
  node,
  active,
  focused,
  paneCount,
  dragging,
}: {
  node: PaneLayout;
  active: boolean;
  focused: string | null;
  paneCount: number;
  dragging: boolean;
}) {
  const record = useAppStore((s) =>
    node.type === "leaf" ? s.sessions.find((t) => t.sessionId === node.sessionId) : undefined,
  );
  const movePaneOut = useAppStore((s) => s.movePaneOut);
  // Panes of one device are told apart by their session labels.
  const label = useAppStore((s) => (node.type === "leaf" ? sessionLabelFor(s.sessions, node.sessionId).label : ""));
  if (node.type === "leaf") {
    // Only terminals split; a tab of another kind draws its own view.
    if (!record || !isTerminalTab(record)) return null;
    const isFocused = active && paneCount > 1 && focused === record.sessionId;
    return (
      <div
        className={cn("relative h-full w-full", isFocused && "ring-2 ring-inset ring-primary")}
        data-testid={isFocused ? "pane-focused" : undefined}
      >
        <TerminalPane
          sessionId={record.sessionId}
          deviceId={record.deviceId}
          label={label}
          ended={record.ended}
          active={active}
          multiPane={paneCount > 1}
          onMoveOut={record.splitWith !== undefined ? () => movePaneOut(record.sessionId) : undefined}
          terminal={record.terminal}
        />
        {dragging && active ? <PaneDropZones paneId={record.sessionId} /> : null}
      </div>
    );
  }
  return (
    <ResizablePanelGroup direction={node.dir === "row" ? "horizontal" : "vertical"}>
      {node.children.map((child, i) => {
        const id = child.type === "leaf" ? child.sessionId : (leafOf(child) ?? `pane-${i}`);
        return (
          <PanelPart key={id} id={id} index={i} first={i === 0}>
            <PaneTree node={child} active={active} focused={focused} paneCount={paneCount} dragging={dragging} />
          </PanelPart>
        );
      })}
    </ResizablePanelGroup>
  );
}

const leafOf = (node: PaneLayout): string | undefined =>
  node.type === "leaf" ? node.sessionId : node.children.length > 0 ? leafOf(node.children[0]!) : undefined;

function PanelPart({
  id,
  index,
  first,
  children,
}: {
  id: string;
  index: number;
  first: boolean;
  children: React.ReactNode;
}) {
  return (
    <>
      {first ? null : (
        <ResizableHandle
          data-testid="pane-resize-handle"
          className="w-px bg-border transition-colors hover:bg-primary/60 data-[resize-handle-state=drag]:bg-primary data-[panel-group-direction=vertical]:h-px data-[panel-group-direction=vertical]:w-full"
        />
      )}
      <ResizablePanel id={id} order={index} minSize={10}>
        {children}
      </ResizablePanel>
    </>
  );
}

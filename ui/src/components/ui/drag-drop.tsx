// Drag and drop for the page's views: an area that starts a drag once the
// pointer has moved a few pixels (so a click stays a click), its draggables
// and drop targets, and the overlay that follows the pointer.
import {
  DndContext,
  PointerSensor,
  pointerWithin,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import type { ReactNode } from "react";

export { DragOverlay, useDraggable, useDroppable } from "@dnd-kit/core";

/** What a drag carries: the dragged item's id and data, and where it ended (null when on no target). */
export interface DragInfo {
  id: string;
  data: unknown;
}
export interface DropInfo extends DragInfo {
  over: DragInfo | null;
}

const DRAG_START_PX = 5;

export function DragArea({
  underPointer = false,
  onDragStart,
  onDragEnd,
  onDragCancel,
  children,
}: {
  /** Drop on the target under the pointer, rather than the one the dragged item overlaps most. */
  underPointer?: boolean;
  onDragStart(drag: DragInfo): void;
  onDragEnd(drop: DropInfo): void;
  onDragCancel(): void;
  children: ReactNode;
}) {
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: DRAG_START_PX } }));
  return (
    <DndContext
      sensors={sensors}
      collisionDetection={underPointer ? pointerWithin : undefined}
      onDragStart={(e: DragStartEvent) => onDragStart({ id: String(e.active.id), data: e.active.data.current })}
      onDragEnd={(e: DragEndEvent) =>
        onDragEnd({
          id: String(e.active.id),
          data: e.active.data.current,
          over: e.over ? { id: String(e.over.id), data: e.over.data.current } : null,
        })
      }
      onDragCancel={onDragCancel}
    >
      {children}
    </DndContext>
  );
}

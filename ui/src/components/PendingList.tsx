import {
  DndContext,
  KeyboardSensor,
  PointerSensor,
  closestCenter,
  useSensor,
  useSensors,
  type DragEndEvent,
  type Announcements,
  type DragStartEvent,
  type Modifier,
  type UniqueIdentifier,
} from "@dnd-kit/core";
import { SortableContext, arrayMove, sortableKeyboardCoordinates, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { useMemo, useState } from "react";
import { listViewOf } from "../stores/derived";
import { useTasksStore } from "../stores/tasks";
import type { Task } from "../stores/types";
import { TaskRow } from "./TaskRow";
import { VirtualRows } from "./VirtualRows";

const keyOfTask = (t: Task) => t.id;
const renderRow = (t: Task) => <TaskRow key={t.id} task={t} />;

/** Drags move rows up and down only. */
export const restrictToVerticalAxis: Modifier = ({ transform }) => ({ ...transform, x: 0 });

/**
 * Keeps the dragged row inside the list's block (the rows' parent, which also
 * holds the heading): its rectangle never crosses the block's top or bottom.
 */
export const restrictToListBlock: Modifier = ({ containerNodeRect, draggingNodeRect, transform }) => {
  if (!containerNodeRect || !draggingNodeRect) return transform;
  const top = containerNodeRect.top;
  const bottom = containerNodeRect.top + containerNodeRect.height;
  const value = { ...transform };
  if (draggingNodeRect.top + transform.y <= top) {
    value.y = top - draggingNodeRect.top;
  } else if (draggingNodeRect.bottom + transform.y >= bottom) {
    value.y = bottom - draggingNodeRect.bottom;
  }
  return value;
};

const MODIFIERS = [restrictToVerticalAxis, restrictToListBlock];

const SCREEN_READER_INSTRUCTIONS = {
  draggable:
    "To reorder, press Space to pick up the task. Use the up and down arrow keys to move it, Space to drop it, or Escape to cancel.",
};

/**
 * The drag library's spoken messages, naming tasks by title and places by
 * number in the order the drag started from (a drop on a row takes its place).
 */
export function reorderAnnouncements(): Announcements {
  let order: Task[] = [];
  const title = (id: UniqueIdentifier) => order.find((t) => t.id === String(id))?.title ?? "Task";
  const place = (id: UniqueIdentifier) => `position ${order.findIndex((t) => t.id === String(id)) + 1} of ${order.length}`;
  return {
    onDragStart: ({ active }) => {
      order = useTasksStore.getState().getPendingTasks();
      return `Picked up ${title(active.id)}, ${place(active.id)}.`;
    },
    onDragOver: ({ active, over }) => (over ? `${title(active.id)} moved to ${place(over.id)}.` : undefined),
    onDragEnd: ({ active, over }) =>
      over ? `${title(active.id)} dropped at ${place(over.id)}.` : `${title(active.id)} dropped.`,
    onDragCancel: ({ active }) => `Reordering cancelled. ${title(active.id)} is back at ${place(active.id)}.`,
  };
}

const ACCESSIBILITY = { announcements: reorderAnnouncements(), screenReaderInstructions: SCREEN_READER_INSTRUCTIONS };

/** The new order of ids after dropping `activeId` on `overId`; null when nothing changes. */
export function reorderedIds(ids: string[], activeId: string, overId: string | null | undefined): string[] | null {
  if (overId == null || overId === activeId) return null;
  const from = ids.indexOf(activeId);
  const to = ids.indexOf(overId);
  if (from < 0 || to < 0) return null;
  return arrayMove(ids, from, to);
}

export function PendingList() {
  const pending = useTasksStore((s) => listViewOf(s.tasks, s.activeListId).pending);
  const activeListId = useTasksStore((s) => s.activeListId);
  const reorderTasks = useTasksStore((s) => s.reorderTasks);
  // A press on the handle starts a drag after more than 5 px of movement, so
  // plain clicks in a row still reach its buttons. From the keyboard, Space
  // or Enter on the focused handle picks the row up.
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  // The dragged row stays rendered even when the list scrolls it out of reach.
  const [dragged, setDragged] = useState<string | null>(null);
  const ids = useMemo(() => pending.map((t) => t.id), [pending]);

  if (pending.length === 0) return null;

  const onDragStart = (e: DragStartEvent) => setDragged(String(e.active.id));
  const onDragEnd = (e: DragEndEvent) => {
    setDragged(null);
    // Read the order afresh: the list may have changed while the row was held.
    const current = useTasksStore.getState().getPendingTasks().map((t) => t.id);
    const next = reorderedIds(current, String(e.active.id), e.over ? String(e.over.id) : null);
    if (next) reorderTasks(next);
  };

  return (
    <DndContext accessibility={ACCESSIBILITY} sensors={sensors} collisionDetection={closestCenter} modifiers={MODIFIERS} onDragStart={onDragStart} onDragEnd={onDragEnd} onDragCancel={() => setDragged(null)}>
      <SortableContext items={ids} strategy={verticalListSortingStrategy}>
        <div className="py-1.5" role="list" aria-label="Pending tasks">
          <div className="px-4 py-1 text-xs font-medium text-text-muted">{activeListId === "today" ? "Vantor" : "Tasks"}</div>
          <VirtualRows items={pending} keyOf={keyOfTask} estimate={40} render={renderRow} keep={dragged} />
        </div>
      </SortableContext>
    </DndContext>
  );
}

import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { memo, useCallback, useMemo, useState, type ReactNode } from "react";
import { formatDuration } from "../lib/time";
import { useTasksStore } from "../stores/tasks";
import type { Task } from "../stores/types";
import { useUIStore } from "../stores/ui";
import { cn } from "./cn";
import { IconButton } from "./IconButton";
import { ArrowUpIcon, ChevronRightIcon, DotsIcon, GripIcon, PlayIcon } from "./icons";
import { InlineEditor } from "./InlineEditor";

const menuItem = "w-full cursor-pointer px-3 py-1.5 text-left text-xs hover:bg-surface-hover";

/**
 * One pending row; drawn again only when its task record is replaced. The
 * sortable list's context changes with every added or moved task, which
 * redraws the outer element (its place and transform); the row's content is
 * kept unless its own task or drag state changed.
 */
export const TaskRow = memo(function TaskRow({ task }: { task: Task }) {
  const [editing, setEditing] = useState(false);
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: task.id,
  });
  const style = { transform: CSS.Transform.toString(transform), transition };
  const onEdit = useCallback(() => setEditing(true), []);
  const onClose = useCallback(() => setEditing(false), []);
  const handle = useMemo(
    () => (
      <button
        type="button"
        ref={setActivatorNodeRef}
        title="Drag to reorder"
        aria-label="Drag to reorder"
        {...attributes}
        {...listeners}
        // dnd-kit's attributes bring a role and tab stop; the handle stays a plain button.
        role="button"
        tabIndex={-1}
        className="handle shrink-0 cursor-grab text-text-muted active:cursor-grabbing"
      >
        <GripIcon />
      </button>
    ),
    [attributes, listeners, setActivatorNodeRef],
  );

  return (
    <div ref={setNodeRef} style={style} role="listitem" aria-label={task.title} data-task-id={task.id}>
      {editing ? (
        <InlineEditor task={task} onClose={onClose} />
      ) : (
        <RowContent task={task} isDragging={isDragging} onEdit={onEdit} handle={handle} />
      )}
    </div>
  );
});

const RowContent = memo(function RowContent({
  task,
  isDragging,
  onEdit,
  handle,
}: {
  task: Task;
  isDragging: boolean;
  onEdit: () => void;
  handle: ReactNode;
}) {
  const lists = useTasksStore((s) => s.lists);
  const activeListId = useTasksStore((s) => s.activeListId);
  const moveTaskToList = useTasksStore((s) => s.moveTaskToList);
  const setActiveList = useTasksStore((s) => s.setActiveList);
  const duplicateTask = useTasksStore((s) => s.duplicateTask);
  // A running break of the current task is ended by the store when another task starts.
  const startTask = useTasksStore((s) => s.startTask);
  const setDeleteTarget = useUIStore((s) => s.setDeleteTarget);
  const setOverlay = useUIStore((s) => s.setOverlay);
  const [hovered, setHovered] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [moveOpen, setMoveOpen] = useState(false);

  const others = lists.filter((l) => l.id !== task.listId);
  const closeMenus = () => {
    setMenuOpen(false);
    setMoveOpen(false);
  };

  return (
    <div
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => {
        setHovered(false);
        closeMenus();
      }}
      data-hovered={hovered || undefined}
      className={cn(
        "relative mx-1 flex items-center gap-2 rounded-lg px-2.5 py-2",
        hovered && !isDragging && "bg-surface-secondary",
        isDragging && "bg-surface-secondary opacity-50",
      )}
    >
      <div className={cn("flex transition-opacity", hovered ? "opacity-100" : "opacity-0")}>{handle}</div>
      <span
        title="Click to edit"
        // Opens on the press itself: an editor open elsewhere saves and shrinks on
        // that same press, which would move this title away before a click completed.
        onMouseDown={(e) => {
          if (e.button !== 0) return;
          // Keep the browser from moving the focus off the editor's title field.
          e.preventDefault();
          onEdit();
        }}
        className="min-w-0 flex-1 cursor-pointer truncate text-sm text-text-primary"
      >
        {task.title}
      </span>
      <div className="relative flex shrink-0 items-center justify-end">
        <span className={cn("text-xs text-text-muted transition-opacity", hovered && "opacity-0")}>
          {formatDuration(task.estimateMinutes)}
        </span>
        <div
          className={cn(
            "absolute right-0 flex items-center gap-0.5 transition-opacity",
            hovered ? "opacity-100" : "pointer-events-none opacity-0",
          )}
        >
          {activeListId === "today" ? (
            <IconButton size="sm" title="Start task" icon={<PlayIcon size={12} />} onClick={() => startTask(task.id)} />
          ) : (
            <IconButton
              size="sm"
              title="Move to Today"
              icon={<ArrowUpIcon size={12} />}
              onClick={() => {
                moveTaskToList(task.id, "today");
                setActiveList("today");
              }}
            />
          )}
          <div className="relative">
            <IconButton
              size="sm"
              title="More"
              aria-haspopup="menu"
              aria-expanded={menuOpen}
              icon={<DotsIcon size={10} />}
              onClick={() => {
                setMenuOpen((o) => !o);
                setMoveOpen(false);
              }}
            />
            {menuOpen && (
              <div
                role="menu"
                aria-label="Task actions"
                className="absolute top-7 right-0 z-10 min-w-[130px] animate-fade-in rounded-xl border border-border bg-surface-secondary py-1.5 shadow-lg"
              >
                <button
                  type="button"
                  role="menuitem"
                  className={cn(menuItem, "text-text-primary")}
                  onClick={() => {
                    duplicateTask(task.id);
                    closeMenus();
                  }}
                >
                  Duplicate
                </button>
                {others.length > 0 && (
                  <div className="relative">
                    <button
                      type="button"
                      role="menuitem"
                      aria-haspopup="menu"
                      aria-expanded={moveOpen}
                      className={cn(menuItem, "flex items-center justify-between text-text-primary")}
                      onClick={() => setMoveOpen((o) => !o)}
                    >
                      Move to
                      <ChevronRightIcon size={10} className="text-text-muted" />
                    </button>
                    {moveOpen && (
                      <div
                        role="menu"
                        aria-label="Move to"
                        className="absolute top-0 right-full mr-1 min-w-[110px] animate-fade-in rounded-xl border border-border bg-surface-secondary py-1.5 shadow-lg"
                      >
                        {others.map((l) => (
                          <button
                            key={l.id}
                            type="button"
                            role="menuitem"
                            className={cn(menuItem, "truncate text-text-primary")}
                            onClick={() => {
                              moveTaskToList(task.id, l.id);
                              closeMenus();
                            }}
                          >
                            {l.name}
                          </button>
                        ))}
                      </div>
                    )}
                  </div>
                )}
                <button
                  type="button"
                  role="menuitem"
                  className={cn(menuItem, "text-danger")}
                  onClick={() => {
                    setDeleteTarget(task.id);
                    setOverlay("confirm-delete");
                    closeMenus();
                  }}
                >
                  Delete
                </button>
              </div>
            )}
          </div>
        </div>
      </div>
    </div>
  );
});

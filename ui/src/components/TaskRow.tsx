import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { memo, useCallback, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { onMenuKeyDown, useFocusFirstItem } from "./a11y";
import { formatDuration } from "../lib/time";
import { useTasksStore } from "../stores/tasks";
import type { Task } from "../stores/types";
import { useUIStore } from "../stores/ui";
import { cn } from "./cn";
import { IconButton } from "./IconButton";
import { ArrowUpIcon, ChevronRightIcon, DotsIcon, GripIcon, PlayIcon } from "./icons";
import { InlineEditor } from "./InlineEditor";

// Controls that show on hover also show while the row, or one of its
// controls, holds the keyboard focus.
const shownOnFocus =
  "group-focus-visible/row:pointer-events-auto group-focus-visible/row:opacity-100 group-has-[:focus-visible]/row:pointer-events-auto group-has-[:focus-visible]/row:opacity-100";
const hiddenOnFocus = "group-focus-visible/row:opacity-0 group-has-[:focus-visible]/row:opacity-0";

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
  const rowRef = useRef<HTMLDivElement | null>(null);
  const onEdit = useCallback(() => setEditing(true), []);
  const onClose = useCallback(() => {
    // Closed from the keyboard, the editor gives the focus back to its row.
    if (rowRef.current?.contains(document.activeElement)) rowRef.current.focus({ preventScroll: true });
    setEditing(false);
  }, []);
  const setRowRef = useCallback(
    (el: HTMLDivElement | null) => {
      rowRef.current = el;
      setNodeRef(el);
    },
    [setNodeRef],
  );
  const handle = useMemo(
    () => (
      <button
        type="button"
        ref={setActivatorNodeRef}
        title="Drag to reorder"
        {...attributes}
        {...listeners}
        aria-label={`Drag to reorder ${task.title}`}
        role="button"
        className="handle shrink-0 cursor-grab rounded-sm text-text-muted active:cursor-grabbing"
      >
        <GripIcon />
      </button>
    ),
    [attributes, listeners, setActivatorNodeRef, task.title],
  );

  return (
    <div
      ref={setRowRef}
      style={style}
      role="listitem"
      aria-label={task.title}
      data-task-id={task.id}
      tabIndex={editing ? -1 : 0}
      // Enter or F2 on the row itself edits it, as a press on its title does.
      onKeyDown={(e) => {
        if (editing || e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === "F2") {
          e.preventDefault();
          e.stopPropagation();
          setEditing(true);
        }
      }}
      className="group/row rounded-lg outline-offset-[-2px]"
    >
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
  const menuRef = useRef<HTMLDivElement>(null);
  const subRef = useRef<HTMLDivElement>(null);
  const moreRef = useRef<HTMLButtonElement>(null);
  const moveRef = useRef<HTMLButtonElement>(null);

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
      <div className={cn("flex transition-opacity", hovered ? "opacity-100" : `opacity-0 ${shownOnFocus}`)}>{handle}</div>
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
        <span className={cn("text-xs text-text-muted transition-opacity", hovered ? "opacity-0" : hiddenOnFocus)}>
          {formatDuration(task.estimateMinutes)}
        </span>
        <div
          className={cn(
            "absolute right-0 flex items-center gap-0.5 transition-opacity",
            hovered ? "opacity-100" : `pointer-events-none opacity-0 ${shownOnFocus}`,
          )}
        >
          {activeListId === "today" ? (
            <IconButton
              size="sm"
              title="Start task"
              aria-label={`Start ${task.title}`}
              icon={<PlayIcon size={12} />}
              onClick={() => startTask(task.id)}
            />
          ) : (
            <IconButton
              size="sm"
              title="Move to Today"
              aria-label={`Move ${task.title} to Today`}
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
              aria-label={`More actions for ${task.title}`}
              ref={moreRef}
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
                ref={menuRef}
                role="menu"
                aria-label="Task actions"
                onKeyDown={(e) => {
                  if (e.key === "ArrowLeft" && moveOpen) return;
                  onMenuKeyDown(e, () => {
                    closeMenus();
                    moreRef.current?.focus();
                  });
                }}
                onBlur={(e) => {
                  // Tab out of the menu closes it, as a press outside the row does.
                  if (!e.currentTarget.parentElement?.contains(e.relatedTarget as Node | null)) closeMenus();
                }}
                className="absolute top-7 right-0 z-10 min-w-[130px] animate-fade-in rounded-xl border border-border bg-surface-secondary py-1.5 shadow-lg"
              >
                <FirstItem menu={menuRef} />
                <button
                  type="button"
                  role="menuitem"
                  tabIndex={-1}
                  className={cn(menuItem, "text-text-primary")}
                  onClick={() => {
                    duplicateTask(task.id);
                    closeMenus();
                  }}
                >
                  Duplicate
                </button>
                {others.length > 0 && (
                  <div className="relative" role="none">
                    <button
                      ref={moveRef}
                      type="button"
                      role="menuitem"
                      tabIndex={-1}
                      aria-haspopup="menu"
                      aria-expanded={moveOpen}
                      className={cn(menuItem, "flex items-center justify-between text-text-primary")}
                      onClick={() => setMoveOpen((o) => !o)}
                      onKeyDown={(e) => {
                        if (e.key === "ArrowRight" && !moveOpen) {
                          e.preventDefault();
                          setMoveOpen(true);
                        }
                      }}
                    >
                      Move to
                      <ChevronRightIcon size={10} className="text-text-muted" />
                    </button>
                    {moveOpen && (
                      <div
                        ref={subRef}
                        role="menu"
                        aria-label="Move to"
                        onKeyDown={(e) => {
                          if (e.key === "ArrowLeft" || e.key === "Escape") {
                            e.preventDefault();
                            e.stopPropagation();
                            setMoveOpen(false);
                            moveRef.current?.focus();
                            return;
                          }
                          onMenuKeyDown(e, () => {});
                        }}
                        className="absolute top-0 right-full mr-1 min-w-[110px] animate-fade-in rounded-xl border border-border bg-surface-secondary py-1.5 shadow-lg"
                      >
                        <FirstItem menu={subRef} />
                        {others.map((l) => (
                          <button
                            key={l.id}
                            type="button"
                            role="menuitem"
                            tabIndex={-1}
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
                  tabIndex={-1}
                  className={cn(menuItem, "text-danger")}
                  onClick={() => {
                    // The confirmation gives the focus back to the row's menu button.
                    moreRef.current?.focus({ preventScroll: true });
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

/** Moves the focus to a menu's first item when the menu opens. */
function FirstItem({ menu }: { menu: RefObject<HTMLDivElement | null> }) {
  useFocusFirstItem(menu);
  return null;
}

import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { memo, useCallback, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { onMenuKeyDown, useFocusFirstItem } from "./a11y";
import { formatDuration } from "../lib/time";
import { useTasksStore } from "../stores/tasks";
import type { Task, TaskList } from "../stores/types";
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
  const [hovered, setHovered] = useState(false);
  const menus = useRowMenus();

  return (
    <div
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => {
        setHovered(false);
        menus.close();
      }}
      data-hovered={hovered || undefined}
      className={cn(
        "relative mx-1 flex items-center gap-2 rounded-lg px-2.5 py-2",
        hovered && !isDragging && "bg-surface-secondary",
        isDragging && "bg-surface-secondary opacity-50",
      )}
    >
      <div className={cn("flex transition-opacity", hovered ? "opacity-100" : `opacity-0 ${shownOnFocus}`)}>{handle}</div>
      <RowTitle title={task.title} onEdit={onEdit} />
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
          <StartOrMoveToToday task={task} />
          <MoreActions task={task} menus={menus} />
        </div>
      </div>
    </div>
  );
});

/** The row's menu and its "Move to" submenu: which is open. Leaving the row closes both. */
function useRowMenus() {
  const [menuOpen, setMenuOpen] = useState(false);
  const [moveOpen, setMoveOpen] = useState(false);
  const close = () => {
    setMenuOpen(false);
    setMoveOpen(false);
  };
  return { menuOpen, setMenuOpen, moveOpen, setMoveOpen, close };
}
type RowMenus = ReturnType<typeof useRowMenus>;

function RowTitle({ title, onEdit }: { title: string; onEdit: () => void }) {
  return (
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
      {title}
    </span>
  );
}

/** In "Today" a row's task starts; in another list it moves to "Today". */
function StartOrMoveToToday({ task }: { task: Task }) {
  const activeListId = useTasksStore((s) => s.activeListId);
  const moveTaskToList = useTasksStore((s) => s.moveTaskToList);
  const setActiveList = useTasksStore((s) => s.setActiveList);
  // A running break of the current task is ended by the store when another task starts.
  const startTask = useTasksStore((s) => s.startTask);
  return activeListId === "today" ? (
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
  );
}

/** The "More" button and the menu it opens: Duplicate, Move to, Delete. */
function MoreActions({ task, menus }: { task: Task; menus: RowMenus }) {
  const moreRef = useRef<HTMLButtonElement>(null);
  return (
    <div className="relative">
      <IconButton
        size="sm"
        title="More"
        aria-label={`More actions for ${task.title}`}
        ref={moreRef}
        aria-haspopup="menu"
        aria-expanded={menus.menuOpen}
        icon={<DotsIcon size={10} />}
        onClick={() => {
          menus.setMenuOpen((o) => !o);
          menus.setMoveOpen(false);
        }}
      />
      {menus.menuOpen && <ActionsMenu task={task} menus={menus} moreRef={moreRef} />}
    </div>
  );
}

function ActionsMenu({
  task,
  menus,
  moreRef,
}: {
  task: Task;
  menus: RowMenus;
  moreRef: RefObject<HTMLButtonElement | null>;
}) {
  const lists = useTasksStore((s) => s.lists);
  const duplicateTask = useTasksStore((s) => s.duplicateTask);
  const setDeleteTarget = useUIStore((s) => s.setDeleteTarget);
  const setOverlay = useUIStore((s) => s.setOverlay);
  const menuRef = useRef<HTMLDivElement>(null);
  const others = lists.filter((l) => l.id !== task.listId);

  return (
    <div
      ref={menuRef}
      role="menu"
      aria-label="Task actions"
      onKeyDown={(e) => {
        if (e.key === "ArrowLeft" && menus.moveOpen) return;
        onMenuKeyDown(e, () => {
          menus.close();
          moreRef.current?.focus();
        });
      }}
      onBlur={(e) => {
        // Tab out of the menu closes it, as a press outside the row does.
        if (!e.currentTarget.parentElement?.contains(e.relatedTarget as Node | null)) menus.close();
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
          menus.close();
        }}
      >
        Duplicate
      </button>
      {others.length > 0 && <MoveToItem task={task} others={others} menus={menus} />}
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
          menus.close();
        }}
      >
        Delete
      </button>
    </div>
  );
}

/** "Move to" and its submenu of the other lists. */
function MoveToItem({ task, others, menus }: { task: Task; others: TaskList[]; menus: RowMenus }) {
  const moveTaskToList = useTasksStore((s) => s.moveTaskToList);
  const subRef = useRef<HTMLDivElement>(null);
  const moveRef = useRef<HTMLButtonElement>(null);
  return (
    <div className="relative" role="none">
      <button
        ref={moveRef}
        type="button"
        role="menuitem"
        tabIndex={-1}
        aria-haspopup="menu"
        aria-expanded={menus.moveOpen}
        className={cn(menuItem, "flex items-center justify-between text-text-primary")}
        onClick={() => menus.setMoveOpen((o) => !o)}
        onKeyDown={(e) => {
          if (e.key === "ArrowRight" && !menus.moveOpen) {
            e.preventDefault();
            menus.setMoveOpen(true);
          }
        }}
      >
        Move to
        <ChevronRightIcon size={10} className="text-text-muted" />
      </button>
      {menus.moveOpen && (
        <div
          ref={subRef}
          role="menu"
          aria-label="Move to"
          onKeyDown={(e) => {
            if (e.key === "ArrowLeft" || e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              menus.setMoveOpen(false);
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
                menus.close();
              }}
            >
              {l.name}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/** Moves the focus to a menu's first item when the menu opens. */
function FirstItem({ menu }: { menu: RefObject<HTMLDivElement | null> }) {
  useFocusFirstItem(menu);
  return null;
}

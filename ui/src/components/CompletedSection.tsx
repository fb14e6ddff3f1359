import { memo, useState } from "react";
import { formatDuration, sumSegmentsMinutes } from "../lib/time";
import { listViewOf } from "../stores/derived";
import { useTasksStore } from "../stores/tasks";
import type { Task } from "../stores/types";
import { useUIStore } from "../stores/ui";
import { cn } from "./cn";
import { CheckIcon, SkippedIcon, TriangleDownIcon } from "./icons";
import { VirtualRows } from "./VirtualRows";

const keyOfTask = (t: Task) => t.id;
const renderRow = (t: Task) => <CompletedRow key={t.id} task={t} />;

export function CompletedSection() {
  const view = useTasksStore((s) => listViewOf(s.tasks, s.activeListId));
  const collapsed = useUIStore((s) => s.completedCollapsed);
  const toggle = useUIStore((s) => s.toggleCompletedCollapsed);
  if (view.doneCount === 0) return null;
  return (
    <div className="py-1.5">
      <button
        type="button"
        aria-expanded={!collapsed}
        onClick={() => toggle()}
        className="flex cursor-pointer items-center gap-1.5 px-4 py-1 text-xs font-medium text-text-muted transition-colors hover:text-text-secondary"
      >
        Done ({view.doneCount})
        <TriangleDownIcon size={8} className={cn("transition-transform", !collapsed && "rotate-180")} />
      </button>
      {!collapsed && (
        <div role="list" aria-label="Completed tasks">
          <VirtualRows items={view.done} keyOf={keyOfTask} estimate={36} render={renderRow} />
        </div>
      )}
    </div>
  );
}

const CompletedRow = memo(function CompletedRow({ task }: { task: Task }) {
  const reopenTask = useTasksStore((s) => s.reopenTask);
  const [hovered, setHovered] = useState(false);
  return (
    <div
      role="listitem"
      aria-label={task.title}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      className="group/done mx-1 flex items-center gap-2 rounded-lg px-2.5 py-1.5 hover:bg-surface-secondary"
    >
      {task.status === "completed" ? (
        <CheckIcon size={12} className="shrink-0 text-success" data-testid="completed-mark" />
      ) : (
        <SkippedIcon size={12} className="shrink-0 text-text-muted" data-testid="skipped-mark" />
      )}
      <span className="min-w-0 flex-1 truncate text-sm text-text-muted line-through">{task.title}</span>
      {!hovered && (
        <span className="text-xs text-text-muted group-has-[:focus-visible]/done:hidden">
          {formatDuration(sumSegmentsMinutes(task.segments ?? []))}
        </span>
      )}
      {/* Always in the Tab order; away from the pointer it shows only while it has the focus. */}
      <button
        type="button"
        aria-label={`Reopen ${task.title}`}
        onClick={() => reopenTask(task.id)}
        className={cn(
          "cursor-pointer rounded-sm text-xs text-text-muted transition-colors hover:text-text-secondary",
          !hovered && "sr-only focus-visible:not-sr-only",
        )}
      >
        Reopen
      </button>
    </div>
  );
});

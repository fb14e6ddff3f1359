import { formatDuration, sumSegmentsMs } from "../lib/time";
import { listViewOf } from "../stores/derived";
import { useTasksStore } from "../stores/tasks";
import { useTimerStore } from "../stores/timer";
import { cn } from "./cn";

export function ListProgress() {
  useTimerStore((s) => s.tick); // redraw every second so a running task's time moves
  const view = useTasksStore((s) => listViewOf(s.tasks, s.activeListId));
  if (view.all.length === 0) return null;
  const done = view.doneCount;
  const total = view.all.length;
  // Closed segments were summed once for this set of tasks; only the running ones move.
  const now = Date.now();
  const focus = view.running.reduce((sum, t) => sum + sumSegmentsMs(t.segments, now), view.closedFocusMs) / 60_000;
  const percent = total === 0 ? 0 : Math.round((done / total) * 100);
  return (
    <div className="flex flex-col gap-1.5 px-4 py-2" data-testid="list-progress">
      <div className="flex items-center justify-between text-sm text-text-muted">
        <span>
          {done}/{total} tasks
        </span>
        <span title="Focus time">{formatDuration(focus)}</span>
      </div>
      <div className="flex items-center">
        <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-surface-secondary">
          <div
            role="progressbar"
            aria-label="List progress"
            aria-valuenow={percent}
            aria-valuemin={0}
            aria-valuemax={100}
            className={cn("h-full rounded-full transition-[width] duration-500", percent === 100 ? "bg-success" : "bg-accent")}
            style={{ width: `${percent}%` }}
          />
        </div>
        <span className="ml-2 text-xs text-text-muted tabular-nums">{percent}%</span>
      </div>
    </div>
  );
}

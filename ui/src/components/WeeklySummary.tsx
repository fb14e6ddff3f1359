import { computeWeeklyStats } from "../lib/weekly";
import { formatDuration } from "../lib/time";
import { useTasksStore } from "../stores/tasks";
import { useRef } from "react";
import { useDialogFocus } from "./a11y";
import { ViewHeader } from "./SettingsView";

/** Width of a day's bar in percent: a seventh of the week's focus fills it, more is capped. */
export function dayBarPercent(focusMinutes: number, totalFocusMinutes: number): number {
  return Math.min(100, (focusMinutes / Math.max(1, totalFocusMinutes)) * 100 * 7);
}

function Tile({ label, value }: { label: string; value: string | number }) {
  return (
    <div className="rounded-lg bg-surface-secondary p-2.5" role="group" aria-label={label}>
      <div className="text-text-muted">{label}</div>
      <div className="text-lg font-bold text-text-primary">{value}</div>
    </div>
  );
}

export function WeeklySummary() {
  const tasks = useTasksStore((s) => s.tasks);
  const days = useTasksStore((s) => s.days);
  const currentDate = useTasksStore((s) => s.currentDate);
  const stats = computeWeeklyStats(tasks, days, currentDate);
  const view = useRef<HTMLDivElement>(null);
  useDialogFocus(view);
  return (
    <div ref={view} className="flex h-full animate-fade-in flex-col" aria-label="Weekly Summary" role="region">
      <ViewHeader title="Weekly Summary" />
      <div className="min-h-0 flex-1 overflow-y-auto px-4">
        <div className="grid grid-cols-2 gap-2 py-3 text-xs">
          <Tile label="Completed" value={stats.completedTasks} />
          <Tile label="Focus Time" value={formatDuration(stats.totalFocusMinutes)} />
          <Tile label="Avg/Task" value={formatDuration(stats.averageTaskMinutes)} />
          <Tile label="Skipped" value={stats.skippedTasks} />
        </div>
        <div className="flex flex-col gap-1.5 border-t border-border py-3" role="list" aria-label="Days">
          {stats.dailyBreakdown.map((d) => (
            <div key={d.date} role="listitem" aria-label={d.date} className="flex items-center gap-2 text-xs">
              <span className="w-16 shrink-0 text-text-muted">{d.date.slice(5)}</span>
              <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-surface-secondary">
                <div
                  data-testid="day-bar"
                  className="h-full rounded-full bg-accent"
                  style={{ width: `${dayBarPercent(d.focusMinutes, stats.totalFocusMinutes)}%` }}
                />
              </div>
              <span className="w-6 shrink-0 text-right text-text-muted">{d.completed}</span>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

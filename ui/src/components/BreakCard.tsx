import { useMemo } from "react";
import { formatClock, sumSegmentsMs } from "../lib/time";
import { isOnBreak as onBreakOf } from "../stores/derived";
import { useTasksStore } from "../stores/tasks";
import { useTimerStore } from "../stores/timer";

export function BreakCard() {
  useTimerStore((s) => s.tick);
  const isOnBreak = useTasksStore(onBreakOf);
  const tasks = useTasksStore((s) => s.tasks);
  const endBreak = useTasksStore((s) => s.endBreak);
  // Looked up once per change of the tasks, not on every tick.
  const onBreak = useMemo(
    () =>
      Object.values(tasks).find((t) => {
        const b = t.breakSegments ?? [];
        return b.length > 0 && b[b.length - 1].end == null;
      }),
    [tasks],
  );
  if (!isOnBreak) return null;
  if (!onBreak) return null;
  const seg = onBreak.breakSegments[onBreak.breakSegments.length - 1];
  return (
    <section
      aria-label="Break"
      className="mx-3 flex animate-fade-in flex-col gap-1.5 rounded-xl border-2 border-border-paused px-3 py-2.5"
    >
      <div className="flex items-center justify-between">
        <span className="text-sm font-medium text-text-primary">On a break</span>
        <span className="font-mono text-sm text-text-secondary tabular-nums" data-testid="break-timer">
          {formatClock(sumSegmentsMs([seg]))}
        </span>
      </div>
      <button
        type="button"
        onClick={() => {
          endBreak(onBreak.id);
        }}
        className="cursor-pointer self-start rounded-lg bg-accent px-3 py-1 text-xs text-white transition-colors hover:bg-accent-hover"
      >
        End break <span className="text-white/50">(B)</span>
      </button>
    </section>
  );
}

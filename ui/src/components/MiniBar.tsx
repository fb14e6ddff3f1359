import { formatClock, isOvertime } from "../lib/time";
import { isOnBreak as onBreakOf } from "../stores/derived";
import { useTasksStore } from "../stores/tasks";
import { useTimerStore } from "../stores/timer";
import { useUIStore } from "../stores/ui";
import { shownClockMs } from "./ActiveTaskCard";
import { cn } from "./cn";
import { CheckIcon, ChevronUpIcon, PauseIcon, PlayIcon } from "./icons";

export function MiniBar() {
  useTimerStore((s) => s.tick);
  const timerMode = useTimerStore((s) => s.timerMode);
  const isOnBreak = useTasksStore(onBreakOf);
  const task = useTasksStore((s) => s.getActiveTask());
  const toggleDisplayMode = useUIStore((s) => s.toggleDisplayMode);

  const paused = task?.status === "paused";
  const overtime = task ? isOvertime(task) : false;

  const onPauseResume = () => {
    if (!task) return;
    const store = useTasksStore.getState();
    if (onBreakOf(store)) {
      store.endBreak(task.id);
    } else if (paused) {
      store.resumeTask(task.id);
    } else {
      store.pauseTask(task.id);
    }
  };

  return (
    <div data-drag-region data-testid="mini-bar" className="h-full overflow-hidden rounded-[14px]" style={{ padding: 8 }}>
      <div
        data-drag-region
        className={cn(
          "flex h-full items-center gap-2 rounded-xl border bg-surface px-3 select-none",
          overtime ? "border-border-overtime" : "border-border",
        )}
      >
        <span data-drag-region className="min-w-0 flex-1 truncate text-xs font-medium text-text-primary">
          {task ? task.title : "Vantor"}
        </span>
        {task && (
          <>
            <span
              data-testid="mini-timer"
              className={cn("font-mono text-xs tabular-nums", overtime ? "text-danger" : "text-text-secondary")}
            >
              {(overtime ? "+" : "") + formatClock(shownClockMs(task, timerMode))}
            </span>
            <button
              type="button"
              title={paused ? "Resume" : "Pause"}
              aria-label={paused ? "Resume" : "Pause"}
              onClick={onPauseResume}
              className="cursor-pointer text-text-muted transition-colors hover:text-text-primary"
            >
              {paused ? <PlayIcon size={12} /> : <PauseIcon size={12} />}
            </button>
            <button
              type="button"
              title="Complete"
              aria-label="Complete"
              onClick={() => {
                // During a break completing waits, as the Enter key does.
                if (!isOnBreak) useTasksStore.getState().completeTask(task.id);
              }}
              className="cursor-pointer text-success transition-colors hover:text-success-hover"
            >
              <CheckIcon size={14} />
            </button>
          </>
        )}
        <button
          type="button"
          title="Expand"
          aria-label="Expand"
          onClick={() => toggleDisplayMode()}
          className="cursor-pointer text-text-muted transition-colors hover:text-text-primary"
        >
          <ChevronUpIcon size={12} />
        </button>
      </div>
    </div>
  );
}

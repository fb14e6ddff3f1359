import { useState } from "react";
import { openUrl } from "../host";
import { formatClock, isOvertime, remainingMs, sumSegmentsMs } from "../lib/time";
import { useTasksStore } from "../stores/tasks";
import { useTimerStore } from "../stores/timer";
import type { Task } from "../stores/types";
import { cn } from "./cn";
import { IconButton } from "./IconButton";
import { CheckIcon, CupIcon, ExternalLinkIcon, PauseIcon, PlayIcon, SkipIcon } from "./icons";

/** What a running clock shows: remaining time in countdown with an estimate, else focus time. */
export function shownClockMs(task: Task, timerMode: string, now: number = Date.now()): number {
  const overtime = isOvertime(task, now);
  if (task.estimateMinutes > 0 && timerMode === "countdown" && !overtime) return remainingMs(task, now);
  return sumSegmentsMs(task.segments ?? [], now);
}

/** The chip's label: the host without its first "www.", or the text itself when it is no absolute URL. */
export function urlLabel(url: string): string {
  try {
    return new URL(url).hostname.replace("www.", "");
  } catch {
    return url;
  }
}

export function UrlChip({ url }: { url: string }) {
  return (
    <button
      type="button"
      title={url}
      onClick={() => {
        openUrl(url).catch((e) => console.error("Failed to open URL:", e));
      }}
      className="flex max-w-[120px] cursor-pointer items-center gap-1 rounded-sm bg-surface-secondary px-1.5 py-0.5 text-xs text-accent transition-colors hover:text-accent-hover"
    >
      <ExternalLinkIcon size={10} className="shrink-0" />
      <span className="truncate">{urlLabel(url)}</span>
    </button>
  );
}

function TimerDisplay({ task }: { task: Task }) {
  const timerMode = useTimerStore((s) => s.timerMode);
  const toggleTimerMode = useTimerStore((s) => s.toggleTimerMode);
  const overtime = isOvertime(task);
  const paused = task.status === "paused";
  const text = (overtime ? "+" : "") + formatClock(shownClockMs(task, timerMode));
  const countsDown = task.estimateMinutes > 0 && timerMode === "countdown" && !overtime;
  return (
    <div className="flex shrink-0 items-center gap-1">
      {paused && <PauseIcon size={10} className="text-text-muted" data-testid="pause-mark" />}
      <button
        type="button"
        data-testid="task-timer"
        aria-label={`${countsDown ? "Counting down" : "Counting up"} ${text}`}
        onClick={() => toggleTimerMode()}
        className={cn(
          "cursor-pointer font-mono text-sm font-semibold tabular-nums",
          overtime ? "text-danger" : paused ? "text-text-muted" : "text-text-primary",
        )}
      >
        {text}
      </button>
    </div>
  );
}

function TaskControls({ task }: { task: Task }) {
  const pauseTask = useTasksStore((s) => s.pauseTask);
  const resumeTask = useTasksStore((s) => s.resumeTask);
  const completeTask = useTasksStore((s) => s.completeTask);
  const skipTask = useTasksStore((s) => s.skipTask);
  const startBreak = useTasksStore((s) => s.startBreak);
  const paused = task.status === "paused";
  return (
    <div className="flex h-full items-center gap-1.5">
      <IconButton
        title="Break (B)"
        icon={<CupIcon size={12} />}
        className="flex-1"
        onClick={() => {
          startBreak(task.id);
        }}
      />
      {paused ? (
        <IconButton title="Resume (Space)" icon={<PlayIcon size={12} />} className="flex-1" onClick={() => resumeTask(task.id)} />
      ) : (
        <IconButton title="Pause (Space)" icon={<PauseIcon size={12} />} className="flex-1" onClick={() => pauseTask(task.id)} />
      )}
      <IconButton title="Skip (S)" icon={<SkipIcon size={12} />} className="flex-1" onClick={() => skipTask(task.id)} />
      <IconButton
        title="Complete (Enter)"
        variant="success"
        icon={<CheckIcon size={12} />}
        className="flex-1"
        onClick={() => completeTask(task.id)}
      />
    </div>
  );
}

export function ActiveTaskCard({ task }: { task: Task }) {
  useTimerStore((s) => s.tick);
  const updateNotes = useTasksStore((s) => s.updateNotes);
  const [notesOpen, setNotesOpen] = useState(false);
  const overtime = isOvertime(task);
  const paused = task.status === "paused";
  return (
    <section
      aria-label="Current task"
      data-state={overtime ? "overtime" : paused ? "paused" : "active"}
      className={cn(
        "mx-3 rounded-xl border-2 px-3 py-2.5",
        overtime
          ? "animate-pulse-red border-border-overtime"
          : paused
            ? "border-border-paused"
            : "animate-pulse-gold border-border-active",
      )}
    >
      <div
        className="group/top relative"
        // Pointing at the controls takes the focus away, so the controls stay
        // a hover look; from the keyboard they show while one of them is focused.
        onMouseEnter={() => {
          const el = document.activeElement;
          if (el instanceof HTMLElement) el.blur();
        }}
      >
        {/* The timer keeps its place while the controls show, so a click on it
            (switching countdown and count-up) stays reachable under the pointer. */}
        <div className="flex min-h-8 items-center gap-2">
          <div className="relative flex min-w-0 flex-1 items-center self-stretch">
            <span className="truncate text-sm font-medium text-text-primary transition-opacity group-hover/top:opacity-0 group-has-[:focus-visible]/top:opacity-0">
              {task.title}
            </span>
            <div className="pointer-events-none absolute inset-0 opacity-0 transition-opacity group-hover/top:pointer-events-auto group-hover/top:opacity-100 group-has-[:focus-visible]/top:pointer-events-auto group-has-[:focus-visible]/top:opacity-100">
              <TaskControls task={task} />
            </div>
          </div>
          <TimerDisplay task={task} />
        </div>
      </div>
      {/* Below the controls' area, so the link stays clickable while they show. */}
      {task.url !== "" && task.url != null && (
        <div className="flex">
          <UrlChip url={task.url} />
        </div>
      )}
      <button
        type="button"
        onClick={() => setNotesOpen((o) => !o)}
        className="mt-1 cursor-pointer text-xs text-text-muted transition-colors hover:text-text-secondary"
      >
        {notesOpen ? "Hide notes" : task.notes ? "Show notes" : "Add notes"}
      </button>
      {notesOpen && (
        <textarea
          value={task.notes ?? ""}
          placeholder="Notes..."
          aria-label="Notes"
          rows={2}
          onChange={(e) => updateNotes(task.id, e.target.value)}
          className="mt-2 block min-h-[40px] w-full animate-fade-in resize-none rounded-sm bg-surface-secondary p-2 text-xs text-text-primary outline-none placeholder:text-text-muted"
        />
      )}
    </section>
  );
}

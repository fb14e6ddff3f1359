import { useRef, useState, type KeyboardEvent } from "react";
import { useTasksStore } from "../stores/tasks";
import { cn } from "./cn";
import { PlusIcon } from "./icons";

/** Keeps the first two digits of what was typed. */
export function twoDigits(text: string): string {
  return text.replace(/\D/g, "").slice(0, 2);
}

/** Minutes field: two digits at most, and never above 59. */
export function minuteDigits(text: string): string {
  const d = twoDigits(text);
  return d.length === 2 && Number(d) > 59 ? "59" : d;
}

export function estimateMinutesOf(hours: string, minutes: string): number {
  return (parseInt(hours, 10) || 0) * 60 + (parseInt(minutes, 10) || 0);
}

/** "", "25m", "2h" or "1h 30m"; leading zeros dropped. */
export function estimateText(hours: string, minutes: string): string {
  const h = parseInt(hours, 10) || 0;
  const m = parseInt(minutes, 10) || 0;
  if (h === 0 && m === 0) return "";
  if (h === 0) return `${m}m`;
  if (m === 0) return `${h}h`;
  return `${h}h ${m}m`;
}

const digitField =
  "w-5 bg-transparent text-right text-xs text-text-primary tabular-nums outline-none placeholder:text-text-muted";

export function AddBar() {
  const addTask = useTasksStore((s) => s.addTask);
  const [title, setTitle] = useState("");
  const [hours, setHours] = useState("");
  const [minutes, setMinutes] = useState("");
  const [editing, setEditing] = useState(false);
  const hoursRef = useRef<HTMLInputElement>(null);
  const minutesRef = useRef<HTMLInputElement>(null);

  const canAdd = title.trim() !== "";

  const submit = () => {
    const trimmed = title.trim();
    if (!trimmed) return;
    addTask(trimmed, estimateMinutesOf(hours, minutes));
    setTitle("");
    setHours("");
    setMinutes("");
    setEditing(false);
  };

  const onEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      submit();
    }
  };

  const openEditor = () => {
    setEditing(true);
    // Focus after the fields exist: hours when it already has digits, else minutes.
    requestAnimationFrame(() => {
      (hours !== "" ? hoursRef.current : minutesRef.current)?.focus();
    });
  };

  const onEditorBlur = () => {
    requestAnimationFrame(() => {
      const el = document.activeElement;
      if (el !== hoursRef.current && el !== minutesRef.current) setEditing(false);
    });
  };

  const text = estimateText(hours, minutes);
  return (
    <div className="mx-3 my-2 flex items-center gap-2 rounded-xl bg-surface-input py-1.5 pr-3 pl-4">
      <input
        type="text"
        value={title}
        placeholder="Add a task..."
        aria-label="Task title"
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={onEnter}
        className="min-w-0 flex-1 bg-transparent text-sm text-text-primary outline-none placeholder:text-text-muted"
      />
      {editing ? (
        <div className="flex items-center" data-testid="estimate-editor">
          <input
            ref={hoursRef}
            type="text"
            inputMode="numeric"
            value={hours}
            placeholder="00"
            aria-label="Hours"
            onChange={(e) => {
              const next = twoDigits(e.target.value);
              setHours(next);
              if (next.length === 2) minutesRef.current?.focus();
            }}
            onKeyDown={onEnter}
            onBlur={onEditorBlur}
            className={digitField}
          />
          <span className="text-[10px] text-text-muted">h</span>
          <input
            ref={minutesRef}
            type="text"
            inputMode="numeric"
            value={minutes}
            placeholder="00"
            aria-label="Minutes"
            onChange={(e) => setMinutes(minuteDigits(e.target.value))}
            onKeyDown={onEnter}
            onBlur={onEditorBlur}
            className={digitField}
          />
          <span className="text-[10px] text-text-muted">m</span>
        </div>
      ) : (
        <button
          type="button"
          aria-label={`Estimate ${text || "0m"}`}
          onClick={openEditor}
          className="cursor-pointer text-sm text-text-muted tabular-nums hover:text-text-secondary"
        >
          {text || "0m"}
        </button>
      )}
      <button
        type="button"
        aria-label="Add task"
        disabled={!canAdd}
        onClick={submit}
        className={cn(
          "flex size-6 shrink-0 items-center justify-center rounded-full transition-colors",
          canAdd
            ? "cursor-pointer bg-accent/15 text-accent hover:bg-accent/25"
            : "bg-surface-hover text-text-muted/40",
        )}
      >
        <PlusIcon size={14} />
      </button>
    </div>
  );
}

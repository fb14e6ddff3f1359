import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTasksStore } from "../stores/tasks";
import type { Task } from "../stores/types";

/**
 * Applies the editor's texts to the task: a non-empty trimmed title that
 * differs, notes that differ (untrimmed), and an estimate above 0 that differs.
 * An emptied title or an empty/zero estimate keeps the stored value.
 */
export function saveEdits(task: Task, title: string, notes: string, estimate: string) {
  const store = useTasksStore.getState();
  const t = title.trim();
  if (t !== "" && t !== task.title) store.updateTitle(task.id, t);
  if (notes !== task.notes) store.updateNotes(task.id, notes);
  const minutes = parseInt(estimate, 10);
  if (Number.isFinite(minutes) && minutes > 0 && minutes !== task.estimateMinutes) store.updateEstimate(task.id, minutes);
}

export function InlineEditor({ task, onClose }: { task: Task; onClose: () => void }) {
  const [title, setTitle] = useState(task.title);
  const [notes, setNotes] = useState(task.notes ?? "");
  const [estimate, setEstimate] = useState(String(task.estimateMinutes ?? 0));
  const rootRef = useRef<HTMLDivElement>(null);
  const titleRef = useRef<HTMLInputElement>(null);
  // The latest texts, for the document-level press handler.
  const latest = useRef({ title, notes, estimate, task });
  latest.current = { title, notes, estimate, task };
  const closed = useRef(false);

  const save = () => {
    if (closed.current) return;
    closed.current = true;
    const l = latest.current;
    saveEdits(l.task, l.title, l.notes, l.estimate);
    onClose();
  };
  const cancel = () => {
    if (closed.current) return;
    closed.current = true;
    onClose();
  };

  useEffect(() => {
    titleRef.current?.focus();
    titleRef.current?.select();
  }, []);

  useEffect(() => {
    // A press anywhere outside saves before the press acts elsewhere (capture phase).
    const onDown = (e: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(e.target as Node)) save();
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      save();
    } else if (e.key === "Escape") {
      e.preventDefault();
      cancel();
    }
  };

  return (
    <div
      ref={rootRef}
      data-testid="inline-editor"
      className="mx-1 flex animate-fade-in flex-col gap-2 rounded-lg bg-surface-secondary px-4 py-2.5"
    >
      <div className="flex items-center gap-2">
        <input
          ref={titleRef}
          type="text"
          value={title}
          placeholder="Task title"
          aria-label="Edit title"
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={onKeyDown}
          className="min-w-0 flex-1 border-b border-border-active bg-transparent text-sm text-text-primary outline-none"
        />
        <input
          type="text"
          inputMode="numeric"
          value={estimate}
          placeholder="min"
          aria-label="Edit estimate"
          onChange={(e) => setEstimate(e.target.value.replace(/\D/g, ""))}
          onKeyDown={onKeyDown}
          className="w-12 border-b border-border bg-transparent text-right text-xs text-text-muted outline-none"
        />
        <span className="text-xs text-text-muted">min</span>
      </div>
      <textarea
        value={notes}
        rows={2}
        placeholder="Notes (optional)"
        aria-label="Edit notes"
        onChange={(e) => setNotes(e.target.value)}
        onKeyDown={onKeyDown}
        className="w-full resize-none rounded-md border border-border bg-surface-input px-2 py-1.5 text-xs text-text-secondary outline-none focus:border-border-active"
      />
      <span className="text-xs text-text-muted">Enter to save, Esc to cancel</span>
    </div>
  );
}

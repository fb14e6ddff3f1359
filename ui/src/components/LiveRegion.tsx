import { useEffect, useState } from "react";
import { listen } from "../host";
import { currentTaskOf, isOnBreak } from "../stores/derived";
import { useTasksStore } from "../stores/tasks";
import type { Task } from "../stores/types";

type Message = { id: number; text: string };

let nextId = 1;
const listeners = new Set<(m: Message) => void>();

/** Has the page's one polite live region say `text`. */
export function announce(text: string): void {
  const m = { id: nextId++, text };
  for (const l of listeners) l(m);
}

// Long enough for a screen reader to have read it; the region then empties.
const SHOWN_MS = 7_000;

/** What a change of the current task means in words, or null when it says nothing new. */
export function taskChangeMessage(before: Task | undefined, after: Task | undefined, afterTasks: Record<string, Task>): string | null {
  if (!before) return null;
  if (after && after.id === before.id) {
    if (before.status === "active" && after.status === "paused") return `Paused: ${after.title}`;
    if (before.status === "paused" && after.status === "active") return `Resumed: ${after.title}`;
    return null;
  }
  const now = afterTasks[before.id];
  if (!now) return null;
  if (now.status === "completed") return `Completed: ${now.title}`;
  // Starting another task also sends this one back to pending; only with no
  // task current afterwards was it skipped.
  if (now.status === "pending" && !after) return `Skipped: ${now.title}`;
  return null;
}

/**
 * The page's one polite live region. It says what the window already shows
 * in words: a task paused, resumed, completed or skipped, a break starting
 * and ending, the celebration's phrase, the lists reloaded after a change
 * made outside the window.
 */
export function LiveRegion() {
  const [messages, setMessages] = useState<Message[]>([]);

  useEffect(() => {
    const add = (m: Message) => {
      setMessages((ms) => [...ms.slice(-2), m]);
      setTimeout(() => setMessages((ms) => ms.filter((x) => x.id !== m.id)), SHOWN_MS);
    };
    listeners.add(add);
    return () => {
      listeners.delete(add);
    };
  }, []);

  useEffect(() => {
    // What one turn of the page changed is told once it is over: a document
    // taken in from outside reads as one reload, not as each of its changes,
    // whichever of the two listeners hears the event first.
    let text: string | null = null;
    // A break pauses and resumes the task; the break is what the user did.
    let breakText: string | null = null;
    let changed = false;
    let outside = false;
    let queued = false;
    const flush = () => {
      queued = false;
      if (outside && changed) announce("Lists reloaded after an outside change");
      else if (breakText) announce(breakText);
      else if (text) announce(text);
      text = null;
      breakText = null;
      changed = false;
      outside = false;
    };
    const later = () => {
      if (queued) return;
      queued = true;
      queueMicrotask(flush);
    };
    const unTasks = useTasksStore.subscribe((s, prev) => {
      if (s.tasks === prev.tasks) return;
      changed = true;
      // The store's getter reads the newest state; the earlier one is read from its tasks.
      text = taskChangeMessage(currentTaskOf(prev.tasks), currentTaskOf(s.tasks), s.tasks) ?? text;
      // The break flag is the tasks' own (an open break segment).
      const onBreak = isOnBreak(s);
      if (onBreak !== isOnBreak(prev)) breakText = onBreak ? "Break started" : "Break ended";
      later();
    });
    let stopped = false;
    let unlisten: (() => void) | null = null;
    listen("state-file-changed", () => {
      outside = true;
      later();
    }).then(
      (un) => {
        if (stopped) un();
        else unlisten = un;
      },
      () => {},
    );
    return () => {
      stopped = true;
      unlisten?.();
      unTasks();
    };
  }, []);

  return (
    <div role="status" aria-live="polite" data-testid="announcer" className="sr-only">
      {messages.map((m) => (
        <p key={m.id}>{m.text}</p>
      ))}
    </div>
  );
}

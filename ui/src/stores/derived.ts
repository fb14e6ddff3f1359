// What the views read, derived from one `tasks` object and kept with it.
//
// `tasks` is replaced on every change and never modified, so whatever is
// derived from one `tasks` object stays right for as long as that object is
// the store's. Views and getters read these instead of walking every task on
// each render, tick or keystroke; the first read after a change walks once,
// and a change of a few tasks carries the views over (`carryDerived`).
import { sumSegmentsMs } from '../lib/time';
import { activeTaskOf, has, hasOpenBreak } from './records';
import type { Task, TaskMap, TimeSegment } from './types';

/** The tasks of one list, as the views need them. */
export interface ListView {
  /** Every task of the list, in the key order of `tasks`. */
  readonly all: readonly Task[];
  /** Pending tasks in ascending `order`; equal values keep the key order. */
  readonly pending: readonly Task[];
  /**
   * Completed and skipped tasks by `completedAt`, latest first (none counts
   * as 0; equal values keep the key order); sorted on first read.
   */
  readonly done: readonly Task[];
  readonly doneCount: number;
  /** Focus time in ms of the list's segments that are closed... */
  readonly closedFocusMs: number;
  /** ...and the tasks that hold an open focus segment, counted up to now by the reader. */
  readonly running: readonly Task[];
}

interface Derived {
  /** How many tasks there are. */
  size: number;
  byList: Map<unknown, Task[]>;
  views: Map<unknown, ListView>;
  active: { task: Task | undefined } | null;
  /** Every task whose last break segment is open, in no particular order. */
  onBreak: Task[];
  /** For lists whose tasks changed: the view before and the changes since. */
  carried?: Map<unknown, { view: ListView; changes: (readonly [Task | undefined, Task])[] }>;
}

const derivedCache = new WeakMap<TaskMap, Derived>();
const EMPTY: readonly Task[] = Object.freeze([]);

function derivedOf(tasks: TaskMap): Derived {
  let d = derivedCache.get(tasks);
  if (!d) {
    const byList = new Map<unknown, Task[]>();
    const onBreak: Task[] = [];
    // The same walk finds the current task: values come in the key order
    // that activeTaskOf follows.
    let active: Task | undefined;
    const all = Object.values(tasks);
    for (const t of all) {
      const group = byList.get(t.listId);
      if (group) group.push(t);
      else byList.set(t.listId, [t]);
      if (hasOpenBreak(t)) onBreak.push(t);
      if (active === undefined && (t.status === 'active' || t.status === 'paused')) active = t;
    }
    d = { size: all.length, byList, views: new Map(), active: { task: active }, onBreak };
    derivedCache.set(tasks, d);
  }
  return d;
}

const isFinished = (t: Task) => t.status === 'completed' || t.status === 'skipped';
const hasOpenSegment = (list: TimeSegment[]) => list.some((seg) => seg.end == null);

/** What a list's progress line needs: closed focus time and the running tasks. */
interface Focus {
  readonly closedFocusMs: number;
  readonly running: readonly Task[];
}

// The focus of each view whose focus was read, so a view carried over can
// start from it without keeping the view before it.
const focusOfView = new WeakMap<ListView, Focus>();

function makeView(
  all: readonly Task[],
  pending: readonly Task[],
  finished: () => readonly Task[],
  doneCount: number,
  focus: () => Focus,
): ListView {
  let done: readonly Task[] | null = null;
  let known: Focus | null = null;
  const readFocus = () => {
    if (!known) {
      known = focus();
      focusOfView.set(view, known);
    }
    return known;
  };
  const view: ListView = {
    all,
    pending,
    // Sorting thousands of completed tasks waits until the section shows them.
    get done() {
      done ??= finished();
      return done;
    },
    doneCount,
    // Walking every segment of the list waits until the progress line reads it:
    // a view read only for its pending tasks (the empty list's counts) skips it.
    get closedFocusMs() {
      return readFocus().closedFocusMs;
    },
    get running() {
      return readFocus().running;
    },
  };
  doneSource.set(view, finished);
  return view;
}

// How a view gets its sorted completed tasks; a view carried over reuses the
// one before it, so no chain of earlier views stays reachable.
const doneSource = new WeakMap<ListView, () => readonly Task[]>();

const sortDone = (list: Task[]) => list.sort((a, b) => (b.completedAt ?? 0) - (a.completedAt ?? 0));
const sortPending = (list: Task[]) => list.sort((a, b) => a.order - b.order);

/** The focus of a list's tasks in one walk over their segments. */
function focusOf(all: readonly Task[]): Focus {
  let closedFocusMs = 0;
  const running: Task[] = [];
  for (const t of all) {
    const list = t.segments;
    if (!Array.isArray(list)) continue;
    // The same sum as sumSegmentsMs of a task whose segments are all closed.
    let sum = 0;
    let open = false;
    for (const seg of list) {
      if (seg.end == null) {
        open = true;
        break;
      }
      sum += seg.end - seg.start;
    }
    if (open) running.push(t);
    else closedFocusMs += sum;
  }
  return { closedFocusMs, running };
}

function freshView(all: readonly Task[]): ListView {
  const pending = sortPending(all.filter((t) => t.status === 'pending'));
  const finished = all.filter(isFinished);
  return makeView(all, pending, () => sortDone(finished), finished.length, () => focusOf(all));
}

/** The focus after some tasks of the list were replaced or appended: it moves by the changed tasks alone. */
function carriedFocus(prev: Focus, all: readonly Task[], changes: readonly (readonly [Task | undefined, Task])[]): Focus {
  let closedFocusMs = prev.closedFocusMs;
  const gone = new Set<Task>();
  const added: Task[] = [];
  for (const [before, after] of changes) {
    if (before !== undefined && Array.isArray(before.segments)) {
      if (hasOpenSegment(before.segments)) gone.add(before);
      else closedFocusMs -= sumSegmentsMs(before.segments);
    }
    if (Array.isArray(after.segments)) {
      if (hasOpenSegment(after.segments)) added.push(after);
      else closedFocusMs += sumSegmentsMs(after.segments);
    }
  }
  const running = gone.size || added.length ? [...prev.running.filter((t) => !gone.has(t)), ...added] : prev.running;
  // Running tasks are kept in key order, as a fresh view has them.
  if (added.length && running.length > 1) {
    const at = new Map(all.map((t, i) => [t, i] as const));
    (running as Task[]).sort((a, b) => at.get(a)! - at.get(b)!);
  }
  return { closedFocusMs, running };
}

/**
 * The view of a list after some of its tasks were replaced or appended,
 * from the view before: the focus time moves by the changed tasks alone
 * (when the focus of the view before was read), and the pending and
 * completed lists are kept when no changed task was or is in them (or, for
 * a new pending task ordered last, extended).
 */
function carriedView(prev: ListView, all: readonly Task[], changes: readonly (readonly [Task | undefined, Task])[]): ListView {
  const before = focusOfView.get(prev);
  const focus = before ? () => carriedFocus(before, all, changes) : () => focusOf(all);

  let pending = prev.pending;
  const touchesPending = changes.some(([b, a]) => b?.status === 'pending' || a.status === 'pending');
  if (touchesPending) {
    const last = prev.pending[prev.pending.length - 1];
    const [b, a] = changes.length === 1 ? changes[0] : [null, null];
    pending =
      b === undefined && a && a.status === 'pending' && (last === undefined || last.order <= a.order)
        ? [...prev.pending, a]
        : sortPending(all.filter((t) => t.status === 'pending'));
  }

  const touchesDone = changes.some(([b, a]) => (b !== undefined && isFinished(b)) || isFinished(a));
  if (!touchesDone) return makeView(all, pending, doneSource.get(prev)!, prev.doneCount, focus);
  const finished = all.filter(isFinished);
  return makeView(all, pending, () => sortDone(finished), finished.length, focus);
}

/** The derived view of one list; the same object while `tasks` stays the same. */
export function listViewOf(tasks: TaskMap, listId: unknown): ListView {
  const d = derivedOf(tasks);
  let view = d.views.get(listId);
  if (!view) {
    const carried = d.carried?.get(listId);
    const all = d.byList.get(listId) ?? (EMPTY as Task[]);
    view = carried ? carriedView(carried.view, all, carried.changes) : freshView(all);
    d.carried?.delete(listId);
    d.views.set(listId, view);
  }
  return view;
}

const ARRAY_INDEX = /^(?:0|[1-9]\d*)$/;
const isRunningStatus = (t: Task) => t.status === 'active' || t.status === 'paused';

/**
 * Derives `next` from what was derived for `prev`, when `next` is `prev` with
 * the tasks of `ids` replaced in place or, for a new key, appended at the end;
 * only the lists those tasks belong to are looked at again. Changes it cannot
 * follow this way (a task moving to another list, a removed task, a key that
 * objects order first) leave `next` to be walked on first use.
 */
export function carryDerived(prev: TaskMap, next: TaskMap, ids: readonly string[]): void {
  const p = derivedCache.get(prev);
  if (!p || derivedCache.has(next)) return;
  const byList = new Map(p.byList);
  const touched = new Set<unknown>();
  let onBreak = p.onBreak;
  let active = p.active;
  let size = p.size;
  const changes = new Map<unknown, (readonly [Task | undefined, Task])[]>();
  for (const id of ids) {
    if (ARRAY_INDEX.test(id) || !has(next, id)) return;
    const before = has(prev, id) ? prev[id] : undefined;
    const after = next[id];
    if (before !== undefined && before.listId !== after.listId) return;
    const group = byList.get(after.listId) ?? [];
    let copy: Task[];
    if (before !== undefined) {
      const i = group.indexOf(before);
      if (i < 0) return;
      copy = group.slice();
      copy[i] = after;
    } else {
      copy = [...group, after];
      size += 1;
    }
    byList.set(after.listId, copy);
    touched.add(after.listId);
    const list = changes.get(after.listId);
    if (list) list.push([before, after]);
    else changes.set(after.listId, [[before, after]]);
    if ((before !== undefined && hasOpenBreak(before)) || hasOpenBreak(after)) {
      onBreak = onBreak.filter((t) => t !== before);
      if (hasOpenBreak(after)) onBreak.push(after);
    }
    // The current task is the first running one in key order: it stays
    // only while no changed task was it or became a running one (a new
    // task was nothing before, even when there is no current task).
    if (active && ((before !== undefined && before === active.task) || isRunningStatus(after))) active = null;
  }
  const views = new Map([...p.views].filter(([listId]) => !touched.has(listId)));
  const carried = new Map<unknown, { view: ListView; changes: (readonly [Task | undefined, Task])[] }>();
  for (const [listId, list] of changes) {
    const view = p.views.get(listId);
    if (view) carried.set(listId, { view, changes: list });
  }
  derivedCache.set(next, { size, byList, views, active, onBreak, carried });
}

/** `activeTaskOf`, walked once per `tasks` object. */
export function currentTaskOf(tasks: TaskMap): Task | undefined {
  const d = derivedOf(tasks);
  if (!d.active) d.active = { task: activeTaskOf(tasks) };
  return d.active.task;
}

/**
 * A break runs: the current task is paused with its last break segment
 * open. The store closes every other open break on each change, so this
 * is the one break there can be.
 */
export function isOnBreak(s: { tasks: TaskMap }): boolean {
  const current = currentTaskOf(s.tasks);
  return current !== undefined && current.status === 'paused' && hasOpenBreak(current);
}

/** The number of tasks, counted once per `tasks` object. */
export const sizeOf = (tasks: TaskMap): number => derivedOf(tasks).size;

/** Every task whose last break segment is open, in no particular order. */
export const openBreaksOf = (tasks: TaskMap): readonly Task[] => derivedOf(tasks).onBreak;

/**
 * The keys whose tasks `next` replaced or appended, when `next` holds the
 * keys of `prev` in the same order followed by at most a few new ones and
 * at most `limit` keys changed; null otherwise. A document read again after
 * another writer's change keeps most of the page's records (see
 * sync/reuse.ts), so what the views derived can be carried over.
 */
export function changedKeys(prev: TaskMap, next: TaskMap, limit: number): string[] | null {
  if (prev === next) return [];
  if (typeof prev !== 'object' || prev === null || typeof next !== 'object' || next === null) return null;
  const before = Object.keys(prev);
  const after = Object.keys(next);
  if (after.length < before.length || after.length - before.length > limit) return null;
  const changed: string[] = [];
  for (let i = 0; i < after.length; i++) {
    const key = after[i];
    if (i < before.length && key !== before[i]) return null;
    if (i >= before.length || next[key] !== prev[key]) {
      if (changed.length === limit) return null;
      changed.push(key);
    }
  }
  return changed;
}

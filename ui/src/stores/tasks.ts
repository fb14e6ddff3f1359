import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { BACKLOG_LIST_ID, defaultLists, THIS_WEEK_LIST_ID, TODAY_LIST_ID } from './constants';
import type { DayMap, DayRecord, Task, TaskList, TaskMap, TimeSegment } from './types';
import { isMonday, localToday, sumSegmentsMs } from '../lib/time';
import { newId } from '../lib/id';
import { useUIStore } from './ui';
import { useTimerStore } from './timer';
import { createCopyAhead } from './ahead';

/** The part of the state document that the tasks store holds. */
export interface TasksData {
  tasks: TaskMap;
  days: DayMap;
  currentDate: string;
  lists: TaskList[];
  activeListId: string;
}

export type ReorderDirection = 'up' | 'down' | string;

export interface TasksState extends TasksData {
  addTask(title: string, estimateMinutes?: number, url?: string): void;
  startTask(id: string): void;
  pauseTask(id: string): void;
  resumeTask(id: string): void;
  completeTask(id: string): void;
  skipTask(id: string): void;
  reopenTask(id: string): void;
  startBreak(id: string): void;
  endBreak(id: string): void;
  duplicateTask(id: string): void;
  deleteTask(id: string): void;
  updateTitle(id: string, title: string): void;
  updateNotes(id: string, notes: string): void;
  updateEstimate(id: string, minutes: number): void;
  updateUrl(id: string, url: string): void;
  addChecklistItem(id: string, text: string): void;
  toggleChecklistItem(id: string, itemId: string): void;
  removeChecklistItem(id: string, itemId: string): void;
  moveTaskToList(id: string, listId: string): void;
  reorderTasks(ids: readonly string[]): void;
  reorderTask(id: string, direction: ReorderDirection): void;
  setActiveList(listId: string): void;
  createList(name: string): void;
  deleteList(listId: string): void;
  renameList(listId: string, name: string): void;
  setCurrentDate(date: string): void;
  carryOverTasks(previousDate: string, newDate: string): void;
  hydrate(
    tasks: TaskMap,
    days: DayMap,
    currentDate: string,
    lists?: TaskList[] | null,
    activeListId?: unknown,
  ): void;

  // Getters read the store at the moment of the call. Those that return
  // arrays give a new array each time (select them with `useShallow`), copied
  // from the derived views below, which components can select directly.
  getActiveTask(): Task | undefined;
  getPendingTasks(): Task[];
  getCompletedTasks(): Task[];
  getActiveListTasks(): Task[];
  getActiveList(): TaskList | undefined;
  getTodayTasks(): Task[];
}

export type TasksStore = UseBoundStore<StoreApi<TasksState>>;

/** What the tasks store needs of the other stores. */
export interface TasksStoreDeps {
  ui: { getState(): { setOverlay(o: 'celebration'): void } };
  timer: { getState(): { isOnBreak: boolean; setOnBreak(v: boolean): void } };
}

const has = (obj: object, key: string) => Object.hasOwn(obj, key);

// ---- Pure helpers (also used by views and behaviours) ---------------------

const isOpen = (s: TimeSegment | undefined) => s !== undefined && s.end == null;

function segs(a: TimeSegment[] | undefined): TimeSegment[] {
  return Array.isArray(a) ? a : [];
}

/** Closes the last segment when it is open; earlier ones are never examined. */
export function closeSegments(a: TimeSegment[] | undefined, now: number): TimeSegment[] {
  const list = segs(a);
  const last = list[list.length - 1];
  if (!isOpen(last)) return list;
  return [...list.slice(0, -1), { ...last, end: now }];
}

export function openSegment(a: TimeSegment[] | undefined, now: number): TimeSegment[] {
  return [...segs(a), { start: now, end: null }];
}

/** The task is on a break: paused with its last break segment open. */
export function hasOpenBreak(task: Task): boolean {
  const b = segs(task.breakSegments);
  return isOpen(b[b.length - 1]);
}

export function activeTaskOf(tasks: TaskMap): Task | undefined {
  for (const id in tasks) {
    if (!has(tasks, id)) continue;
    const t = tasks[id];
    if (t.status === 'active' || t.status === 'paused') return t;
  }
  return undefined;
}

export function pendingTasksOf(s: Pick<TasksData, 'tasks' | 'activeListId'>): Task[] {
  return Object.values(s.tasks)
    .filter((t) => t.status === 'pending' && t.listId === s.activeListId)
    .sort((a, b) => a.order - b.order);
}

export function completedTasksOf(s: Pick<TasksData, 'tasks' | 'activeListId'>): Task[] {
  return Object.values(s.tasks)
    .filter((t) => (t.status === 'completed' || t.status === 'skipped') && t.listId === s.activeListId)
    .sort((a, b) => (b.completedAt ?? 0) - (a.completedAt ?? 0));
}

export function activeListTasksOf(s: Pick<TasksData, 'tasks' | 'activeListId'>): Task[] {
  return Object.values(s.tasks).filter((t) => t.listId === s.activeListId);
}

// ---- Derived views, kept per `tasks` object ---------------------------------
//
// `tasks` is replaced on every change and never modified, so whatever is
// derived from one `tasks` object stays right for as long as that object is
// the store's. Views and getters read these instead of walking every task on
// each render, tick or keystroke; the first read after a change walks once.

/** The tasks of one list, as the views need them. */
export interface ListView {
  /** Every task of the list, in the key order of `tasks`. */
  readonly all: readonly Task[];
  /** Pending tasks in ascending `order` (the same as `pendingTasksOf`). */
  readonly pending: readonly Task[];
  /** Completed and skipped tasks, latest first (the same as `completedTasksOf`); sorted on first read. */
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

export function activeListOf(s: Pick<TasksData, 'lists' | 'activeListId'>): TaskList | undefined {
  return s.lists.find((l) => l.id === s.activeListId);
}

/**
 * The day record of a date, or undefined. An entry that is not an object
 * (a hand-edited file may hold null there) counts as no record.
 */
export function dayRecordOf(days: DayMap, date: unknown): DayRecord | undefined {
  if (typeof date !== 'string' || !has(days, date)) return undefined;
  const record: unknown = days[date];
  return typeof record === 'object' && record !== null && !Array.isArray(record) ? (record as DayRecord) : undefined;
}

/** The tasks named by a day record, in its order, passing over deleted ones. */
export function tasksOfDay(tasks: TaskMap, days: DayMap, date: unknown): Task[] {
  const ids = dayRecordOf(days, date)?.taskIds;
  if (!Array.isArray(ids)) return [];
  return ids.filter((id) => typeof id === 'string' && has(tasks, id)).map((id) => tasks[id]);
}

export function createTask(
  title: string,
  estimateMinutes = 0,
  order = 0,
  url = '',
  listId: string = TODAY_LIST_ID,
): Task {
  return {
    id: newId(),
    title,
    status: 'pending',
    estimateMinutes,
    segments: [],
    breakSegments: [],
    checklist: [],
    notes: '',
    url,
    createdAt: Date.now(),
    completedAt: null,
    order,
    listId,
  };
}

/** Files a task id under a date; the same `days` when it is there already. */
function fileUnder(days: DayMap, date: string, id: string): DayMap {
  const record: DayRecord = dayRecordOf(days, date) ?? { date, taskIds: [] };
  const ids = Array.isArray(record.taskIds) ? record.taskIds : [];
  if (ids.includes(id)) return days;
  return { ...days, [date]: { ...record, taskIds: [...ids, id] } };
}

/**
 * A break belongs to the current task. Any other task, and the current
 * task once it runs again, must not keep an open break segment: close
 * those. Returns the same object when nothing needed closing.
 */
function settleBreaks(tasks: TaskMap, now: number): TaskMap {
  const current = currentTaskOf(tasks);
  const stray = (t: Task) => hasOpenBreak(t) && !(t === current && t.status === 'paused');
  if (!derivedOf(tasks).onBreak.some(stray)) return tasks;
  return Object.fromEntries(
    Object.entries(tasks).map(([k, t]) => [k, stray(t) ? { ...t, breakSegments: closeSegments(t.breakSegments, now) } : t]),
  );
}

// ---- The store -------------------------------------------------------------

export function createTasksStore(deps: TasksStoreDeps): TasksStore {
  return create<TasksState>()((set, get) => {
    // The next change of a few tasks takes a copy of `tasks` made while idle.
    const ahead = createCopyAhead<TaskMap>();

    /**
     * Stores new values in one step. When tasks change, stray breaks are
     * ended and the break flag follows the current task: it is set exactly
     * while the current task is paused with an open break segment.
     */
    const commit = (next: Partial<TasksData>, changed?: readonly string[]) => {
      // What the views derive is carried over for the few tasks that changed.
      if (next.tasks && changed) carryDerived(get().tasks, next.tasks, changed);
      if (next.tasks) next = { ...next, tasks: settleBreaks(next.tasks, Date.now()) };
      set(next);
      if (next.tasks) {
        const { tasks } = get();
        const current = currentTaskOf(tasks);
        const onBreak = current !== undefined && current.status === 'paused' && hasOpenBreak(current);
        deps.timer.getState().setOnBreak(onBreak);
        ahead.prepare(tasks, derivedOf(tasks).size);
      }
    };

    /** Replaces one task with a changed copy; nothing when the id is unknown. */
    const change = (id: string, fn: (t: Task, now: number) => Task) => {
      const { tasks } = get();
      if (!has(tasks, id)) return;
      commit({ tasks: ahead.with(tasks, { [id]: fn(tasks[id], Date.now()) }) }, [id]);
    };

    return {
      tasks: {},
      days: {},
      currentDate: localToday(),
      lists: defaultLists(),
      activeListId: TODAY_LIST_ID,

      addTask(title, estimateMinutes = 0, url = '') {
        const { tasks, days, currentDate, activeListId } = get();
        const order = listViewOf(tasks, activeListId).pending.length;
        const task = createTask(title, estimateMinutes, order, url, activeListId);
        commit({ tasks: ahead.with(tasks, { [task.id]: task }), days: fileUnder(days, currentDate, task.id) }, [task.id]);
      },

      startTask(id) {
        const now = Date.now();
        const { tasks } = get();
        commit({
          tasks: Object.fromEntries(
            Object.entries(tasks).map(([key, t]): [string, Task] => {
              if (key === id) return [key, { ...t, status: 'active', segments: openSegment(t.segments, now) }];
              if (t.status === 'active' || t.status === 'paused') {
                return [key, { ...t, segments: closeSegments(t.segments, now), status: 'pending' }];
              }
              return [key, t];
            }),
          ),
        });
      },

      pauseTask: (id) => change(id, (t, now) => ({ ...t, status: 'paused', segments: closeSegments(t.segments, now) })),
      resumeTask: (id) => change(id, (t, now) => ({ ...t, status: 'active', segments: openSegment(t.segments, now) })),

      completeTask(id) {
        change(id, (t, now) => ({ ...t, status: 'completed', segments: closeSegments(t.segments, now), completedAt: now }));
        deps.ui.getState().setOverlay('celebration');
      },

      skipTask: (id) =>
        change(id, (t, now) => ({ ...t, status: 'pending', segments: closeSegments(t.segments, now), completedAt: null })),
      reopenTask: (id) => change(id, (t) => ({ ...t, status: 'pending', completedAt: null })),

      startBreak: (id) =>
        change(id, (t, now) => ({
          ...t,
          status: 'paused',
          segments: closeSegments(t.segments, now),
          breakSegments: openSegment(t.breakSegments, now),
        })),

      endBreak(id) {
        // Ending a break must never leave two tasks running: when another
        // task is active (a document written by another program can hold
        // one), the break still ends but this task stays paused.
        const otherActive = Object.entries(get().tasks).some(([k, t]) => k !== id && t.status === 'active');
        change(id, (t, now) =>
          otherActive
            ? { ...t, breakSegments: closeSegments(t.breakSegments, now) }
            : {
                ...t,
                status: 'active',
                segments: openSegment(t.segments, now),
                breakSegments: closeSegments(t.breakSegments, now),
              },
        );
      },

      duplicateTask(id) {
        const { tasks, days, currentDate } = get();
        if (!has(tasks, id)) return;
        const src = tasks[id];
        const order = Object.values(tasks).filter((t) => t.status === 'pending').length;
        const copy = createTask(src.title, src.estimateMinutes, order, src.url, src.listId);
        copy.checklist = (Array.isArray(src.checklist) ? src.checklist : []).map((item) => ({
          ...item,
          id: newId(),
          done: false,
        }));
        copy.notes = src.notes;
        commit({ tasks: ahead.with(tasks, { [copy.id]: copy }), days: fileUnder(days, currentDate, copy.id) }, [copy.id]);
      },

      deleteTask(id) {
        const { tasks } = get();
        if (!has(tasks, id)) return;
        commit({ tasks: Object.fromEntries(Object.entries(tasks).filter(([k]) => k !== id)) });
      },

      updateTitle: (id, title) => change(id, (t) => ({ ...t, title })),
      updateNotes: (id, notes) => change(id, (t) => ({ ...t, notes })),
      updateEstimate: (id, estimateMinutes) => change(id, (t) => ({ ...t, estimateMinutes })),
      updateUrl: (id, url) => change(id, (t) => ({ ...t, url })),

      addChecklistItem: (id, text) =>
        change(id, (t) => ({
          ...t,
          checklist: [...(Array.isArray(t.checklist) ? t.checklist : []), { id: newId(), text, done: false }],
        })),
      toggleChecklistItem: (id, itemId) =>
        change(id, (t) => ({
          ...t,
          checklist: (Array.isArray(t.checklist) ? t.checklist : []).map((i) =>
            i.id === itemId ? { ...i, done: !i.done } : i,
          ),
        })),
      removeChecklistItem: (id, itemId) =>
        change(id, (t) => ({
          ...t,
          checklist: (Array.isArray(t.checklist) ? t.checklist : []).filter((i) => i.id !== itemId),
        })),

      moveTaskToList: (id, listId) => change(id, (t) => ({ ...t, listId })),

      reorderTasks(ids) {
        const { tasks } = get();
        const position = new Map<string, number>();
        ids.forEach((id, i) => {
          if (has(tasks, id)) position.set(id, i);
        });
        commit({
          tasks: Object.fromEntries(
            Object.entries(tasks).map(([k, t]) => [k, position.has(k) ? { ...t, order: position.get(k)! } : t]),
          ),
        });
      },

      reorderTask(id, direction) {
        const pending = get().getPendingTasks();
        const i = pending.findIndex((t) => t.id === id);
        if (i < 0) return;
        const j = direction === 'up' ? i - 1 : i + 1;
        if (j < 0 || j >= pending.length) return;
        const a = pending[i];
        const b = pending[j];
        const { tasks } = get();
        commit({ tasks: { ...tasks, [a.id]: { ...a, order: b.order }, [b.id]: { ...b, order: a.order } } });
      },

      setActiveList: (activeListId) => commit({ activeListId }),

      createList(name) {
        const { lists } = get();
        const orders = lists.map((l) => l.sortOrder).filter((n) => typeof n === 'number' && Number.isFinite(n));
        const list: TaskList = { id: newId(), name, type: 'custom', sortOrder: Math.max(0, ...orders) + 1 };
        commit({ lists: [...lists, list], activeListId: list.id });
      },

      deleteList(listId) {
        const { lists, tasks, activeListId } = get();
        const list = lists.find((l) => l.id === listId);
        if (!list || list.type === 'default') return;
        const remaining = lists.filter((l) => l.id !== listId);
        const next: Partial<TasksData> = {
          lists: remaining,
          tasks: Object.fromEntries(Object.entries(tasks).filter(([, t]) => t.listId !== listId)),
        };
        // With no list left (a document that held one custom list only),
        // fall back to the built-in id; the window then shows an empty list.
        if (activeListId === listId) next.activeListId = remaining[0]?.id ?? TODAY_LIST_ID;
        commit(next);
      },

      renameList(listId, name) {
        const { lists } = get();
        if (!lists.some((l) => l.id === listId)) return;
        commit({ lists: lists.map((l) => (l.id === listId ? { ...l, name } : l)) });
      },

      setCurrentDate: (currentDate) => commit({ currentDate }),

      carryOverTasks(previousDate, newDate) {
        const { tasks, days } = get();
        const previous = dayRecordOf(days, previousDate);
        if (!previous) return;
        const prevIds = Array.isArray(previous.taskIds) ? previous.taskIds : [];
        const carried = prevIds.filter(
          (id, i) =>
            prevIds.indexOf(id) === i &&
            has(tasks, id) &&
            ['pending', 'paused', 'active'].includes(tasks[id].status),
        );
        if (carried.length === 0) return;

        const now = Date.now();
        let next: TaskMap = tasks;
        // The Monday move comes first, so tasks carried from "Today" into
        // "This Week" below stay there.
        if (isMonday(newDate)) {
          next = Object.fromEntries(
            Object.entries(next).map(([k, t]) => [
              k,
              t.listId === THIS_WEEK_LIST_ID && t.status === 'pending' ? { ...t, listId: BACKLOG_LIST_ID } : t,
            ]),
          );
        }
        const carriedSet = new Set(carried);
        next = Object.fromEntries(
          Object.entries(next).map(([k, t]) => {
            if (!carriedSet.has(k) || t.listId !== TODAY_LIST_ID) return [k, t];
            return [
              k,
              {
                ...t,
                listId: THIS_WEEK_LIST_ID,
                status: 'pending',
                segments: segs(t.segments).map((s) => (s.end == null ? { ...s, end: now } : s)),
              },
            ];
          }),
        );

        let nextDays = days;
        for (const id of carried) nextDays = fileUnder(nextDays, newDate, id);
        commit({ tasks: next, days: nextDays, currentDate: newDate });
      },

      hydrate(tasks, days, currentDate, lists, activeListId) {
        const next: Partial<TasksData> = { tasks, days, currentDate };
        if (lists != null) next.lists = lists;
        if (typeof activeListId === 'string' && activeListId !== '') next.activeListId = activeListId;
        commit(next);
      },

      getActiveTask: () => currentTaskOf(get().tasks),
      getPendingTasks: () => [...listViewOf(get().tasks, get().activeListId).pending],
      getCompletedTasks: () => [...listViewOf(get().tasks, get().activeListId).done],
      getActiveListTasks: () => [...listViewOf(get().tasks, get().activeListId).all],
      getActiveList: () => activeListOf(get()),
      getTodayTasks: () => {
        const s = get();
        return tasksOfDay(s.tasks, s.days, s.currentDate);
      },
    };
  });
}

/** The running page's tasks store, wired to the page's UI and timer stores. */
export const useTasksStore: TasksStore = createTasksStore({ ui: useUIStore, timer: useTimerStore });

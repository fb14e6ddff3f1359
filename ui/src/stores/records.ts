// Reading and changing the records of the state document. Every function
// here is pure: a change returns new records and never modifies the ones
// it is given, as the stores rely on.
import { BACKLOG_LIST_ID, THIS_WEEK_LIST_ID, TODAY_LIST_ID } from './constants';
import { isMonday } from '../lib/time';
import type { DayMap, DayRecord, Task, TaskMap, TimeSegment } from './types';
import { newId } from '../lib/id';

export const has = (obj: object, key: string) => Object.hasOwn(obj, key);

const isOpen = (s: TimeSegment | undefined) => s !== undefined && s.end == null;

/** A segment array, or an empty one where a hand-edited file holds none. */
export function segs(a: TimeSegment[] | undefined): TimeSegment[] {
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
export function fileUnder(days: DayMap, date: string, id: string): DayMap {
  const record: DayRecord = dayRecordOf(days, date) ?? { date, taskIds: [] };
  const ids = Array.isArray(record.taskIds) ? record.taskIds : [];
  if (ids.includes(id)) return days;
  return { ...days, [date]: { ...record, taskIds: [...ids, id] } };
}


/**
 * `startTask`'s change: the named task starts with a new open segment, and
 * every other active or paused task closes its segment and returns to
 * pending, in one new object.
 */
export function startedAlone(tasks: TaskMap, id: string, now: number): TaskMap {
  return Object.fromEntries(
    Object.entries(tasks).map(([key, t]): [string, Task] => {
      if (key === id) return [key, { ...t, status: 'active', segments: openSegment(t.segments, now) }];
      if (t.status === 'active' || t.status === 'paused') {
        return [key, { ...t, segments: closeSegments(t.segments, now), status: 'pending' }];
      }
      return [key, t];
    }),
  );
}

/**
 * The day rollover's move of the previous day's unfinished tasks into the
 * new day: on a Monday the pending tasks of "This Week" go to "Backlog"
 * first; then the carried tasks of "Today" go to "This Week" as pending,
 * their open segments closed; every carried task is filed under the new
 * day. Null when nothing is carried.
 */
export function carriedOver(
  tasks: TaskMap,
  days: DayMap,
  previousDate: string,
  newDate: string,
  now: number,
): { tasks: TaskMap; days: DayMap } | null {
  const previous = dayRecordOf(days, previousDate);
  if (!previous) return null;
  const prevIds = Array.isArray(previous.taskIds) ? previous.taskIds : [];
  const carried = prevIds.filter(
    (id, i) =>
      prevIds.indexOf(id) === i && has(tasks, id) && ['pending', 'paused', 'active'].includes(tasks[id].status),
  );
  if (carried.length === 0) return null;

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
      const segments = segs(t.segments).map((s) => (s.end == null ? { ...s, end: now } : s));
      return [k, { ...t, listId: THIS_WEEK_LIST_ID, status: 'pending', segments }];
    }),
  );

  let nextDays = days;
  for (const id of carried) nextDays = fileUnder(nextDays, newDate, id);
  return { tasks: next, days: nextDays };
}

// Putting the page's unsaved changes over a document another writer saved.
//
// Three versions of the document meet here: `seen`, what the state file held
// as far as the page knows (the document it last read or last saved
// successfully); `page`, what the stores hold now; `outside`, the document
// that has just arrived. The stores replace a record whenever they change it
// and never modify one in place, so "the page changed this item" is a cheap
// identity test against `seen`; "the outside changed it" is a comparison of
// content, made only for the items the page changed.
//
// An item both sides changed takes the outside version, as a plain outside
// change replaces the page's values anyway. Everything else takes whichever
// side changed it, so a task the agent added, completed or edited stays, and
// so does a task the user added or edited meanwhile.
import type { ReadDocument } from './document';
import { TODAY_LIST_ID } from '../stores/constants';
import type { AppSettings, DayMap, DayRecord, TaskList, TaskMap } from '../stores/types';

/** The saved values of one version of the document. */
export interface DocumentValues {
  tasks: TaskMap;
  days: DayMap;
  settings: AppSettings;
  /** Undefined after reading a document that had none. */
  currentDate: string | undefined;
  lists: TaskList[];
  /** As read: hydrate ignores a value that is not a non-empty text. */
  activeListId: unknown;
}

const own = <T>(m: Record<string, T>, k: string): T | undefined => (Object.hasOwn(m, k) ? m[k] : undefined);

/**
 * Equality of JSON values by content. Key order does not count: another
 * writer may write the same record with its keys in its own order. A key
 * holding undefined counts as absent, as it would in the saved text.
 */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  for (const k of Object.keys(ra)) {
    if (ra[k] === undefined) continue;
    if (!Object.hasOwn(rb, k) || !sameJson(ra[k], rb[k])) return false;
  }
  for (const k of Object.keys(rb)) {
    if (rb[k] !== undefined && (!Object.hasOwn(ra, k) || ra[k] === undefined)) return false;
  }
  return true;
}

/**
 * Decides an item that both sides changed; undefined removes it. Without
 * one the outside version holds.
 */
export type BothChanged<T> = (seen: T | undefined, page: T | undefined, outside: T | undefined) => T | undefined;

/** One version of a set of keyed items: its keys in order and a lookup. */
interface Keyed<T> {
  keys(): string[];
  get(k: string): T | undefined;
}

const recordSide = <T>(m: Record<string, T>): Keyed<T> => ({
  keys: () => Object.keys(m),
  get: (k) => own(m, k),
});

const listSide = (lists: TaskList[]): Keyed<TaskList> => {
  const byId = new Map(lists.map((l) => [l.id, l]));
  return { keys: () => lists.map((l) => l.id), get: (k) => byId.get(k) };
};

/**
 * Merges keyed items, handing the result to `emit` in order. The result
 * keeps the outside order; an item the page changed and the outside did not
 * takes the page's version in the outside item's place, or is removed when
 * the page removed it; items only the page has come last, in the page's
 * order. Emits nothing and answers false when the page changed nothing.
 */
function mergeKeyed<T>(
  seen: Keyed<T>,
  page: Keyed<T>,
  outside: Keyed<T>,
  emit: (k: string, v: T) => void,
  both?: BothChanged<T>,
): boolean {
  const pageKeys = page.keys();
  const changed = new Set<string>();
  for (const k of pageKeys) if (page.get(k) !== seen.get(k)) changed.add(k);
  for (const k of seen.keys()) if (page.get(k) === undefined) changed.add(k);
  if (changed.size === 0) return false;

  const decided = new Map<string, T | undefined>();
  for (const k of changed) {
    const s = seen.get(k);
    const o = outside.get(k);
    const p = page.get(k);
    decided.set(k, sameJson(o, s) ? p : both ? both(s, p, o) : o);
  }

  for (const k of outside.keys()) {
    const v = changed.has(k) ? decided.get(k) : outside.get(k);
    if (v !== undefined) emit(k, v);
  }
  for (const k of pageKeys) {
    if (changed.has(k) && outside.get(k) === undefined) {
      const v = decided.get(k);
      if (v !== undefined) emit(k, v);
    }
  }
  return true;
}

/** Merges an object of records by key (tasks, day records, settings). */
export function mergeRecords<T>(
  seen: Record<string, T>,
  page: Record<string, T>,
  outside: Record<string, T>,
  both?: BothChanged<T>,
): Record<string, T> {
  if (page === seen) return outside;
  const out: Record<string, T> = {};
  const emit = (k: string, v: T) => {
    // A plain assignment to "__proto__" would set the prototype instead.
    if (k === '__proto__') Object.defineProperty(out, k, { value: v, enumerable: true, writable: true, configurable: true });
    else out[k] = v;
  };
  return mergeKeyed(recordSide(seen), recordSide(page), recordSide(outside), emit, both) ? out : outside;
}

const idsOf = (lists: unknown): string[] | null => {
  if (!Array.isArray(lists)) return null;
  const ids = lists.map((l) => (l && typeof l === 'object' ? (l as { id?: unknown }).id : undefined));
  if (!ids.every((id): id is string => typeof id === 'string')) return null;
  return new Set(ids).size === ids.length ? ids : null;
};

/** One value taken whole: the page's when only the page changed it. */
export function mergeValue<T>(seen: T, page: T, outside: T): T {
  return page !== seen && sameJson(outside, seen) ? page : outside;
}

/**
 * Merges the lists by id, in the outside order with the page's new lists at
 * the end. Lists without unique text ids (a hand-edited file) are merged
 * as one value.
 */
export function mergeLists(seen: TaskList[], page: TaskList[], outside: TaskList[]): TaskList[] {
  if (page === seen) return outside;
  if (!idsOf(seen) || !idsOf(page) || !idsOf(outside)) return mergeValue(seen, page, outside);
  const out: TaskList[] = [];
  return mergeKeyed(listSide(seen), listSide(page), listSide(outside), (_k, l) => out.push(l)) ? out : outside;
}

const taskIdsOf = (r: DayRecord | undefined): unknown[] => (r && Array.isArray(r.taskIds) ? r.taskIds : []);

/**
 * A day record only ever gains ids (the page files a new task under the
 * current day, the tool server files the tasks it adds, the rollover files
 * the carried ones), so when both sides filed tasks under the same day both
 * filings count: the outside record with the ids the page filed since it
 * last saw the file appended. Dropping either side's ids would leave a task
 * out of that day's summary.
 */
export const bothFiled: BothChanged<DayRecord> = (seen, page, outside) => {
  const before = new Set(taskIdsOf(seen));
  const filed = taskIdsOf(page).filter((id) => !before.has(id));
  if (!outside) return filed.length > 0 && page ? { ...page, taskIds: filed as string[] } : undefined;
  const has = new Set(taskIdsOf(outside));
  const added = filed.filter((id) => !has.has(id));
  return added.length === 0 ? outside : { ...outside, taskIds: [...taskIdsOf(outside), ...added] as string[] };
};

const listIdOf = (l: unknown): unknown => (l && typeof l === 'object' ? (l as { id?: unknown }).id : undefined);

/**
 * Gives every merged task a list the page shows. One side may delete a list
 * while the other puts a task into it (an agent adds to a list the user has
 * just deleted, or the user adds to a list another writer removed): the
 * deleting side never saw that task, so the data wins over the deletion and
 * the list stays, as the side that still had it holds it, in the outside
 * order. A task whose list no version of the document knows (a list id that
 * never named a list) goes to "Today", or to the first list when there is
 * no "Today", as a task with no list at all does.
 */
export function keepTasksInLists(
  tasks: TaskMap,
  lists: TaskList[],
  ...others: TaskList[][]
): { tasks: TaskMap; lists: TaskList[] } {
  const shown = new Set(lists.map(listIdOf));
  let missing: Set<unknown> | null = null;
  for (const id of Object.keys(tasks)) {
    const t = tasks[id] as { listId?: unknown } | null;
    if (t && typeof t === 'object' && !shown.has(t.listId)) (missing ??= new Set()).add(t.listId);
  }
  if (!missing) return { tasks, lists };

  const kept = new Map<unknown, TaskList>();
  for (const version of others) {
    if (!Array.isArray(version)) continue;
    for (const l of version) {
      const id = listIdOf(l);
      if (missing.has(id) && !kept.has(id)) kept.set(id, l);
    }
  }
  let outLists = lists;
  if (kept.size > 0) {
    // Each kept list goes back after the list that came before it in the
    // version it was taken from, or first.
    outLists = [...lists];
    const placed = new Set<unknown>();
    for (const version of others) {
      if (!Array.isArray(version)) continue;
      version.forEach((l, i) => {
        const id = listIdOf(l);
        if (kept.get(id) !== l || placed.has(id)) return;
        placed.add(id);
        let at = 0;
        for (let j = i - 1; j >= 0; j--) {
          const k = outLists.findIndex((m) => listIdOf(m) === listIdOf(version[j]));
          if (k >= 0) {
            at = k + 1;
            break;
          }
        }
        outLists.splice(at, 0, l);
      });
    }
    for (const id of kept.keys()) missing.delete(id);
  }
  if (missing.size === 0) return { tasks, lists: outLists };

  const ids = outLists.map(listIdOf);
  const home = ids.includes(TODAY_LIST_ID) ? TODAY_LIST_ID : ids.find((id) => typeof id === 'string');
  if (typeof home !== 'string') return { tasks, lists: outLists };
  const outTasks: TaskMap = {};
  for (const id of Object.keys(tasks)) {
    const t = tasks[id];
    const v = t && typeof t === 'object' && missing.has(t.listId) ? { ...t, listId: home } : t;
    if (id === '__proto__') Object.defineProperty(outTasks, id, { value: v, enumerable: true, writable: true, configurable: true });
    else outTasks[id] = v;
  }
  return { tasks: outTasks, lists: outLists };
}

/**
 * The document to hydrate: the outside document with the page's unsaved
 * changes put over it item by item.
 *
 * `currentDate` and `activeListId` are single values. The page changes the
 * date only through the day rollover; when the outside document still holds
 * the date the page last saw, it was written without knowledge of the
 * rollover, and taking its older date would run the rollover a second time
 * over tasks already carried. A date the outside changed itself holds, and
 * the rollover check that follows every change of the date sorts it out.
 * The shown list follows the same rule: the user's choice stays unless the
 * outside document chose another.
 *
 * Settings missing from the outside document stay as the page has them
 * (the hydrate keeps the page's settings then). Every task ends in a list
 * the page shows (`keepTasksInLists`).
 */
export function mergeOutside(seen: DocumentValues, page: DocumentValues, outside: ReadDocument): ReadDocument {
  const placed = keepTasksInLists(
    mergeRecords(seen.tasks, page.tasks, outside.tasks),
    mergeLists(seen.lists, page.lists, outside.lists),
    outside.lists,
    page.lists,
    seen.lists,
  );
  const out: ReadDocument = {
    tasks: placed.tasks,
    days: mergeRecords(seen.days, page.days, outside.days, bothFiled),
    currentDate: mergeValue(seen.currentDate, page.currentDate, outside.currentDate) as string,
    lists: placed.lists,
    activeListId: mergeValue(seen.activeListId, page.activeListId, outside.activeListId),
  };
  if (outside.settings) {
    out.settings = mergeRecords(
      seen.settings as unknown as Record<string, unknown>,
      page.settings as unknown as Record<string, unknown>,
      outside.settings as unknown as Record<string, unknown>,
    ) as unknown as AppSettings;
  }
  return out;
}

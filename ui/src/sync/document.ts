// Reading and writing the state document as text.
import { defaultLists, TODAY_LIST_ID } from '../stores/constants';
import { lastTextCache, objectText, recordMapAgainst, type RecordsBase } from './serialise';
import type { AppSettings, DayMap, Task, TaskList, TaskMap } from '../stores/types';

/** A read document, normalised, ready for the stores' `hydrate`. */
export interface ReadDocument {
  tasks: TaskMap;
  days: DayMap;
  /** May be undefined after an outside change that carried none. */
  currentDate: string;
  lists: TaskList[];
  /** "today" when missing or null; an empty text keeps the list shown. */
  activeListId: unknown;
  /** Present only when the document's settings count as set. */
  settings?: AppSettings;
  /**
   * The maps of records as read, before a task outside any list was given
   * one: what the text holds, member for member (a base's records).
   */
  read?: { tasks: Record<string, unknown>; days: Record<string, unknown> };
}

export interface ReadOptions {
  /**
   * At start a missing `currentDate` becomes this date; after an outside
   * change (undefined here) the value is taken exactly as read.
   */
  fallbackDate?: string;
}

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * A day's date and the ids it lists become the strings the maps' keys
 * already hold: thousands of copies fewer in a document of many days.
 */
function shareDayStrings(days: Record<string, unknown>, tasks: Record<string, unknown>, fresh?: ReadonlySet<object>): void {
  for (const date of Object.keys(days)) {
    const day = days[date];
    if (!isPlainObject(day) || (fresh && !fresh.has(day))) continue;
    if (day.date === date) day.date = date;
    const ids = day.taskIds;
    if (!Array.isArray(ids)) continue;
    for (let i = 0; i < ids.length; i++) {
      const id = ids[i];
      if (typeof id !== 'string' || !Object.hasOwn(tasks, id)) continue;
      const task = tasks[id];
      if (isPlainObject(task) && task.id === id) ids[i] = task.id;
    }
  }
}

/**
 * Parses and normalises a document. Returns null when the text means "no
 * document" ("null", empty, or a JSON value that counts as false); throws
 * an Error for text that is not JSON or a document the page cannot hold.
 */
export function readDocument(text: string, options: ReadOptions = {}): ReadDocument | null {
  // An editor may start the file with a byte order mark; the load's answer
  // arrives without it (decoding drops it), so every other road does the same.
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  if (text === '' || text === 'null') return null;
  return documentOf(JSON.parse(text), options);
}

/**
 * `readDocument` of a parsed text. When `fresh` is given, only the records
 * in it were parsed; the others are objects the stores already hold (see
 * reuse.ts), taken as they are and never written to.
 */
export function documentOf(doc: unknown, options: ReadOptions = {}, fresh?: ReadonlySet<object>): ReadDocument | null {
  if (!doc) return null;
  if (!isPlainObject(doc)) throw new Error('state document is not a JSON object');

  const rawTasks = doc.tasks ?? {};
  if (!isPlainObject(rawTasks)) throw new Error('`tasks` is not an object');
  // Tasks are taken as read; only a document with tasks outside any list
  // (which the page places in "today") is copied.
  let needsList = false;
  for (const id of Object.keys(rawTasks)) {
    const t = rawTasks[id];
    if (t === null) throw new Error(`task \`${id}\` is null`);
    if (!isPlainObject(t)) throw new Error(`task \`${id}\` is not an object`);
    if (t.listId == null || t.listId === '') needsList = true;
    // The key's string is kept by the object anyway; an equal id is then
    // one string instead of two (the records are fresh from the parse).
    if (t.id === id && (!fresh || fresh.has(t))) t.id = id;
  }
  const tasks = (
    needsList
      ? Object.fromEntries(
          Object.entries(rawTasks).map(([id, t]) => {
            const task = t as Task;
            return task.listId == null || task.listId === '' ? [id, { ...task, listId: TODAY_LIST_ID }] : [id, task];
          }),
        )
      : rawTasks
  ) as TaskMap;

  const rawDays = doc.days ?? {};
  if (!isPlainObject(rawDays)) throw new Error('`days` is not an object');
  shareDayStrings(rawDays, rawTasks, fresh);

  const lists = Array.isArray(doc.lists) && doc.lists.length > 0 ? (doc.lists as TaskList[]) : defaultLists();
  const activeListId = doc.activeListId ?? TODAY_LIST_ID;
  const currentDate = (doc.currentDate ?? options.fallbackDate) as string;

  const out: ReadDocument = {
    tasks,
    days: rawDays as DayMap,
    currentDate,
    lists,
    activeListId,
    read: { tasks: rawTasks, days: rawDays },
  };
  if (doc.settings) out.settings = doc.settings as AppSettings;
  return out;
}

/** What is saved: the six keys, in the order the file has them. */
export interface SavedValues {
  tasks: TaskMap;
  days: DayMap;
  settings: AppSettings;
  currentDate: string;
  lists: TaskList[];
  activeListId: string;
}

const tasksText = lastTextCache();
const daysText = lastTextCache();

/**
 * The document as compact JSON; nested records keep their key order. The
 * same text as JSON.stringify of the six keys, made from the kept text of
 * every task and day record that did not change since the last save.
 */
export function writeDocument(v: SavedValues): string {
  return objectText([
    ['tasks', tasksText(v.tasks)],
    ['days', daysText(v.days)],
    ['settings', JSON.stringify(v.settings)],
    ['currentDate', JSON.stringify(v.currentDate)],
    ['lists', JSON.stringify(v.lists)],
    ['activeListId', JSON.stringify(v.activeListId)],
  ]);
}

/** A document written against a base, and the records it wrote. */
export interface WrittenAgainst {
  text: string;
  /** The text holds runs of the base's members (docs/bridge.md). */
  delta: boolean;
  tasks: RecordsBase;
  days: RecordsBase;
}

/**
 * The document as writeDocument writes it, except that with a base the
 * records that are the base's very objects are runs of it. Undefined when
 * `tasks` or `days` is no plain map (the whole text goes then).
 */
export function writeDocumentAgainst(
  v: SavedValues,
  base?: { tasks: RecordsBase; days: RecordsBase },
): WrittenAgainst | undefined {
  const tasks = recordMapAgainst(v.tasks, base?.tasks);
  const days = recordMapAgainst(v.days, base?.days);
  if (!tasks || !days) return undefined;
  const text = objectText([
    ['tasks', tasks.text],
    ['days', days.text],
    ['settings', JSON.stringify(v.settings)],
    ['currentDate', JSON.stringify(v.currentDate)],
    ['lists', JSON.stringify(v.lists)],
    ['activeListId', JSON.stringify(v.activeListId)],
  ]);
  return { text, delta: base !== undefined, tasks: tasks.written, days: days.written };
}

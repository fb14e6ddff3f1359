import { describe, expect, it } from 'vitest';
import { bothFiled, keepTasksInLists, mergeLists, mergeOutside, mergeRecords, sameJson, type DocumentValues } from './merge';
import { defaultLists, defaultSettings } from '../stores/constants';
import type { DayMap, TaskList, TaskMap } from '../stores/types';

// What another writer hands back: the same content in new objects.
const reread = <T>(v: T): T => JSON.parse(JSON.stringify(v));

describe('sameJson', () => {
  it.each([
    ['keys in another order', { a: 1, b: [1, { c: 2, d: 3 }] }, { b: [1, { d: 3, c: 2 }], a: 1 }, true],
    ['a key holding undefined and a missing key', { a: 1, b: undefined }, { a: 1 }, true],
    ['a changed nested value', { a: { b: [1, 2] } }, { a: { b: [1, 3] } }, false],
    ['an extra key', { a: 1 }, { a: 1, b: null }, false],
    ['arrays of other lengths', [1, 2], [1, 2, 3], false],
    ['an array and an object', [], {}, false],
    ['null and an object', null, {}, false],
    ['a number and its text', 1, '1', false],
  ])('%s: %s', (_n, a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
    expect(sameJson(b, a)).toBe(same);
  });
});

type Rec = { id: string; v: string };
type Map_ = Record<string, Rec>;
const rec = (id: string, v: string): Rec => ({ id, v });
const seenTasks = (): Map_ => ({ a: rec('a', 'seen'), b: rec('b', 'seen'), c: rec('c', 'seen') });
const without = (m: Map_, id: string): Map_ => Object.fromEntries(Object.entries(m).filter(([k]) => k !== id));
const show = (m: Map_) => Object.entries(m).map(([k, r]) => `${k}:${r.v}`);

describe('mergeRecords: the page changes identity, the outside changes content', () => {
  it.each<[string, (s: Map_) => Map_, (o: Map_) => Map_, string[]]>([
    ['nothing changed on the page', (s) => s, (o) => ({ ...o, a: rec('a', 'out') }), ['a:out', 'b:seen', 'c:seen']],
    ['the page edited a, the outside nothing', (s) => ({ ...s, a: rec('a', 'page') }), (o) => o, ['a:page', 'b:seen', 'c:seen']],
    ['both edited a: the outside holds', (s) => ({ ...s, a: rec('a', 'page') }), (o) => ({ ...o, a: rec('a', 'out') }), ['a:out', 'b:seen', 'c:seen']],
    ['each edited another task', (s) => ({ ...s, a: rec('a', 'page') }), (o) => ({ ...o, b: rec('b', 'out') }), ['a:page', 'b:out', 'c:seen']],
    ['each added one: the page\'s comes last', (s) => ({ ...s, n: rec('n', 'page') }), (o) => ({ ...o, m: rec('m', 'out') }), ['a:seen', 'b:seen', 'c:seen', 'm:out', 'n:page']],
    ['the page deleted a the outside left alone', (s) => without(s, 'a'), (o) => ({ ...o, b: rec('b', 'out') }), ['b:out', 'c:seen']],
    ['the page deleted a the outside edited: the edit stays', (s) => without(s, 'a'), (o) => ({ ...o, a: rec('a', 'out') }), ['a:out', 'b:seen', 'c:seen']],
    ['the outside deleted b the page left alone', (s) => ({ ...s, a: rec('a', 'page') }), (o) => without(o, 'b'), ['a:page', 'c:seen']],
    ['the outside deleted b the page edited: it stays deleted', (s) => ({ ...s, b: rec('b', 'page') }), (o) => without(o, 'b'), ['a:seen', 'c:seen']],
    ['both deleted b', (s) => without(s, 'b'), (o) => without(o, 'b'), ['a:seen', 'c:seen']],
    ['the outside wrote b with its keys reordered', (s) => ({ ...s, b: rec('b', 'page') }), (o) => ({ ...o, b: { v: 'seen', id: 'b' } }), ['a:seen', 'b:page', 'c:seen']],
    ['the outside reordered the keys of the map', (s) => ({ ...s, a: rec('a', 'page') }), (o) => ({ c: o.c, b: o.b, a: o.a }), ['c:seen', 'b:seen', 'a:page']],
  ])('%s', (_n, pageOf, outsideOf, expected) => {
    const seen = seenTasks();
    const page = pageOf(seen);
    const outside = outsideOf(reread(seen));
    expect(show(mergeRecords(seen, page, outside))).toEqual(expected);
  });

  it('gives the outside document itself when the page changed nothing', () => {
    const seen = seenTasks();
    const outside = reread(seen);
    expect(mergeRecords(seen, seen, outside)).toBe(outside);
    expect(mergeRecords(seen, { ...seen }, outside)).toBe(outside);
  });

  it('keeps an id such as __proto__ as a key', () => {
    const seen = JSON.parse('{"__proto__":{"id":"__proto__","v":"seen"}}') as Map_;
    const page: Map_ = Object.fromEntries([...Object.entries(seen), ['n', rec('n', 'page')]]);
    const merged = mergeRecords(seen, page, reread(seen));
    expect(Object.keys(merged)).toEqual(['__proto__', 'n']);
    expect(Object.getPrototypeOf(merged)).toBe(Object.prototype);
  });
});

describe('day records: both sides\' filings count', () => {
  const day = (date: string, ...taskIds: string[]) => ({ date, taskIds });
  it.each<[string, (s: DayMap) => DayMap, (o: DayMap) => DayMap, DayMap]>([
    ['both filed a task under the same day', (s) => ({ ...s, d1: day('d1', 'a', 'p') }), (o) => ({ ...o, d1: day('d1', 'a', 'o') }), { d1: day('d1', 'a', 'o', 'p') }],
    ['both filed the same id', (s) => ({ ...s, d1: day('d1', 'a', 'x') }), (o) => ({ ...o, d1: day('d1', 'a', 'x') }), { d1: day('d1', 'a', 'x') }],
    ['the page started a new day', (s) => ({ ...s, d2: day('d2', 'a') }), (o) => ({ ...o, d1: day('d1', 'a', 'o') }), { d1: day('d1', 'a', 'o'), d2: day('d2', 'a') }],
    ['the outside removed a day the page filed under', (s) => ({ ...s, d1: day('d1', 'a', 'p') }), () => ({}), { d1: day('d1', 'p') }],
    ['the outside removed a day the page left alone', (s) => ({ ...s, d2: day('d2', 'p') }), () => ({}), { d2: day('d2', 'p') }],
  ])('%s', (_n, pageOf, outsideOf, expected) => {
    const seen: DayMap = { d1: day('d1', 'a') };
    const merged = mergeRecords(seen, pageOf(seen), outsideOf(reread(seen)), bothFiled);
    expect(merged).toEqual(expected);
    expect(Object.keys(merged)).toEqual(Object.keys(expected));
  });

  it('keeps the other keys of the outside record', () => {
    const seen: DayMap = { d1: day('d1', 'a') };
    const outside = { d1: { ...day('d1', 'a', 'o'), note: 'kept' } } as DayMap;
    expect(mergeRecords(seen, { d1: day('d1', 'a', 'p') }, outside, bothFiled).d1).toEqual({ date: 'd1', taskIds: ['a', 'o', 'p'], note: 'kept' });
  });
});

describe('mergeLists', () => {
  const custom = (id: string, name: string): TaskList => ({ id, name, type: 'custom', sortOrder: 3 });
  it.each<[string, (s: TaskList[]) => TaskList[], (o: TaskList[]) => TaskList[], string[]]>([
    ['the page created a list', (s) => [...s, custom('x', 'Mine')], (o) => o, ['today:Today', 'this-week:This Week', 'backlog:Backlog', 'w:Work', 'x:Mine']],
    ['the page renamed a list, the outside another', (s) => s.map((l) => (l.id === 'w' ? custom('w', 'Job') : l)), (o) => o.map((l) => (l.id === 'backlog' ? { ...l, name: 'Later' } : l)), ['today:Today', 'this-week:This Week', 'backlog:Later', 'w:Job']],
    ['both renamed the same list', (s) => s.map((l) => (l.id === 'w' ? custom('w', 'Job') : l)), (o) => o.map((l) => (l.id === 'w' ? custom('w', 'Gig') : l)), ['today:Today', 'this-week:This Week', 'backlog:Backlog', 'w:Gig']],
    ['the page deleted a list', (s) => s.filter((l) => l.id !== 'w'), (o) => o, ['today:Today', 'this-week:This Week', 'backlog:Backlog']],
  ])('%s', (_n, pageOf, outsideOf, expected) => {
    const seen = [...defaultLists(), custom('w', 'Work')];
    const merged = mergeLists(seen, pageOf(seen), outsideOf(reread(seen)));
    expect(merged.map((l) => `${l.id}:${l.name}`)).toEqual(expected);
  });

  it('takes lists without unique ids as one value', () => {
    const seen = [{ name: 'odd' }, { name: 'odd' }] as unknown as TaskList[];
    const page = [...seen, custom('x', 'Mine')];
    expect(mergeLists(seen, page, reread(seen))).toBe(page);
    const outside = [{ name: 'changed' }] as unknown as TaskList[];
    expect(mergeLists(seen, page, outside)).toBe(outside);
  });
});

describe('mergeOutside', () => {
  function versions() {
    const seen: DocumentValues = {
      tasks: { a: rec('a', 'seen') } as never,
      days: {},
      settings: defaultSettings(),
      currentDate: '2026-03-09',
      lists: defaultLists(),
      activeListId: 'today',
    };
    return { seen, outside: reread(seen) as DocumentValues & { settings: ReturnType<typeof defaultSettings> } };
  }

  it.each<[string, Partial<DocumentValues>, Partial<DocumentValues>, Partial<DocumentValues>]>([
    ['the page rolled the day over', { currentDate: '2026-03-10' }, {}, { currentDate: '2026-03-10' }],
    ['the outside moved the date itself', { currentDate: '2026-03-10' }, { currentDate: '2026-03-11' }, { currentDate: '2026-03-11' }],
    ['the outside had no date and the page kept it', {}, { currentDate: undefined }, { currentDate: undefined }],
    ['the page showed another list', { activeListId: 'backlog' }, {}, { activeListId: 'backlog' }],
    ['both chose a list', { activeListId: 'backlog' }, { activeListId: 'this-week' }, { activeListId: 'this-week' }],
  ])('%s', (_n, pageChange, outsideChange, expected) => {
    const { seen, outside } = versions();
    const merged = mergeOutside(seen, { ...seen, ...pageChange }, { ...outside, ...outsideChange } as never);
    expect(merged).toMatchObject(expected);
  });

  it('merges the settings key by key; a group changed on both sides takes the outside group', () => {
    const { seen, outside } = versions();
    const page = {
      ...seen,
      settings: { ...seen.settings, accentColor: 'coral', windowOpacity: 0.8, pomodoro: { ...seen.settings.pomodoro, enabled: true } },
    };
    outside.settings = { ...outside.settings, theme: 'dark', windowOpacity: 0.6, pomodoro: { ...outside.settings.pomodoro, focusMinutes: 50 } };
    const merged = mergeOutside(seen, page, outside as never);
    expect(merged.settings).toMatchObject({ accentColor: 'coral', theme: 'dark', windowOpacity: 0.6, pomodoro: { enabled: false, focusMinutes: 50 } });
    expect(Object.keys(merged.settings!)).toEqual(Object.keys(seen.settings));
  });

  it('leaves the settings out when the outside document has none, so the page keeps its own', () => {
    const { seen, outside } = versions();
    const { settings: _s, ...noSettings } = outside;
    const merged = mergeOutside(seen, { ...seen, settings: { ...seen.settings, accentColor: 'coral' } }, noSettings as never);
    expect(merged.settings).toBeUndefined();
  });
});

describe('keepTasksInLists: every task in a list the page shows', () => {
  const list = (id: string): TaskList => ({ id, name: id, type: 'custom', sortOrder: 9 });
  const tasks = (...pairs: [string, string][]) =>
    Object.fromEntries(pairs.map(([id, listId]) => [id, { id, listId }])) as unknown as TaskMap;
  const ids = (ls: TaskList[]) => ls.map((l) => l.id);
  const homes = (m: TaskMap) => Object.values(m).map((t) => `${t.id}:${t.listId}`);

  it('changes nothing, not even the objects, when every task has its list', () => {
    const t = tasks(['a', 'today'], ['b', 'errands']);
    const lists = [...defaultLists(), list('errands')];
    const out = keepTasksInLists(t, lists, lists);
    expect(out.tasks).toBe(t);
    expect(out.lists).toBe(lists);
  });

  it.each<[string, string[], string[][], string[]]>([
    ['a list kept goes back after the list before it', ['today', 'backlog'], [['today', 'errands', 'backlog']], ['today', 'errands', 'backlog']],
    ['a list first in its version goes first', ['today', 'backlog'], [['errands', 'today', 'backlog']], ['errands', 'today', 'backlog']],
    ['taken from the first version that has it, once', ['today'], [['today'], ['today', 'errands'], ['errands', 'today']], ['today', 'errands']],
  ])('%s', (_n, merged, versions, expected) => {
    const lists = merged.map((id) => (id === 'today' ? defaultLists()[0] : list(id)));
    const others = versions.map((v) => v.map((id) => lists.find((l) => l.id === id) ?? list(id)));
    const out = keepTasksInLists(tasks(['a', 'errands']), lists, ...others);
    expect(ids(out.lists)).toEqual(expected);
    expect(homes(out.tasks)).toEqual(['a:errands']);
  });

  it.each<[string, TaskList[], string[]]>([
    ['a list id no version knows: the task goes to Today', defaultLists(), ['a:today', 'b:backlog']],
    ['and with no Today, to the first list', [list('work'), list('home')], ['a:work', 'b:backlog']],
  ])('%s', (_n, lists, expected) => {
    const shown = lists.some((l) => l.id === 'backlog') ? lists : [...lists, list('backlog')];
    const out = keepTasksInLists(tasks(['a', 'backlgo'], ['b', 'backlog']), shown, shown);
    expect(homes(out.tasks)).toEqual(expected);
    expect(out.lists).toBe(shown);
  });

  it('keeps the order and the other keys of the tasks it moves', () => {
    const t = { z: { id: 'z', title: 'Z', listId: 'gone', extra: 1 }, a: { id: 'a', listId: 'today' } } as unknown as TaskMap;
    const out = keepTasksInLists(t, defaultLists());
    expect(Object.keys(out.tasks)).toEqual(['z', 'a']);
    expect(out.tasks.z).toEqual({ id: 'z', title: 'Z', listId: 'today', extra: 1 });
    expect(out.tasks.a).toBe(t.a);
  });

  it('mergeOutside: a list the page deleted comes back for the agent\'s task the page never saw, the page\'s deleted tasks stay deleted', () => {
    const errands = list('errands');
    const seen: DocumentValues = {
      tasks: tasks(['a', 'today'], ['e', 'errands']),
      days: {},
      settings: defaultSettings(),
      currentDate: '2026-03-10',
      lists: [...defaultLists(), errands],
      activeListId: 'errands',
    };
    const page = { ...seen, tasks: tasks(['a', 'today']), lists: defaultLists(), activeListId: 'today' };
    page.tasks.a = seen.tasks.a;
    const outside = reread(seen);
    outside.tasks.n = { id: 'n', listId: 'errands' } as never;
    const merged = mergeOutside(seen, page, outside as never);
    expect(ids(merged.lists)).toEqual(['today', 'this-week', 'backlog', 'errands']);
    expect(homes(merged.tasks)).toEqual(['a:today', 'n:errands']);
  });
});

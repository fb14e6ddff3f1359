import { describe, expect, it } from 'vitest';
import { readDocument, writeDocument } from './document';
import { DEFAULT_LISTS, defaultSettings } from '../stores/constants';

const read = (doc: unknown, fallbackDate?: string) => readDocument(JSON.stringify(doc), { fallbackDate });

describe('readDocument', () => {
  it.each(['', 'null', 'false', '0', '""'])('%j means no document', (text) => {
    expect(readDocument(text)).toBeNull();
  });

  it.each([
    ['text that is not JSON', '{"tasks": {'],
    ['a null task', '{"tasks":{"a":null}}'],
    ['a task that is a number', '{"tasks":{"a":5}}'],
    ['tasks as an array', '{"tasks":[]}'],
    ['days as text', '{"days":"x"}'],
    ['a document that is an array', '[1,2]'],
    ['a document that is text', '"hello"'],
  ])('refuses %s', (_n, text) => {
    expect(() => readDocument(text)).toThrow();
  });

  it('fills what is missing: no tasks, days or lists, no active list', () => {
    const doc = read({}, '2026-03-07')!;
    expect(doc.tasks).toEqual({});
    expect(doc.days).toEqual({});
    expect(doc.lists.map((l) => l.id)).toEqual(['today', 'this-week', 'backlog']);
    expect(doc.lists).toEqual(DEFAULT_LISTS);
    expect(doc.activeListId).toBe('today');
    expect(doc.currentDate).toBe('2026-03-07');
    expect(doc.settings).toBeUndefined();
  });

  it.each([
    ['an empty array', []],
    ['null', null],
    ['text', 'lists'],
  ])('lists given as %s become the built-in lists', (_n, lists) => {
    expect(read({ lists })!.lists.map((l) => l.id)).toEqual(['today', 'this-week', 'backlog']);
  });

  it('keeps lists as read when there is at least one', () => {
    const lists = [{ id: 'x', name: 'Mine', type: 'custom', sortOrder: 4, colour: 'red' }];
    expect(read({ lists })!.lists).toEqual(lists);
  });

  it.each([
    ['missing', undefined, 'today'],
    ['null', null, 'today'],
    ['empty', '', ''],
    ['naming no list', 'nowhere', 'nowhere'],
  ])('activeListId %s reads as %j', (_n, activeListId, expected) => {
    expect(read({ activeListId })!.activeListId).toBe(expected);
  });

  it('places a task without a list in "today" and keeps everything else', () => {
    const doc = read({
      tasks: {
        a: { id: 'a', listId: '', title: 'A', extra: 1 },
        b: { id: 'b', title: 'B', listId: null, z: true },
        c: { id: 'c', title: 'C' },
        d: { id: 'd', title: 'D', listId: 'backlog' },
      },
    })!;
    expect(Object.keys(doc.tasks)).toEqual(['a', 'b', 'c', 'd']);
    expect(Object.keys(doc.tasks.a)).toEqual(['id', 'listId', 'title', 'extra']);
    expect(doc.tasks.a.listId).toBe('today');
    expect(Object.keys(doc.tasks.b)).toEqual(['id', 'title', 'listId', 'z']);
    expect(doc.tasks.b.listId).toBe('today');
    expect(Object.keys(doc.tasks.c)).toEqual(['id', 'title', 'listId']);
    expect(doc.tasks.c.listId).toBe('today');
    expect(doc.tasks.d.listId).toBe('backlog');
  });

  it('takes currentDate as read after an outside change, even when missing', () => {
    expect(read({})!.currentDate).toBeUndefined();
    expect(read({ currentDate: '2020-01-01' }, '2026-03-07')!.currentDate).toBe('2020-01-01');
  });

  it.each([
    ['an object', { theme: 'dark' }, true],
    ['an array', [], true],
    ['a non-empty text', 'x', true],
    ['a number', 3, true],
    ['true', true, true],
    ['null', null, false],
    ['false', false, false],
    ['0', 0, false],
    ['an empty text', '', false],
  ])('settings given as %s are taken: %s', (_n, settings, taken) => {
    const doc = read({ settings })!;
    if (taken) expect(doc.settings).toEqual(settings);
    else expect(doc.settings).toBeUndefined();
  });

  it('takes settings whole, without filling from the defaults', () => {
    const doc = read({ settings: { theme: 'dark', unknown: 1 } })!;
    expect(doc.settings).toEqual({ theme: 'dark', unknown: 1 });
  });

  it('keeps a task whose id is "__proto__" as an ordinary key', () => {
    const doc = readDocument('{"tasks":{"__proto__":{"id":"__proto__","listId":"today"}}}')!;
    expect(Object.keys(doc.tasks)).toEqual(['__proto__']);
    expect(Object.getPrototypeOf(doc.tasks)).toBe(Object.prototype);
  });
});

describe('writeDocument', () => {
  it('writes the six keys in order as compact JSON', () => {
    const text = writeDocument({
      activeListId: 'today',
      lists: DEFAULT_LISTS as never,
      currentDate: '2026-03-07',
      settings: defaultSettings(),
      days: {},
      tasks: {},
    });
    expect(Object.keys(JSON.parse(text))).toEqual(['tasks', 'days', 'settings', 'currentDate', 'lists', 'activeListId']);
    expect(text).not.toMatch(/\s(?=(?:[^"]*"[^"]*")*[^"]*$)/);
    expect(text).toContain('"settings":{"pomodoro":{"enabled":false,"focusMinutes":25,');
  });

  it('round-trips a document: nested key order and unknown keys kept, extra top-level keys dropped', () => {
    const original =
      '{"version":3,"tasks":{"b":{"title":"Über ☕","id":"b","status":"pending","estimateMinutes":25.0,"x":{"k":1},"listId":"today"}},' +
      '"days":{"2026-03-07":{"taskIds":["b"],"date":"2026-03-07","note":"n"}},' +
      '"settings":{"windowOpacity":0.85,"theme":"system","beta":true},"currentDate":"2026-03-07",' +
      '"lists":[{"id":"today","name":"Today","type":"default","sortOrder":0,"icon":"sun"}],"activeListId":"today"}';
    const doc = readDocument(original)!;
    const written = writeDocument({
      tasks: doc.tasks,
      days: doc.days,
      settings: doc.settings!,
      currentDate: doc.currentDate,
      lists: doc.lists,
      activeListId: doc.activeListId as string,
    });
    expect(written).toBe(
      '{"tasks":{"b":{"title":"Über ☕","id":"b","status":"pending","estimateMinutes":25,"x":{"k":1},"listId":"today"}},' +
        '"days":{"2026-03-07":{"taskIds":["b"],"date":"2026-03-07","note":"n"}},' +
        '"settings":{"windowOpacity":0.85,"theme":"system","beta":true},"currentDate":"2026-03-07",' +
        '"lists":[{"id":"today","name":"Today","type":"default","sortOrder":0,"icon":"sun"}],"activeListId":"today"}',
    );
  });
});

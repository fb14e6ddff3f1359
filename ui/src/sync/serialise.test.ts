import { describe, expect, it } from 'vitest';
import { eighteenMonths, stress } from '../../../bench/fixtures/generate.mjs';
import { createAppStores, type AppStores } from '../stores';
import { readDocument, writeDocument, writeDocumentAgainst, type SavedValues } from './document';
import { expandDelta } from '../test/delta';
import { recordsOf } from './bases';
import { recordMapText } from './serialise';
import { savedValues } from './persistence';

const plain = (v: SavedValues) =>
  JSON.stringify({
    tasks: v.tasks,
    days: v.days,
    settings: v.settings,
    currentDate: v.currentDate,
    lists: v.lists,
    activeListId: v.activeListId,
  });

function loaded(text: string): AppStores {
  const stores = createAppStores();
  const doc = readDocument(text)!;
  stores.tasks.getState().hydrate(doc.tasks, doc.days, doc.currentDate, doc.lists, doc.activeListId);
  if (doc.settings) stores.settings.getState().hydrate(doc.settings);
  return stores;
}

describe('writeDocument on large generated documents', () => {
  // The larger document goes through fewer changes: every kind is covered on the first.
  it.each([
    ['eighteen months', () => eighteenMonths({ today: '2026-12-15' }), Infinity],
    ['stress', () => stress({ today: '2026-12-15' }), 4],
  ])('%s: the same bytes as JSON.stringify after load and after each kind of change', (_name, make, count) => {
    const text = JSON.stringify(make());
    const stores = loaded(text);
    expect(writeDocument(savedValues(stores))).toBe(text);

    const s = () => stores.tasks.getState();
    const ids = Object.keys(s().tasks);
    const pending = s().getPendingTasks().map((t) => t.id);
    const steps: [string, () => void][] = [
      ['add', () => s().addTask('Neu — ☕ \ud800 "quoted"', 25)],
      ['start', () => s().startTask(pending[0])],
      ['pause', () => s().pauseTask(pending[0])],
      ['complete', () => s().completeTask(pending[0])],
      ['reopen', () => s().reopenTask(ids[3])],
      ['title', () => s().updateTitle(ids[10], 'renamed\u2028line')],
      ['notes', () => s().updateNotes(ids[11], 'multi\nline\tnotes')],
      ['estimate', () => s().updateEstimate(ids[12], -0)],
      ['checklist', () => s().addChecklistItem(ids[13], 'item')],
      ['reorder', () => s().reorderTasks([...pending].reverse())],
      ['move', () => s().moveTaskToList(ids[20], 'backlog')],
      ['duplicate', () => s().duplicateTask(ids[21])],
      ['delete', () => s().deleteTask(ids[22])],
      ['list', () => s().setActiveList('backlog')],
      ['settings', () => stores.settings.getState().setWindowOpacity(0.85)],
    ];
    for (const [name, step] of steps.slice(0, count)) {
      step();
      expect(writeDocument(savedValues(stores)), name).toBe(plain(savedValues(stores)));
    }
  }, 120_000);
});

describe('writeDocumentAgainst: only what changed since a base', () => {
  // Each step's text against the text before, expanded as the shell expands
  // it, is the bytes JSON.stringify writes; the records it wrote are the
  // next base. The load's base is the records as parsed.
  it('writes, step after step, texts that expand to the whole document', () => {
    const text = JSON.stringify(eighteenMonths({ today: '2026-12-15' }));
    const doc = readDocument(text)!;
    const stores = createAppStores();
    stores.tasks.getState().hydrate(doc.tasks, doc.days, doc.currentDate, doc.lists, doc.activeListId);
    if (doc.settings) stores.settings.getState().hydrate(doc.settings);
    let base = { tasks: recordsOf(doc.read!.tasks), days: recordsOf(doc.read!.days) };
    let before = text;
    const s = () => stores.tasks.getState();
    const ids = Object.keys(s().tasks);
    const pending = s().getPendingTasks().map((t) => t.id);
    const steps: [string, () => void, number][] = [
      // [step, change, how many runs of tasks at most]
      ['nothing', () => {}, 1],
      ['add', () => s().addTask('Neu — ☕ \ud800 "quoted"', 25), 1],
      ['complete', () => s().completeTask(pending[0]), 2],
      ['title', () => s().updateTitle(ids[10], 'renamed\u2028line'), 2],
      ['reorder', () => s().reorderTasks([...pending].reverse()), Infinity],
      ['duplicate', () => s().duplicateTask(ids[21]), Infinity],
      ['delete', () => s().deleteTask(ids[22]), 2],
      ['settings', () => stores.settings.getState().setWindowOpacity(0.85), 1],
    ];
    for (const [name, step, runs] of steps) {
      step();
      const values = savedValues(stores);
      const written = writeDocumentAgainst(values, base)!;
      expect(written.delta).toBe(true);
      const whole = plain(values);
      expect(expandDelta(written.text, before), name).toBe(whole);
      const tasksText = written.text.slice(0, written.text.indexOf(',"days":'));
      expect((tasksText.match(/@\d+\+\d+/g) ?? []).length, name).toBeLessThanOrEqual(runs);
      expect(written.text.length, name).toBeLessThan(whole.length / (name === 'reorder' ? 1 : 50));
      expect(written.tasks.keys, name).toEqual(Object.keys(values.tasks));
      base = written;
      before = whole;
    }
  }, 60_000);

  it.each([
    ['no base: the whole text', undefined, '{"a":{"id":"a"},"b":{"id":"b"}}'],
    ['the same objects: one run', 'same', '{@0+2}'],
    ['an equal copy is no run: only the very object counts', 'copy', '{@0+1,"b":{"id":"b"}}'],
    ['a member with no text is left out, as JSON.stringify leaves it', 'undefined', '{@0+1}'],
  ])('%s', (_name, kind, expected) => {
    const a = { id: 'a' };
    const b = { id: 'b' };
    const base = { tasks: recordsOf({ a, b }), days: recordsOf({}) };
    const tasks: Record<string, unknown> =
      kind === 'copy' ? { a, b: { id: 'b' } } : kind === 'undefined' ? { a, b: undefined } : { a, b };
    const written = writeDocumentAgainst(
      { tasks, days: {}, settings: {} as never, currentDate: 'd', lists: [], activeListId: 'today' } as never,
      kind === undefined ? undefined : base,
    )!;
    expect(written.text.slice('{"tasks":'.length, written.text.indexOf(',"days"'))).toBe(expected);
  });
});

describe('writeDocument on edge values', () => {
  const base = (over: Partial<SavedValues>): SavedValues => ({
    tasks: {},
    days: {},
    settings: { theme: 'system' } as never,
    currentDate: '2026-03-07',
    lists: [],
    activeListId: 'today',
    ...over,
  });
  const cases: [string, Partial<SavedValues>][] = [
    ['unicode and escapes', { tasks: { a: { id: 'a', title: 'Über ☕ 𝄞 "q" \\ \n\t\u0001\u007f\u2028' } as never } }],
    ['lone surrogates in values and keys', { tasks: { '\udc00x': { id: '\ud800', title: 'a\udfffb' } as never } }],
    ['negative zero, large and tiny numbers', { tasks: { n: { id: 'n', a: -0, b: 1e21, c: 5e-324, d: 2 ** 53 + 2, e: 0.1 + 0.2, f: -1.5e-7 } as never } }],
    ['non-finite numbers become null', { tasks: { n: { id: 'n', a: NaN, b: Infinity } as never } }],
    ['key order as held, unknown keys kept', { tasks: { z: { zz: 1, id: 'z', extra: { deep: [1, { y: 2, x: 1 }] } } as never, a: { id: 'a' } as never } }],
    ['integer-like keys come first, as in every object', { tasks: { b: { id: 'b' } as never, '10': { id: '10' } as never, '2': { id: '2' } as never } }],
    ['a "__proto__" key', { tasks: JSON.parse('{"__proto__":{"id":"__proto__"}}') }],
    ['undefined values inside a record are left out', { tasks: { u: { id: 'u', gone: undefined, fn: () => 1 } as never } }],
    ['a missing currentDate is left out', { currentDate: undefined as never }],
    ['null settings', { settings: null as never }],
    ['tasks held as an array', { tasks: [{ id: 'a' }] as never }],
    ['a task value that is not an object', { tasks: { a: 5, b: null, c: 'x', d: undefined } as never }],
    ['day records with extra keys', { days: { '2026-03-07': { taskIds: ['a'], date: '2026-03-07', note: 'n' } as never } }],
  ];
  it.each(cases)('%s', (_name, over) => {
    const v = base(over);
    expect(writeDocument(v)).toBe(plain(v));
    // The second write comes from the kept texts and must not differ.
    expect(writeDocument(v)).toBe(plain(v));
  });

  it('a record kept under one key is written correctly under another', () => {
    const t = { id: 'a', title: 'x' };
    expect(recordMapText({ a: t })).toBe('{"a":{"id":"a","title":"x"}}');
    expect(recordMapText({ b: t, a: t })).toBe('{"b":{"id":"a","title":"x"},"a":{"id":"a","title":"x"}}');
  });

  // The kept text says which key it was written for; keys that its text
  // merely starts with, or that read the same once unescaped, are others.
  it.each([
    ['a key that is the kept text up to a quote', 'a":{"id'],
    ['a key with a quote', 'a"'],
    ['a key with a backslash', 'a\\'],
    ['a key with a control character', 'a\n'],
    ['a key with a lone surrogate', 'a\ud800'],
    ['a longer key', 'ab'],
  ])('a record kept under "a" and then under %s', (_name, other) => {
    const t = { id: 'x', title: 'y' };
    expect(recordMapText({ a: t })).toBe(JSON.stringify({ a: t }));
    expect(recordMapText({ [other]: t })).toBe(JSON.stringify({ [other]: t }));
    expect(recordMapText({ a: t })).toBe(JSON.stringify({ a: t }));
  });

  it('a replaced record is written anew, its neighbours from the kept text', () => {
    const a = { id: 'a', n: 1 };
    const b = { id: 'b', n: 1 };
    expect(recordMapText({ a, b })).toBe('{"a":{"id":"a","n":1},"b":{"id":"b","n":1}}');
    expect(recordMapText({ a: { ...a, n: 2 }, b })).toBe('{"a":{"id":"a","n":2},"b":{"id":"b","n":1}}');
  });
});

describe('recordMapText over many changes', () => {
  // Enough records for many runs, some with characters beyond Latin-1.
  const record = (i: number, rev = 0) => ({
    id: `id-${i}`,
    title: i % 7 === 0 ? `Über — ☕ ${i}.${rev}` : `task ${i}.${rev} ${'x'.repeat(i % 300)}`,
    n: rev,
  });
  type Map = Record<string, unknown>;
  const steps: [string, (m: Map, k: string[]) => Map][] = [
    ['nothing changed, a new map', (m) => ({ ...m })],
    ['one record in the middle replaced', (m, k) => ({ ...m, [k[500]]: record(500, 1) })],
    ['the first and the last replaced', (m, k) => ({ ...m, [k[0]]: record(0, 2), [k[k.length - 1]]: record(9, 2) })],
    ['a record added at the end', (m) => ({ ...m, added: record(7, 3) })],
    ['a record deleted', (m, k) => Object.fromEntries(k.filter((x) => x !== k[300]).map((x) => [x, m[x]]))],
    ['many deleted, here and there', (m, k) => Object.fromEntries(k.filter((_, i) => i % 97 !== 5).map((x) => [x, m[x]]))],
    ['keys in another order', (m, k) => Object.fromEntries([...k].reverse().map((x) => [x, m[x]]))],
    ['a record moved to another key', (m, k) => ({ ...m, moved: m[k[10]] })],
    ['one object under two keys', (m, k) => ({ ...m, [k[11]]: m[k[12]] })],
    ['a wide record becomes narrow', (m, k) => ({ ...m, [k[14]]: { id: k[14], title: 'plain now' } })],
    ['a narrow record becomes wide', (m, k) => ({ ...m, [k[15]]: { id: k[15], title: '𝄞 now' } })],
    ['a value that writes nothing, then primitives', (m, k) => ({ ...m, [k[16]]: undefined, [k[17]]: 5, [k[18]]: 'text' })],
    ['the undefined value written again', (m, k) => ({ ...m, [k[16]]: record(16, 4) })],
    ['everything replaced', (_m, k) => Object.fromEntries(k.map((x, i) => [x, record(i, 5)]))],
    ['all but one deleted', (m, k) => ({ [k[3]]: m[k[3]] })],
    ['empty', () => ({})],
    ['filled again', () => Object.fromEntries(Array.from({ length: 400 }, (_, i) => [`k${i}`, record(i, 6)]))],
  ];

  it('writes the bytes of JSON.stringify after every step, each step on the text before', () => {
    const write = recordMapText;
    let map: Map = Object.fromEntries(Array.from({ length: 2_000 }, (_, i) => [`k${i}`, record(i)]));
    expect(write(map)).toBe(JSON.stringify(map));
    for (const [name, step] of steps) {
      map = step(map, Object.keys(map));
      expect(write(map), name).toBe(JSON.stringify(map));
      expect(write(map), `${name}, written again`).toBe(JSON.stringify(map));
    }
  });
});

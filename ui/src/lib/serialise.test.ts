import { describe, expect, it } from 'vitest';
import { eighteenMonths, stress } from '../../../bench/fixtures/generate.mjs';
import { createAppStores, type AppStores } from '../stores';
import { readDocument, writeDocument, type SavedValues } from './document';
import { recordMapText } from './serialise';
import { savedValues } from '../behaviours/persistence';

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

  it('a replaced record is written anew, its neighbours from the kept text', () => {
    const a = { id: 'a', n: 1 };
    const b = { id: 'b', n: 1 };
    expect(recordMapText({ a, b })).toBe('{"a":{"id":"a","n":1},"b":{"id":"b","n":1}}');
    expect(recordMapText({ a: { ...a, n: 2 }, b })).toBe('{"a":{"id":"a","n":2},"b":{"id":"b","n":1}}');
  });
});

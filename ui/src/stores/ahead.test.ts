import { describe, expect, it, vi } from 'vitest';
import { eighteenMonths } from '../../../bench/fixtures/generate.mjs';
import { COPY_AHEAD_FROM, createCopyAhead } from './ahead';
import { createAppStores } from './index';
import type { TaskMap } from './types';

/** A scheduler that runs nothing until told to. */
function manual() {
  const queue: (() => void)[] = [];
  return {
    schedule: (fn: () => void) => void queue.push(fn),
    runAll() {
      while (queue.length) queue.shift()!();
    },
    get waiting() {
      return queue.length;
    },
  };
}

/** Own keys, values and prototype: what tells two records apart. */
const shape = (o: object) => ({
  proto: Object.getPrototypeOf(o),
  entries: Object.keys(o).map((k) => [k, (o as Record<string, unknown>)[k]]),
});

// Keys an object literal treats specially: array indices sort first, and
// `__proto__` is an own key only when defined as data.
function largeRecord(n = COPY_AHEAD_FROM + 10): Record<string, unknown> {
  const entries: [string, unknown][] = [];
  for (let i = 0; i < n; i++) entries.push([`key-${i}`, { i }]);
  entries.splice(5, 0, ['__proto__', { odd: true }], ['42', { index: true }], ['7', { index: true }]);
  return Object.fromEntries(entries);
}

describe('copies made ahead', () => {
  it.each([
    ['a new key', { fresh: { v: 1 } }],
    ['an existing key, kept in its place', { 'key-3': { v: 2 } }],
    ['an index key', { '9': { v: 3 } }],
    ['the __proto__ key', { ['__proto__']: { v: 4 } }],
    ['several keys', { 'key-1': { v: 5 }, fresh: { v: 6 }, '0': { v: 7 } }],
  ])('give what a spread gives for %s, and leave the source alone', (_, changes) => {
    const source = largeRecord();
    const before = shape(source);
    const spread = { ...source, ...changes };
    const s = manual();
    const ahead = createCopyAhead<Record<string, unknown>>(s.schedule);
    ahead.prepare(source, Object.keys(source).length);
    expect(ahead.ready(source)).toBe(false);
    s.runAll();
    expect(ahead.ready(source)).toBe(true);
    const next = ahead.with(source, changes);
    expect(next).not.toBe(source);
    expect(shape(next)).toEqual(shape(spread));
    expect(Object.hasOwn(next, '__proto__')).toBe(true);
    expect(shape(source)).toEqual(before);
  });

  it('hand a copy over once; the next change of the same source is built anew', () => {
    const source = largeRecord();
    const s = manual();
    const ahead = createCopyAhead<Record<string, unknown>>(s.schedule);
    ahead.prepare(source, COPY_AHEAD_FROM);
    s.runAll();
    const a = ahead.with(source, { a: 1 });
    expect(ahead.ready(source)).toBe(false);
    const b = ahead.with(source, { b: 2 });
    expect(b).not.toBe(a);
    expect(Object.hasOwn(a, 'b')).toBe(false);
    expect(Object.hasOwn(b, 'a')).toBe(false);
  });

  it('copy in several slices, drop the copy of a source that was replaced, and leave small records alone', () => {
    const s = manual();
    const ahead = createCopyAhead<Record<string, unknown>>(s.schedule);
    const small = { a: 1 };
    ahead.prepare(small, 1);
    expect(s.waiting).toBe(0);
    expect(shape(ahead.with(small, { b: 2 }))).toEqual(shape({ a: 1, b: 2 }));

    const first = largeRecord(5_000);
    ahead.prepare(first, 5_000);
    s.schedule(() => {}); // one slice, then look
    s.runAll();
    expect(ahead.ready(first)).toBe(true);
    const second = { ...first, x: 1 };
    ahead.prepare(second, 5_001);
    expect(ahead.ready(first)).toBe(false);
    expect(shape(ahead.with(first, { y: 2 }))).toEqual(shape({ ...first, y: 2 }));
    let slices = 0;
    while (s.waiting) {
      slices += 1;
      s.runAll();
    }
    expect(slices).toBeGreaterThan(0);
    expect(ahead.ready(second)).toBe(true);
  });

  it('in the tasks store, every change of a large map stores what a spread would and never touches the map before', () => {
    vi.useFakeTimers({ now: new Date(2026, 11, 15, 9, 0) });
    // The same ids on both sides: each step numbers its new records from the step.
    let nextId = 0;
    vi.spyOn(crypto, 'randomUUID').mockImplementation(() => `00000000-0000-4000-8000-${String(nextId++).padStart(12, '0')}` as never);
    const doc = eighteenMonths({ today: '2026-12-15', tasks: COPY_AHEAD_FROM + 500 });
    const load = (tasks: TaskMap) => {
      const stores = createAppStores();
      stores.tasks.getState().hydrate(tasks, doc.days as never, doc.currentDate, doc.lists as never, 'today');
      return stores.tasks;
    };
    const store = load(doc.tasks as never);
    let seed = 11;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    type Act = (s: ReturnType<typeof store.getState>, id: string, n: number) => void;
    const actions: [string, Act][] = [
      ['add', (s, _, n) => s.addTask(`new ${n}`)],
      ['title', (s, id, n) => s.updateTitle(id, `title ${n}`)],
      ['complete', (s, id) => s.completeTask(id)],
      ['reopen', (s, id) => s.reopenTask(id)],
      ['duplicate', (s, id) => s.duplicateTask(id)],
      ['start', (s, id) => s.startTask(id)],
    ];
    const seen: { tasks: TaskMap; shape: ReturnType<typeof shape> }[] = [];
    let ahead = 0;
    for (let step = 0; step < 60; step++) {
      // Some changes find the copy finished, some come too soon for it.
      const waited = rand(3) > 0;
      if (waited) vi.runAllTimers();
      const prev = store.getState().tasks;
      seen.push({ tasks: prev, shape: shape(prev) });
      const [name, act] = actions[rand(actions.length)];
      const ids = Object.keys(prev);
      const id = ids[rand(ids.length)];
      const n = rand(1000);
      // The same change on a fresh store holding a plain copy, which has nothing made ahead.
      const plain = load({ ...prev });
      nextId = step * 10;
      act(plain.getState(), id, n);
      nextId = step * 10;
      act(store.getState(), id, n);
      const next = store.getState().tasks;
      expect(next, `step ${step}: ${name}`).not.toBe(prev);
      expect(shape(next), `step ${step}: ${name}`).toEqual(shape(plain.getState().tasks));
      if (waited) ahead += 1;
    }
    expect(ahead).toBeGreaterThan(20);
    for (const [i, { tasks, shape: then }] of seen.entries()) expect(shape(tasks), `map ${i}`).toEqual(then);
  }, 60_000);
});

import { describe, expect, it } from 'vitest';
import { eighteenMonths, rng } from '../../../bench/fixtures/generate.mjs';
import { createAppStores } from './index';
import { currentTaskOf, listViewOf } from './derived';
import type { Task, TaskMap } from './types';

// What the views read, from the kept derivation and from a fresh walk of a copy.
function snapshot(tasks: TaskMap, listIds: string[]) {
  return {
    current: currentTaskOf(tasks)?.id ?? null,
    lists: listIds.map((id) => {
      const v = listViewOf(tasks, id);
      return {
        all: v.all.map((t) => t.id),
        pending: v.pending.map((t) => t.id),
        done: v.done.map((t) => t.id),
        doneCount: v.doneCount,
        closedFocusMs: v.closedFocusMs,
        running: v.running.map((t) => t.id),
      };
    }),
  };
}

describe('derived list views', () => {
  // What the page reads between two changes decides what is carried over:
  // every part of every view (the progress line shown), or only the pending
  // tasks (the empty list's counts), whose focus is then walked afresh.
  const readAll = (tasks: TaskMap, listIds: string[]) => void snapshot(tasks, listIds);
  const readPending = (tasks: TaskMap, listIds: string[]) => {
    for (const id of listIds) void listViewOf(tasks, id).pending;
  };
  it.each([
    ['every view read whole', readAll],
    ['only pending tasks read', readPending],
  ])('carried over from change to change (%s), they equal a fresh walk after every action', (_name, read) => {
    const doc = eighteenMonths({ today: '2026-12-15', tasks: 600 });
    const stores = createAppStores();
    stores.tasks.getState().hydrate(doc.tasks as never, doc.days as never, doc.currentDate, doc.lists as never, 'today');
    const listIds = doc.lists.map((l) => l.id);
    const s = () => stores.tasks.getState();
    // A fixed pseudo-random walk over the actions that change tasks.
    const random = rng(7);
    const rand = (n: number) => Math.floor(random.next() * n);
    const anyId = () => {
      const ids = Object.keys(s().tasks);
      return ids[rand(ids.length)];
    };
    let added = 0;
    const actions: [string, () => void][] = [
      ['add', () => s().addTask(`new ${rand(1000)}`, rand(3) * 10)],
      ['start', () => s().startTask(anyId())],
      ['pause', () => s().pauseTask(anyId())],
      ['resume', () => s().resumeTask(anyId())],
      ['complete', () => s().completeTask(anyId())],
      ['skip', () => s().skipTask(anyId())],
      ['reopen', () => s().reopenTask(anyId())],
      ['break', () => s().startBreak(anyId())],
      ['end break', () => s().endBreak(anyId())],
      ['title', () => s().updateTitle(anyId(), 'x')],
      ['move', () => s().moveTaskToList(anyId(), listIds[rand(listIds.length)])],
      ['duplicate', () => s().duplicateTask(anyId())],
      ['delete', () => s().deleteTask(anyId())],
      ['list', () => s().setActiveList(listIds[rand(listIds.length)])],
      ['reorder', () => s().reorderTasks(s().getPendingTasks().map((t) => t.id).reverse())],
      // Documents read again after another writer's change: most records the same objects.
      ['outside edit', () => {
        const t = s().tasks;
        const k = anyId();
        const status = ['pending', 'active', 'paused', 'completed'][rand(4)] as Task['status'];
        s().hydrate({ ...t, [k]: { ...t[k], status, listId: listIds[rand(listIds.length)] } }, s().days, s().currentDate);
      }],
      ['outside add', () => {
        const t = s().tasks;
        const src = t[anyId()];
        const id = `outside-${(added += 1)}`;
        s().hydrate({ ...t, [id]: { ...src, id, status: 'pending' } }, s().days, s().currentDate);
      }],
      ['outside delete', () => {
        const t = { ...s().tasks };
        delete t[anyId()];
        s().hydrate(t, s().days, s().currentDate);
      }],
    ];
    for (let step = 0; step < 300; step++) {
      const [name, act] = actions[rand(actions.length)];
      read(s().tasks, listIds); // reads the kept views, so the next change carries them
      act();
      const tasks = s().tasks;
      // Every few steps only, so that changes also follow views whose focus was not read.
      if (read === readAll || step % 5 === 4) {
        expect(snapshot(tasks, listIds), `step ${step}: ${name}`).toEqual(snapshot({ ...tasks }, listIds));
      }
    }
  }, 120_000);

  it('finds the current task as the first running one in key order, integer-like keys first', () => {
    const task = (id: string, status: string) => ({ id, status, listId: 'today', order: 0, segments: [] });
    const tasks = { b: task('b', 'paused'), 7: task('7', 'active'), a: task('a', 'active') } as unknown as TaskMap;
    expect(currentTaskOf(tasks)?.id).toBe('7');
    expect(currentTaskOf({ x: task('x', 'pending'), y: task('y', 'completed') } as unknown as TaskMap)).toBeUndefined();
  });
});

describe("the store's named reads", () => {
  it('are copies of the derived views of the shown list and of the current day', () => {
    const doc = eighteenMonths({ today: '2026-12-15', tasks: 300 });
    const stores = createAppStores();
    stores.tasks.getState().hydrate(doc.tasks as never, doc.days as never, doc.currentDate, doc.lists as never, 'today');
    const s = stores.tasks.getState();
    const view = listViewOf(s.tasks, 'today');
    const ids = (ts: readonly Task[]) => ts.map((t) => t.id);
    expect(ids(s.getPendingTasks())).toEqual(ids(view.pending));
    expect(ids(s.getCompletedTasks())).toEqual(ids(view.done));
    expect(ids(s.getActiveListTasks())).toEqual(ids(view.all));
    expect(s.getActiveList()?.id).toBe('today');
    const day = (doc.days as Record<string, { taskIds: string[] }>)[doc.currentDate];
    expect(ids(s.getTodayTasks())).toEqual(day.taskIds.filter((id) => id in s.tasks));
    // A copy: the caller may sort it without touching the view.
    expect(s.getCompletedTasks()).not.toBe(view.done);
  });
});

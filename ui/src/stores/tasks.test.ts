import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStores, type AppStores } from './index';
import { focus, MIN, task, taskMap } from '../test/fixtures';
import type { Task } from './types';
import { isOnBreak, listViewOf } from './derived';
import { tasksOfDay } from './records';

let s: AppStores;
const T = () => s.tasks.getState();
const byTitle = (title: string) => Object.values(T().tasks).find((t) => t.title === title)!;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 10, 9, 0) }); // a Tuesday
  s = createAppStores();
});

function load(tasks: Task[], extra: Partial<{ days: Record<string, { date: string; taskIds: string[] }>; activeListId: string }> = {}) {
  T().hydrate(taskMap(...tasks), extra.days ?? {}, '2026-03-10', undefined, extra.activeListId);
}

describe('start values', () => {
  it('start empty on today with the built-in lists', () => {
    expect(T().tasks).toEqual({});
    expect(T().days).toEqual({});
    expect(T().currentDate).toBe('2026-03-10');
    expect(T().lists.map((l) => [l.id, l.name, l.type, l.sortOrder])).toEqual([
      ['today', 'Today', 'default', 0],
      ['this-week', 'This Week', 'default', 1],
      ['backlog', 'Backlog', 'default', 2],
    ]);
    expect(T().activeListId).toBe('today');
  });
});

describe('adding and duplicating', () => {
  it('adds to the list shown with the next pending order and files under the current date', () => {
    T().setActiveList('backlog');
    T().addTask('one', 15);
    T().addTask('two');
    const two = byTitle('two');
    expect(Object.keys(two)).toEqual([
      'id', 'title', 'status', 'estimateMinutes', 'segments', 'breakSegments', 'checklist', 'notes', 'url',
      'createdAt', 'completedAt', 'order', 'listId',
    ]);
    expect(two).toMatchObject({ status: 'pending', estimateMinutes: 0, order: 1, listId: 'backlog', url: '', completedAt: null });
    expect(two.createdAt).toBe(Date.now());
    expect(byTitle('one').order).toBe(0);
    expect(T().days['2026-03-10']).toEqual({ date: '2026-03-10', taskIds: [byTitle('one').id, two.id] });
    expect(Object.keys(T().tasks)).toEqual([byTitle('one').id, two.id]);
  });

  it('counts only pending tasks of the list shown for the order', () => {
    load([task({ status: 'pending' }), task({ status: 'completed' }), task({ status: 'pending', listId: 'backlog' })]);
    T().addTask('new');
    expect(byTitle('new').order).toBe(1);
  });

  it('duplicates with an order counted over all lists, fresh checklist ids and no history', () => {
    const src = task({
      title: 'src', listId: 'backlog', status: 'completed', estimateMinutes: 20, url: 'https://a', notes: 'n',
      segments: focus(5), completedAt: 99, checklist: [{ id: 'c1', text: 'x', done: true, tag: 'keep' } as never],
    });
    load([src, task(), task({ listId: 'this-week' }), task({ listId: 'backlog' }), task(), task()]);
    T().duplicateTask(src.id);
    const ids = Object.keys(T().tasks);
    const copy = T().tasks[ids[ids.length - 1]];
    expect(copy).toMatchObject({
      title: 'src', listId: 'backlog', status: 'pending', estimateMinutes: 20, url: 'https://a', notes: 'n',
      segments: [], completedAt: null, order: 5,
    });
    expect(copy.id).not.toBe(src.id);
    expect(copy.checklist).toEqual([{ id: expect.not.stringMatching(/^c1$/), text: 'x', done: false, tag: 'keep' }]);
    expect(T().days['2026-03-10'].taskIds).toEqual([copy.id]);
    expect(T().tasks[src.id]).toBe(src);
  });

  it('does not file an id twice under a day', () => {
    const a = task();
    load([a], { days: { '2026-03-10': { date: '2026-03-10', taskIds: [a.id] } } });
    const days = T().days;
    T().addTask('b');
    expect(T().days['2026-03-10'].taskIds).toEqual([a.id, byTitle('b').id]);
    expect(days['2026-03-10'].taskIds).toEqual([a.id]); // the old record was not changed
  });
});

describe('transitions', () => {
  it('startTask displaces every other current task and opens a segment', () => {
    const a = task({ status: 'active', segments: [{ start: 0, end: null }] });
    const b = task({ status: 'paused', segments: focus(1) });
    const c = task({ status: 'completed', completedAt: 5 });
    const d = task();
    load([a, b, c, d]);
    T().startTask(d.id);
    const now = Date.now();
    expect(T().tasks[a.id]).toMatchObject({ status: 'pending', segments: [{ start: 0, end: now }] });
    expect(T().tasks[b.id].status).toBe('pending');
    expect(T().tasks[b.id].segments).toBe(b.segments);
    expect(T().tasks[c.id]).toBe(c);
    expect(T().tasks[d.id]).toMatchObject({ status: 'active', segments: [{ start: now, end: null }] });
    expect(Object.keys(T().tasks)).toEqual([a.id, b.id, c.id, d.id]);
  });

  it('startTask of an unknown id still displaces the current task', () => {
    const a = task({ status: 'active', segments: [{ start: 0, end: null }] });
    load([a]);
    T().startTask('nope');
    expect(T().tasks[a.id].status).toBe('pending');
    expect(Object.keys(T().tasks)).toEqual([a.id]);
  });

  type Row = [string, (id: string) => void, Partial<Task>, Task['status'], number | null | 'now', 'open' | 'closed' | 'same'];
  const start = 1_000;
  it.each<Row>([
    ['pause', (id) => T().pauseTask(id), { status: 'active' }, 'paused', null, 'closed'],
    ['resume', (id) => T().resumeTask(id), { status: 'paused' }, 'active', null, 'open'],
    ['complete', (id) => T().completeTask(id), { status: 'active' }, 'completed', 'now', 'closed'],
    ['skip', (id) => T().skipTask(id), { status: 'active', completedAt: 7 }, 'pending', null, 'closed'],
    ['reopen', (id) => T().reopenTask(id), { status: 'completed', completedAt: 7 }, 'pending', null, 'same'],
    ['reopen skipped', (id) => T().reopenTask(id), { status: 'skipped' }, 'pending', null, 'same'],
  ])('%s', (_n, act, before, status, completedAt, segs) => {
    const open = before.status === 'active';
    const t = task({ ...before, order: 4, listId: 'this-week', segments: [{ start, end: open ? null : start + MIN }] });
    load([t]);
    act(t.id);
    const after = T().tasks[t.id];
    expect(after.status).toBe(status);
    expect(after.completedAt).toBe(completedAt === 'now' ? Date.now() : completedAt);
    expect(after.order).toBe(4);
    expect(after.listId).toBe('this-week');
    if (segs === 'same') expect(after.segments).toBe(t.segments);
    if (segs === 'closed') expect(after.segments.at(-1)!.end).not.toBeNull();
    if (segs === 'open') {
      expect(after.segments).toHaveLength(2);
      expect(after.segments.at(-1)).toEqual({ start: Date.now(), end: null });
    }
    expect(t.status).toBe(before.status); // the old record is untouched
  });

  it('completeTask of an unknown id changes no task and still opens the celebration', () => {
    load([task()]);
    const tasks = T().tasks;
    T().completeTask('nope');
    expect(T().tasks).toBe(tasks);
    expect(s.ui.getState().activeOverlay).toBe('celebration');
  });

  it('close touches only the last segment', () => {
    const t = task({ status: 'active', segments: [{ start: 0, end: null }, { start: 5, end: 9 }] });
    load([t]);
    T().pauseTask(t.id);
    expect(T().tasks[t.id].segments).toBe(t.segments);
  });

  it('keeps unknown keys and their place when a task changes', () => {
    const t = { extraFirst: 1, ...task({ status: 'active', segments: [{ start: 0, end: null, tag: 'x' } as never] }), extraLast: 'z' } as Task;
    load([t]);
    T().pauseTask(t.id);
    const after = T().tasks[t.id] as unknown as Record<string, unknown>;
    expect(Object.keys(after)).toEqual(Object.keys(t));
    expect(after.extraFirst).toBe(1);
    expect((after.segments as { tag: string }[])[0].tag).toBe('x');
  });

  it('copes with a read task that has no segment arrays', () => {
    const t = { id: 'bare', title: 'Bare', status: 'pending', listId: 'today' } as unknown as Task;
    load([t]);
    T().startTask('bare');
    T().startBreak('bare');
    T().endBreak('bare');
    T().completeTask('bare');
    expect(T().tasks.bare.status).toBe('completed');
    expect(T().tasks.bare.segments).toHaveLength(2);
  });
});

describe('breaks', () => {
  const onBreak = () => isOnBreak(T());
  const openBreak = (t: Task) => t.breakSegments.at(-1)?.end === null;

  function startOnBreak() {
    const t = task({ title: 'focus' });
    const other = task({ title: 'other' });
    load([t, other]);
    T().startTask(t.id);
    vi.advanceTimersByTime(MIN);
    T().startBreak(t.id);
    return { t, other };
  }

  it('startBreak pauses and opens a break; endBreak resumes and closes it', () => {
    const { t } = startOnBreak();
    expect(T().tasks[t.id].status).toBe('paused');
    expect(openBreak(T().tasks[t.id])).toBe(true);
    expect(onBreak()).toBe(true);
    vi.advanceTimersByTime(MIN);
    T().endBreak(t.id);
    expect(T().tasks[t.id].status).toBe('active');
    expect(T().tasks[t.id].breakSegments).toEqual([{ start: Date.now() - MIN, end: Date.now() }]);
    expect(onBreak()).toBe(false);
  });

  it.each<[string, (ids: { t: Task; other: Task }) => void]>([
    ['resumed', ({ t }) => T().resumeTask(t.id)],
    ['completed', ({ t }) => T().completeTask(t.id)],
    ['skipped', ({ t }) => T().skipTask(t.id)],
    ['another task started', ({ other }) => T().startTask(other.id)],
    ['restarted itself', ({ t }) => T().startTask(t.id)],
  ])('a break ends when its task is %s', (_n, act) => {
    const ids = startOnBreak();
    act(ids);
    expect(openBreak(T().tasks[ids.t.id])).toBe(false);
    expect(T().tasks[ids.t.id].breakSegments.at(-1)!.end).toBe(Date.now());
    expect(onBreak()).toBe(false);
    const active = Object.values(T().tasks).filter((x) => x.status === 'active');
    expect(active.length).toBeLessThanOrEqual(1);
  });

  it.each<[string, () => void]>([
    ['deleted', () => T().deleteTask(Object.keys(T().tasks)[0])],
    ['removed with its list', () => {
      T().createList('L');
      const id = T().activeListId;
      T().moveTaskToList(Object.keys(T().tasks)[0], id);
      T().deleteList(id);
    }],
  ])('the break flag clears when the task on break is %s', (_n, act) => {
    startOnBreak();
    act();
    expect(onBreak()).toBe(false);
  });

  it.each([
    ['before', (b: Task, t: Task) => taskMap(b, t)],
    ['after', (b: Task, t: Task) => taskMap(t, b)],
  ])('endBreak never makes a second task active (the other active task placed %s)', (_n, order) => {
    const { t } = startOnBreak();
    const b = task({ status: 'active', segments: [{ start: 0, end: null }] });
    // A task another program made active while this one was on a break.
    T().hydrate(order(b, T().tasks[t.id]), T().days, T().currentDate);
    T().endBreak(t.id);
    expect(Object.values(T().tasks).filter((x) => x.status === 'active').map((x) => x.id)).toEqual([b.id]);
    expect(openBreak(T().tasks[t.id])).toBe(false);
    expect(onBreak()).toBe(false);
  });

  it('a loaded current task with an open break sets the flag', () => {
    const t = task({ status: 'paused', segments: focus(5), breakSegments: [{ start: 0, end: null }] });
    load([t]);
    expect(onBreak()).toBe(true);
    expect(openBreak(T().tasks[t.id])).toBe(true);
  });

  it('an outside document that ends the break clears the flag', () => {
    const { t } = startOnBreak();
    const done = { ...T().tasks[t.id], status: 'completed' as const };
    T().hydrate(taskMap(done), T().days, T().currentDate);
    expect(onBreak()).toBe(false);
    expect(openBreak(T().tasks[t.id])).toBe(false);
  });
});

describe('editing', () => {
  it.each<[string, (id: string) => void, Partial<Task>]>([
    ['title', (id) => T().updateTitle(id, 'new'), { title: 'new' }],
    ['notes', (id) => T().updateNotes(id, 'n'), { notes: 'n' }],
    ['estimate', (id) => T().updateEstimate(id, 45), { estimateMinutes: 45 }],
    ['url', (id) => T().updateUrl(id, 'https://u'), { url: 'https://u' }],
    ['list', (id) => T().moveTaskToList(id, 'backlog'), { listId: 'backlog', status: 'active' }],
  ])('%s', (_n, act, expected) => {
    const t = task({ status: 'active', segments: [{ start: 0, end: null }] });
    load([t]);
    act(t.id);
    expect(T().tasks[t.id]).toMatchObject(expected);
    expect(T().tasks[t.id].segments).toBe(t.segments);
  });

  it('unknown ids change nothing', () => {
    load([task()]);
    const tasks = T().tasks;
    T().updateTitle('nope', 'x');
    T().deleteTask('nope');
    T().pauseTask('nope');
    T().duplicateTask('nope');
    expect(T().tasks).toBe(tasks);
  });

  it('checklist items: add, toggle, remove', () => {
    const t = task();
    load([t]);
    T().addChecklistItem(t.id, 'one');
    T().addChecklistItem(t.id, 'two');
    const [one, two] = T().tasks[t.id].checklist;
    expect(one).toEqual({ id: expect.any(String), text: 'one', done: false });
    T().toggleChecklistItem(t.id, one.id);
    expect(T().tasks[t.id].checklist.map((i) => i.done)).toEqual([true, false]);
    T().removeChecklistItem(t.id, one.id);
    expect(T().tasks[t.id].checklist).toEqual([two]);
  });

  it('deleteTask keeps day records', () => {
    const a = task();
    const b = task();
    load([a, b], { days: { '2026-03-10': { date: '2026-03-10', taskIds: [a.id, b.id] } } });
    T().deleteTask(a.id);
    expect(Object.keys(T().tasks)).toEqual([b.id]);
    expect(T().days['2026-03-10'].taskIds).toEqual([a.id, b.id]);
    expect(tasksOfDay(T().tasks, T().days, T().currentDate)).toEqual([T().tasks[b.id]]);
  });
  it.each([
    ['null', null],
    ['a number', 5],
    ['a text', 'ab'],
  ])('filing under a day whose entry is %s replaces it with a proper record', (_n, entry) => {
    load([], { days: { '2026-03-10': entry } as never });
    T().addTask('a');
    T().duplicateTask(byTitle('a').id);
    const ids = Object.keys(T().tasks);
    expect(T().days['2026-03-10']).toEqual({ date: '2026-03-10', taskIds: ids });
  });

  it('carryOverTasks from a day whose entry is null changes nothing', () => {
    const t = task();
    load([t], { days: { '2026-03-09': null } as never });
    const before = { tasks: T().tasks, days: T().days };
    T().carryOverTasks('2026-03-09', '2026-03-10');
    expect(T().tasks).toBe(before.tasks);
    expect(T().days).toBe(before.days);
  });
});

describe('ordering', () => {
  it('reorderTasks skips unknown ids but keeps their positions', () => {
    const a = task({ order: 9 });
    const b = task({ order: 9 });
    const c = task({ order: 7 });
    load([a, b, c]);
    T().reorderTasks([a.id, 'x', b.id]);
    expect([T().tasks[a.id].order, T().tasks[b.id].order, T().tasks[c.id].order]).toEqual([0, 2, 7]);
    expect(T().tasks[c.id]).toBe(c);
  });

  it('reorderTasks always replaces tasks', () => {
    load([task()]);
    const tasks = T().tasks;
    T().reorderTasks([]);
    expect(T().tasks).not.toBe(tasks);
    expect(T().tasks).toEqual(tasks);
  });

  it.each([
    ['up from the middle', 1, 'up', [1, 0, 2]],
    ['down from the middle', 1, 'down', [0, 2, 1]],
    ['up from the top', 0, 'up', [0, 1, 2]],
    ['down from the bottom', 2, 'sideways', [0, 1, 2]],
  ])('reorderTask %s', (_n, index, dir, orders) => {
    const ts = [task({ order: 0 }), task({ order: 1 }), task({ order: 2 })];
    load(ts);
    T().reorderTask(ts[index].id, dir);
    expect(ts.map((t) => T().tasks[t.id].order)).toEqual(orders);
  });

  it('the list views sort stably and keep key order on ties', () => {
    const p1 = task({ order: 1 });
    const p0 = task({ order: 0 });
    const p1b = task({ order: 1 });
    const c1 = task({ status: 'completed', completedAt: 10 });
    const c2 = task({ status: 'skipped', completedAt: 20 });
    const c0 = task({ status: 'completed', completedAt: null });
    const cx = task({ status: 'completed' });
    delete (cx as Partial<Task>).completedAt;
    const other = task({ listId: 'backlog' });
    const running = task({ status: 'paused', listId: 'backlog' });
    load([p1, p0, p1b, c1, c0, cx, c2, other, running]);
    const view = listViewOf(T().tasks, T().activeListId);
    expect(T().getPendingTasks().map((t) => t.id)).toEqual([p0.id, p1.id, p1b.id]);
    expect(view.pending).toEqual(T().getPendingTasks());
    expect(view.done.map((t) => t.id)).toEqual([c2.id, c1.id, c0.id, cx.id]);
    expect(view.all).toHaveLength(7);
    expect(T().getActiveTask()).toBe(T().tasks[running.id]);
  });
});

describe('lists', () => {
  it.each([
    ['only the built-in lists', [0, 1, 2], 3],
    ['a gap in the numbers', [0, 1, 2, 7], 8],
    ['negative numbers only', [-4], 1],
  ])('createList after %s numbers the new list %s', (_n, orders, expected) => {
    T().hydrate({}, {}, '2026-03-10', orders.map((n, i) => ({ id: `l${i}`, name: `L${i}`, type: 'custom', sortOrder: n })));
    T().createList('Mine');
    const created = T().lists.at(-1)!;
    expect(created).toEqual({ id: expect.any(String), name: 'Mine', type: 'custom', sortOrder: expected });
    expect(T().activeListId).toBe(created.id);
  });

  it('deleteList refuses built-in lists', () => {
    const lists = T().lists;
    T().deleteList('today');
    T().deleteList('nope');
    expect(T().lists).toBe(lists);
  });

  it('deleting the custom list shown removes its tasks and shows the first list', () => {
    T().createList('Mine');
    const id = T().activeListId;
    T().addTask('in it');
    T().setActiveList('backlog');
    T().addTask('elsewhere');
    T().setActiveList(id);
    T().deleteList(id);
    expect(Object.values(T().tasks).map((t) => t.title)).toEqual(['elsewhere']);
    expect(T().lists.map((l) => l.id)).toEqual(['today', 'this-week', 'backlog']);
    expect(T().activeListId).toBe('today');
    expect(T().days['2026-03-10'].taskIds).toHaveLength(2);
  });

  it('deleting the only list leaves the page working', () => {
    T().hydrate({}, {}, '2026-03-10', [{ id: 'solo', name: 'Solo', type: 'custom', sortOrder: 0 }], 'solo');
    T().deleteList('solo');
    expect(T().lists).toEqual([]);
    expect(T().activeListId).toBe('today');
    expect(listViewOf(T().tasks, T().activeListId).all).toEqual([]);
  });

  it('renameList replaces the record in a new array', () => {
    const lists = T().lists;
    T().renameList('backlog', 'Later');
    expect(T().lists).not.toBe(lists);
    expect(T().lists[2]).toEqual({ id: 'backlog', name: 'Later', type: 'default', sortOrder: 2 });
    expect(lists[2].name).toBe('Backlog');
  });
});

describe('hydrate', () => {
  it('takes lists only when given and the list shown only when a non-empty text', () => {
    T().setActiveList('backlog');
    const lists = T().lists;
    T().hydrate({}, {}, '2026-03-01', null, '');
    expect(T().lists).toBe(lists);
    expect(T().activeListId).toBe('backlog');
    T().hydrate({}, {}, '2026-03-01', undefined, 'ghost');
    expect(T().activeListId).toBe('ghost');
    expect(T().currentDate).toBe('2026-03-01');
  });
});

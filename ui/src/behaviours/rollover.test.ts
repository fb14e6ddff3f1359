import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../host/fake';
import { createAppStores, isOnBreak, type AppStores } from '../stores';
import type { Task } from '../stores/types';
import { focus, MIN, task, taskMap } from '../test/fixtures';
import { startDayRollover } from './rollover';
import { hydrateStores } from '../sync/persistence';
import { readDocument } from '../sync/document';

// Dates used below: 2026-03-06 is a Friday, 2026-03-09 a Monday.
let s: AppStores;
let host: FakeHost;
const T = () => s.tasks.getState();
const flush = () => vi.advanceTimersByTimeAsync(0);
const exports = () => host.callsOf('export_markdown').map((c) => c.args);

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 9, 8, 0) });
  s = createAppStores();
  host = installFakeHost({ export_markdown: () => null });
});

/** Puts the page on `date` with these tasks, the given ones filed under it. */
function onDay(date: string, tasks: Task[], filed: string[] = tasks.map((t) => t.id)) {
  T().hydrate(taskMap(...tasks), { [date]: { date, taskIds: filed } }, date);
}

describe('the change of day', () => {
  it('without a record for the previous day only moves the date', async () => {
    const t = task({ status: 'pending' });
    T().hydrate(taskMap(t), {}, '2026-03-06');
    const stop = startDayRollover(s);
    await flush();
    expect(T().currentDate).toBe('2026-03-09');
    expect(exports()).toEqual([]);
    expect(T().tasks[t.id]).toBe(t);
    expect(T().days).toEqual({});
    stop();
  });

  it('exports the summary with the shell arguments, then carries over', async () => {
    const done = task({ title: 'Done', status: 'completed', segments: focus(30), estimateMinutes: 30 });
    const open = task({ title: 'Open', status: 'pending', estimateMinutes: 10 });
    onDay('2026-03-06', [done, open]);
    s.settings.getState().setExportPath('~/Notes');
    const stop = startDayRollover(s);
    await flush();
    expect(exports()).toEqual([
      {
        filename: '2026-03-06.md',
        content:
          '# Vantor Daily Summary: 2026-03-06\n\n**Completed:** 1 | **Skipped:** 0 | **Remaining:** 1\n**Total Focus Time:** 30m\n\n' +
          '## Completed\n- [x] Done (30m / 30m est)\n\n## Carried Over\n- [ ] Open (10m est)\n',
        exportDir: '~/Notes',
      },
    ]);
    expect(T().currentDate).toBe('2026-03-09');
    expect(T().tasks[open.id]).toMatchObject({ listId: 'this-week', status: 'pending' });
    expect(T().days['2026-03-09']).toEqual({ date: '2026-03-09', taskIds: [open.id] });
    expect(T().days['2026-03-06'].taskIds).toEqual([done.id, open.id]);
    stop();
  });

  it('a day whose tasks are all done exports, moves nothing and makes no record, even on a Monday', async () => {
    const done = task({ status: 'completed' });
    const waiting = task({ status: 'pending', listId: 'this-week' });
    onDay('2026-03-06', [done, waiting], [done.id]);
    const stop = startDayRollover(s);
    await flush();
    expect(exports()).toHaveLength(1);
    expect(T().tasks[waiting.id].listId).toBe('this-week');
    expect(Object.keys(T().days)).toEqual(['2026-03-06']);
    expect(T().currentDate).toBe('2026-03-09');
    stop();
  });

  it('a record with no task ids exports a summary with zero counts', async () => {
    onDay('2026-03-06', [], []);
    const stop = startDayRollover(s);
    await flush();
    expect(exports()[0].content).toContain('**Completed:** 0 | **Skipped:** 0 | **Remaining:** 0');
    stop();
  });

  it('on a Monday moves pending "This Week" tasks to "Backlog" before carrying "Today" into "This Week"', async () => {
    const carried = task({ title: 'carried', status: 'pending', listId: 'today' });
    const weekOld = task({ title: 'week, not in the record', status: 'pending', listId: 'this-week' });
    const weekActive = task({ title: 'week, active', status: 'active', listId: 'this-week', segments: [{ start: 0, end: null }] });
    const weekDone = task({ title: 'week, done', status: 'completed', listId: 'this-week' });
    const custom = task({ title: 'custom', status: 'pending', listId: 'mine' });
    onDay('2026-03-06', [carried, weekOld, weekActive, weekDone, custom], [carried.id, weekActive.id, custom.id]);
    const stop = startDayRollover(s);
    await flush();
    expect(T().tasks[carried.id].listId).toBe('this-week');
    expect(T().tasks[weekOld.id].listId).toBe('backlog');
    expect(T().tasks[weekActive.id]).toMatchObject({ listId: 'this-week', status: 'active', segments: [{ start: 0, end: null }] });
    expect(T().tasks[weekDone.id].listId).toBe('this-week');
    expect(T().tasks[custom.id].listId).toBe('mine');
    expect(T().days['2026-03-09'].taskIds).toEqual([carried.id, weekActive.id, custom.id]);
    stop();
  });

  it('not on a Monday: no move to "Backlog"', async () => {
    vi.setSystemTime(new Date(2026, 2, 10, 8, 0)); // Tuesday
    const carried = task({ status: 'pending' });
    const week = task({ status: 'pending', listId: 'this-week' });
    onDay('2026-03-09', [carried, week], [carried.id]);
    const stop = startDayRollover(s);
    await flush();
    expect(T().tasks[week.id].listId).toBe('this-week');
    expect(T().tasks[carried.id].listId).toBe('this-week');
    stop();
  });

  it('after several days away: one export for the stored date, straight into today', async () => {
    vi.setSystemTime(new Date(2026, 2, 12, 8, 0)); // Thursday, after a weekend and Monday away
    const open = task({ status: 'pending' });
    const week = task({ status: 'pending', listId: 'this-week' });
    onDay('2026-03-06', [open, week], [open.id]);
    const stop = startDayRollover(s);
    await flush();
    expect(exports().map((e) => e.filename)).toEqual(['2026-03-06.md']);
    expect(Object.keys(T().days)).toEqual(['2026-03-06', '2026-03-12']);
    expect(T().tasks[week.id].listId).toBe('this-week'); // today is no Monday
    expect(T().currentDate).toBe('2026-03-12');
    stop();
  });

  it('a stored date in the future is rolled into today like a past one', async () => {
    const open = task({ status: 'pending' });
    onDay('2026-04-01', [open]);
    const stop = startDayRollover(s);
    await flush();
    expect(exports().map((e) => e.filename)).toEqual(['2026-04-01.md']);
    expect(T().currentDate).toBe('2026-03-09');
    expect(T().tasks[open.id].listId).toBe('this-week');
    stop();
  });

  it('a running "Today" task becomes pending in "This Week" with its segment ended at the carry-over', async () => {
    const running = task({ status: 'active', segments: [{ start: 0, end: MIN }, { start: 2 * MIN, end: null }] });
    onDay('2026-03-06', [running]);
    const stop = startDayRollover(s);
    await flush();
    expect(T().tasks[running.id]).toMatchObject({
      status: 'pending',
      listId: 'this-week',
      segments: [{ start: 0, end: MIN }, { start: 2 * MIN, end: Date.now() }],
    });
    stop();
  });

  it('a "Today" task on a break loses its break and the flag', async () => {
    const t = task({ status: 'paused', segments: focus(5), breakSegments: [{ start: 0, end: null }] });
    onDay('2026-03-06', [t]);
    expect(isOnBreak(s.tasks.getState())).toBe(true);
    const stop = startDayRollover(s);
    await flush();
    expect(T().tasks[t.id].breakSegments).toEqual([{ start: 0, end: Date.now() }]);
    expect(isOnBreak(s.tasks.getState())).toBe(false);
    stop();
  });

  it('a failed export is logged; the carry-over still happens and the export is not tried again', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.handlers.export_markdown = () => {
      throw new Error('Failed to create directory: Permission denied (os error 13)');
    };
    const open = task({ status: 'pending' });
    onDay('2026-03-06', [open]);
    const stop = startDayRollover(s);
    await flush();
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(err).toHaveBeenCalledWith('Failed to export markdown:', 'Failed to create directory: Permission denied (os error 13)');
    expect(exports()).toHaveLength(1);
    expect(T().tasks[open.id].listId).toBe('this-week');
    expect(T().currentDate).toBe('2026-03-09');
    stop();
  });
  it.each([
    ['null', null],
    ['a number', 5],
    ['a text', 'x'],
  ])('a day entry that is %s counts as no record: no export, nothing moved, the date moves once', async (_n, entry) => {
    const open = task({ status: 'pending' });
    T().hydrate(taskMap(open), { '2026-03-06': entry } as never, '2026-03-06');
    const stop = startDayRollover(s);
    await flush();
    await vi.advanceTimersByTimeAsync(3 * 60_000);
    expect(exports()).toEqual([]);
    expect(T().currentDate).toBe('2026-03-09');
    expect(T().tasks[open.id]).toBe(open);
    stop();
  });
});

describe('when checks run', () => {
  it('the repeat timer catches midnight', async () => {
    vi.setSystemTime(new Date(2026, 2, 8, 23, 59, 30));
    const open = task({ status: 'pending' });
    onDay('2026-03-08', [open]);
    const stop = startDayRollover(s);
    await flush();
    expect(exports()).toEqual([]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(exports().map((e) => e.filename)).toEqual(['2026-03-08.md']);
    expect(T().currentDate).toBe('2026-03-09');
    stop();
  });

  it('a change restarts the repeat timer', async () => {
    vi.setSystemTime(new Date(2026, 2, 8, 23, 59, 0));
    onDay('2026-03-08', [task()]);
    const stop = startDayRollover(s);
    await vi.advanceTimersByTimeAsync(50_000); // 23:59:50, still Sunday
    T().setActiveList('backlog'); // not watched: does not restart the timer
    T().addTask('x'); // watched: restarts it
    await vi.advanceTimersByTimeAsync(15_000); // 00:00:05: the first timer would have fired at midnight
    expect(exports()).toEqual([]);
    await vi.advanceTimersByTimeAsync(45_000);
    expect(exports()).toHaveLength(1);
    stop();
  });

  it('a slow export is not repeated, and a Monday carry-over happens once', async () => {
    let finish!: () => void;
    host.handlers.export_markdown = () => new Promise<null>((r) => (finish = () => r(null)));
    const carried = task({ title: 'carried', status: 'pending', listId: 'today' });
    onDay('2026-03-06', [carried]);
    const stop = startDayRollover(s);
    await flush();
    // While the export waits: changes of watched values and several repeat periods.
    T().addTask('during');
    s.settings.getState().setExportPath('/elsewhere');
    await vi.advanceTimersByTimeAsync(3 * 60_000);
    expect(exports()).toHaveLength(1);
    expect(T().currentDate).toBe('2026-03-06');
    finish();
    await flush();
    await vi.advanceTimersByTimeAsync(2 * 60_000);
    expect(exports()).toHaveLength(1);
    expect(T().currentDate).toBe('2026-03-09');
    // Carried into "This Week" once; a second Monday move would have sent it to "Backlog".
    expect(T().tasks[carried.id].listId).toBe('this-week');
    stop();
  });

  it('a loaded document is checked with its own settings', async () => {
    const stop = startDayRollover(s);
    await flush();
    const doc = readDocument(
      JSON.stringify({
        tasks: { a: task({ id: 'a', status: 'pending' }) },
        days: { '2026-03-06': { date: '2026-03-06', taskIds: ['a'] } },
        currentDate: '2026-03-06',
        settings: { markdownExportPath: '/from/the/file' },
      }),
    )!;
    hydrateStores(s, doc);
    await flush();
    expect(exports().map((e) => e.exportDir)).toEqual(['/from/the/file']);
    stop();
  });

  it('stops with the page', async () => {
    vi.setSystemTime(new Date(2026, 2, 8, 23, 59, 30));
    onDay('2026-03-08', [task()]);
    const stop = startDayRollover(s);
    await flush();
    stop();
    await vi.advanceTimersByTimeAsync(5 * 60_000);
    expect(exports()).toEqual([]);
    expect(T().currentDate).toBe('2026-03-08');
  });
});

import { describe, expect, it } from 'vitest';
import { computeWeeklyStats, weekDates } from './weekly';
import { focus, task, taskMap } from '../test/fixtures';
import type { DayMap } from '../stores/types';

const day = (date: string, ...taskIds: string[]) => ({ [date]: { date, taskIds } });

describe('weekDates', () => {
  it.each([
    ['2026-03-02', ['2026-02-24', '2026-02-25', '2026-02-26', '2026-02-27', '2026-02-28', '2026-03-01', '2026-03-02']],
    ['2028-03-01', ['2028-02-24', '2028-02-25', '2028-02-26', '2028-02-27', '2028-02-28', '2028-02-29', '2028-03-01']],
    ['2027-01-03', ['2026-12-28', '2026-12-29', '2026-12-30', '2026-12-31', '2027-01-01', '2027-01-02', '2027-01-03']],
    ['2026-11-03', ['2026-10-28', '2026-10-29', '2026-10-30', '2026-10-31', '2026-11-01', '2026-11-02', '2026-11-03']],
  ])('the week ending %s', (current, dates) => {
    expect(weekDates(current)).toEqual(dates);
  });
});

describe('computeWeeklyStats', () => {
  it('is all zero without any record of the week', () => {
    const t = task({ status: 'completed', segments: focus(30) });
    const stats = computeWeeklyStats(taskMap(t), day('2026-02-01', t.id), '2026-03-10', 0);
    expect(stats).toEqual({
      completedTasks: 0,
      skippedTasks: 0,
      totalFocusMinutes: 0,
      averageTaskMinutes: 0,
      dailyBreakdown: weekDates('2026-03-10').map((date) => ({ date, completed: 0, focusMinutes: 0 })),
    });
  });

  it('counts a carried task once in the totals and in each day row', () => {
    // Filed Monday, carried to Tuesday, completed Tuesday.
    const carried = task({ status: 'completed', segments: focus(30) });
    const other = task({ status: 'completed', segments: focus(45) });
    const skipped = task({ status: 'skipped', segments: focus(5) });
    const pending = task({ status: 'pending', segments: focus(10) });
    const deleted = 'gone';
    const days: DayMap = {
      ...day('2026-03-09', carried.id, deleted),
      ...day('2026-03-10', carried.id, other.id, skipped.id, pending.id),
    };
    const stats = computeWeeklyStats(taskMap(carried, other, skipped, pending), days, '2026-03-10', 0);
    expect(stats.completedTasks).toBe(2);
    expect(stats.skippedTasks).toBe(1);
    expect(stats.totalFocusMinutes).toBe(90);
    expect(stats.averageTaskMinutes).toBe(37.5);
    const rows = Object.fromEntries(stats.dailyBreakdown.map((r) => [r.date, r]));
    expect(rows['2026-03-09']).toEqual({ date: '2026-03-09', completed: 1, focusMinutes: 30 });
    expect(rows['2026-03-10']).toEqual({ date: '2026-03-10', completed: 2, focusMinutes: 90 });
    expect(rows['2026-03-04']).toEqual({ date: '2026-03-04', completed: 0, focusMinutes: 0 });
  });

  it('ends the week with currentDate even when today is later', () => {
    const t = task({ status: 'completed', segments: focus(10) });
    const stats = computeWeeklyStats(taskMap(t), day('2026-03-11', t.id), '2026-03-10', 0);
    expect(stats.completedTasks).toBe(0);
    expect(stats.dailyBreakdown.at(-1)!.date).toBe('2026-03-10');
  });

  it('counts a running segment up to now and leaves minutes unrounded', () => {
    const t = task({ status: 'active', segments: [{ start: 0, end: null }] });
    const stats = computeWeeklyStats(taskMap(t), day('2026-03-10', t.id), '2026-03-10', 90_000);
    expect(stats.totalFocusMinutes).toBe(1.5);
    expect(stats.dailyBreakdown.at(-1)!.focusMinutes).toBe(1.5);
    expect(stats.averageTaskMinutes).toBe(0);
  });
});
